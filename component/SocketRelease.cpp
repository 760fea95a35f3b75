// Stand-ins for builds without the socket classes: then no such object can exist, so a pointer is
// always null. The real definitions (with the classes) take the place of these weak ones.
#include "component/SocketRelease.h"

#include <cstdlib>

namespace {

void MustBeNull(const void* object) {
    // An object of a class this build lacks cannot have been made: a broken build.
    if (object != nullptr) std::abort();
}

}  // namespace

__attribute__((weak)) void DeleteSocketObject(CProxySocketSSL* socket) {
    MustBeNull(socket);
}
__attribute__((weak)) void DeleteSocketObject(CProxySocketSSH* socket) {
    MustBeNull(socket);
}
