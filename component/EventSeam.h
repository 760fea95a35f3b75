// The in-event mark of the sockets: while an event runs, a marked socket holds back the
// notifications that arrive and handles them, in arrival order, once it is unmarked and the
// replay message reaches its window. The socket classes define these; null is accepted.
#pragma once

class CzevWinSocket;
class CProxySocketSSL;
struct HWND__;

// The socket's hidden notification window; null when it has none.
HWND__* SocketWindow(CzevWinSocket* socket);

void SocketEnterEvent(CzevWinSocket* socket);
void SocketEnterEvent(CProxySocketSSL* socket);
// Clears the mark and posts the replay message to the socket's window.
void SocketLeaveEvent(CzevWinSocket* socket);
void SocketLeaveEvent(CProxySocketSSL* socket);
