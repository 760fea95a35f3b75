// The main object's event wrappers mark its sockets through these: while marked, a socket
// holds its notifications back; unmarking has them replayed in arrival order. A null socket
// is accepted, since the wrappers pass whatever sockets the session has.
#include "net/win_socket.h"

HWND__* SocketWindow(CzevWinSocket* socket);
void SocketEnterEvent(CzevWinSocket* socket);
void SocketLeaveEvent(CzevWinSocket* socket);

HWND__* SocketWindow(CzevWinSocket* socket) {
    return socket ? socket->GetWindow() : nullptr;
}

void SocketEnterEvent(CzevWinSocket* socket) {
    if (socket) socket->BeginEvent();
}

void SocketLeaveEvent(CzevWinSocket* socket) {
    if (socket) socket->EndEvent();
}
