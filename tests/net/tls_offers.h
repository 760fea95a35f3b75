// What this machine's TLS library offers, asked of the library itself: a system configuration
// (or a patched library) may take suites out of the defaults, and tests expect what follows.
#pragma once

#include <openssl/obj_mac.h>

#include <string>

#include "typelib/zevFtpKyrCom.h"

namespace tls_test {

// The TLS 1.2 suite a default `openssl s_server` with an RSA certificate settles on when the
// client offers only Encryption's list: the first of the client's suites, in the client's
// order, that the server's default list holds too. Empty when no suite is left in common, so
// the handshake fails.
std::string SuiteAgreedForEncryption(EncryptionsEnum encryption);

// True when the library's default server list holds a suite with that key exchange
// (NID_kx_dhe, NID_kx_srp...).
bool DefaultServerListHasKeyExchange(int keyExchangeNid);

// A TLS 1.2 suite with RSA authentication that the library's default server list holds, one
// that is not its first choice where it has a second: a host's list naming it shows the list
// took effect. Empty when the defaults hold no such suite.
std::string OfferedTls12RsaSuite();

}  // namespace tls_test
