// What the layer knows about each socket, and the notification rules that act on it.
//
// The socket calls report what happened (a connect started, a recv, a send that could not
// take everything, an accept) and the rules decide which notifications that re-enables or
// posts. Readiness reaches the rules through the owning thread's epoll set, whose interest is
// kept to the events that are armed, so a socket waiting for nothing costs nothing.
#pragma once

#include "platform/winsock.h"

namespace platform::winsock {

void Track(int fd, bool nonBlocking);
void Forget(int fd);  // before the descriptor is closed

// 0 or a Winsock code.
int Register(int fd, HWND hwnd, UINT message, long events);
bool IsRegistered(int fd);
void SetNonBlocking(int fd, bool on);
bool IsNonBlocking(int fd);

// What connect() answered (0 or its errno); returns what the caller should report.
int AfterConnect(int fd, int err);
void AfterListen(int fd);
void AfterRecv(int fd, long result);
void AfterSend(int fd, long result, long asked, int err);
// After accept() on `listener`; `accepted` is -1 when it failed.
void AfterAccept(int listener, int accepted);
void AfterShutdown(int fd, int how);
bool SendShutDown(int fd);
// Whether a connection was ever made on the socket.
bool WasConnected(int fd);

}  // namespace platform::winsock
