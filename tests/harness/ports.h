#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zev::harness {

// A loopback TCP port that is free right now. It is drawn at random below the kernel's
// ephemeral range, so outgoing connections of other tests do not take it meanwhile.
uint16_t PickFreePort();
// The same, free on `address` (a loopback address such as 127.0.0.2).
uint16_t PickFreePort(const char* address);

// True when process `pid` itself holds a socket listening on 127.0.0.1:`port` (another
// process on the same port does not count).
bool ListensOn(pid_t pid, uint16_t port, const char* address = "127.0.0.1");

// True when a connection to 127.0.0.1:`port` is accepted by someone.
bool CanConnect(uint16_t port, const char* address = "127.0.0.1");

}  // namespace zev::harness
