// A BIO on the platform's Winsock calls, so that every read and write OpenSSL makes re-arms the
// socket's notifications as the socket's own calls do.
#pragma once

#include "net/openssl_functions.h"
#include "platform/winsock.h"

// A new BIO that reads and writes the socket; it never closes it. Null when out of memory.
BIO* NewWinsockBio(SOCKET socket);
