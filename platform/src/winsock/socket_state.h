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
// A recv through the layer's read-ahead (stream sockets): serves what was read ahead, or on a
// non-blocking socket reads the kernel for the caller and a read-ahead buffer at once; the
// notification rules are applied. False when the caller must ask the kernel itself (blocking
// socket with nothing read ahead, flags other than MSG_PEEK); then AfterRecv follows.
bool ReceiveBuffered(int fd, char* buffer, int length, int flags, long* result, int* error);
// After a recv made straight to the kernel. `asked`: the length it was given.
void AfterRecv(int fd, long result, long asked);
// What a later recv gets from the read-ahead without asking the kernel.
size_t ReadAheadBytes(int fd);
void AfterSend(int fd, long result, long asked, int err);
// After accept() on `listener`; `accepted` is -1 when it failed.
void AfterAccept(int listener, int accepted);
void AfterShutdown(int fd, int how);
bool SendShutDown(int fd);
// Whether a connection was ever made on the socket.
bool WasConnected(int fd);

}  // namespace platform::winsock
