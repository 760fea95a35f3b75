/*
 * Passes the window query and the event marks on to a socket, doing nothing for null.
 */
#include "net/socket_event_marks.h"

#include "net/win_socket.h"

HWND__* SocketWindow(CzevWinSocket* socket) {
    return socket ? socket->GetWindow() : nullptr;
}

void SocketEnterEvent(CzevWinSocket* socket) {
    if (socket) socket->BeginEvent();
}

void SocketLeaveEvent(CzevWinSocket* socket) {
    if (socket) socket->EndEvent();
}
