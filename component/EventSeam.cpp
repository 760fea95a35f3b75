// Stand-ins for builds without the TLS socket class: then no such socket can exist, so a
// pointer is always null. The TLS socket's definitions take the place of these weak ones.
#include "component/EventSeam.h"

#include <cstdlib>

namespace {

void MustBeNull(const void* socket) {
    if (socket != nullptr) std::abort();  // a socket of a class this build lacks: broken build
}

}  // namespace

__attribute__((weak)) void SocketEnterEvent(CProxySocketSSL* socket) {
    MustBeNull(socket);
}
__attribute__((weak)) void SocketLeaveEvent(CProxySocketSSL* socket) {
    MustBeNull(socket);
}
