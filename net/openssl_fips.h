// Binding the function table to an external FIPS-capable pair of OpenSSL libraries.
#pragma once

#include "platform/wintypes.h"

// "Cannot change at this time, Disconnect first."
constexpr DWORD kErrorFipsChangeRefused = 33019;

// Loads the crypto and SSL libraries at the given paths, switches FIPS mode on through the pair's
// fips provider and binds every table entry to the pair. Returns 0 with FipsModeActive set, or
// 33016 / 33017 with the linked library still bound. Called by BindOpenSslFunctions once it has
// bound the linked library.
DWORD BindFipsLibraryPair(LPCSTR cryptoPath, LPCSTR sslPath);

// Frees an external pair when one is bound, FIPS mode switched back off first. Called by
// BindOpenSslFunctions after it has bound the linked library again.
void ReleaseFipsLibraryPair();

// The FIPS property's switch once the object has released its connection: an empty path goes back
// to the linked library; otherwise the path names the pair's crypto library (it must hold "/"
// after its first character) and the SSL library is libssl.so.3 in the same folder. Refused with
// 33019 while any socket of the process is alive, since swapping the library under live TLS or
// crypto objects would free or mix them.
DWORD SwitchFipsLibraries(LPCSTR cryptoPath);
