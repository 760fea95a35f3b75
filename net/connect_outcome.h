// How the proxy sockets' Connect reports: 0, or SOCKET_ERROR with the error both in
// WSAGetLastError and in the socket's LastError.
#pragma once

#include "platform/winsock.h"

// The base Connect's result: SOCKET_ERROR (the error in WSAGetLastError), a resolver failure
// as its code, or 0.
inline int ConnectOutcome(int result, LONG& lastError) {
    if (result == SOCKET_ERROR) {
        lastError = WSAGetLastError();
    } else if (result != 0) {
        lastError = result;
        WSASetLastError(result);
        result = SOCKET_ERROR;
    } else {
        lastError = 0;
    }
    return result;
}
