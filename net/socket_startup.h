// The process-wide side of the sockets: the one-time start-up of Winsock by the first socket,
// its release at unload, and the resolver threads still running.
#pragma once

#include "platform/wintypes.h"

// Counts the socket in; the first socket of the process starts Winsock, once per process.
void SocketStartupEnter();
// Counts the socket out.
void SocketStartupLeave();

// A resolver thread starts and ends; unloading waits for the running ones (bounded), since
// they run code of this library.
void ResolverThreadStarted();
void ResolverThreadEnded();
// True when no resolver thread was left running within the time given.
bool WaitForResolverThreads(DWORD milliseconds);
