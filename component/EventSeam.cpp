// Stand-ins for builds without the socket classes: then no socket can exist, so a pointer is
// always null. The socket core's definitions take the place of these weak ones.
#include "component/EventSeam.h"

#include <cstdlib>

namespace {

void MustBeNull(const void* socket) {
    if (socket != nullptr) std::abort();  // a socket of a class this build lacks: broken build
}

}  // namespace

__attribute__((weak)) void SocketEnterEvent(CzevWinSocket* socket) {
    MustBeNull(socket);
}
__attribute__((weak)) void SocketEnterEvent(CProxySocketSSL* socket) {
    MustBeNull(socket);
}
__attribute__((weak)) void SocketLeaveEvent(CzevWinSocket* socket) {
    MustBeNull(socket);
}
__attribute__((weak)) void SocketLeaveEvent(CProxySocketSSL* socket) {
    MustBeNull(socket);
}
__attribute__((weak)) HWND__* SocketWindow(CzevWinSocket* socket) {
    MustBeNull(socket);
    return nullptr;
}
