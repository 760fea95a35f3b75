// The in-event mark of the sockets: while an event runs, a marked socket holds back the
// notifications that arrive and handles them, in arrival order, once it is unmarked and the
// replay message reaches its window. The socket core marks its own sockets; the TLS socket's
// class defines the overloads of its own type. Null is accepted.
#pragma once

#include "net/socket_event_marks.h"

class CProxySocketSSL;

void SocketEnterEvent(CProxySocketSSL* socket);
// Clears the mark and posts the replay message to the socket's window.
void SocketLeaveEvent(CProxySocketSSL* socket);
