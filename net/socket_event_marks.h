// The main object's event wrappers mark its sockets through these: while marked, a socket
// holds its notifications back; unmarking has them replayed in arrival order. A null socket
// is accepted, since the wrappers pass whatever sockets the session has.
#pragma once

class CzevWinSocket;
struct HWND__;

// The socket's hidden window; null for a null socket or one without a window.
HWND__* SocketWindow(CzevWinSocket* socket);
void SocketEnterEvent(CzevWinSocket* socket);
// Clears the mark and posts the replay message to the socket's window.
void SocketLeaveEvent(CzevWinSocket* socket);
