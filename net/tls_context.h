// The client TLS context of a socket: the protocol versions the host's SecureMethod allows and
// the cipher choice of SSLCipherList and Encryption, on OpenSSL 3.
#pragma once

#include <string>

#include "net/openssl_functions.h"
#include "typelib/zevFtpKyrCom.h"

// A new client context for the method, null when OpenSSL 3 has no such method (SSLv2, SSLv3).
// TLS 1.0 and 1.1 are offered only when picked; then this context alone runs at security level
// 0, which they need. Unexpected EOF is a close, not a protocol error, and a retried write may
// come from a moved buffer.
SSL_CTX* NewTlsContext(SecureMethodsEnum method);

// The cipher list of an Encryption value, null when it keeps the list in force.
const char* EncryptionCipherList(EncryptionsEnum encryption);

// Applies a TLS 1.2 cipher list the host chose. TLS 1.3 suites cannot follow such a list, so
// the context is capped at TLS 1.2, where the choice holds. False, with the library's text in
// error, when the list matches nothing the library has.
bool ApplyCipherList(SSL_CTX* context, const char* list, std::string& error);

// Applies Encryption's list to the context (for the connections made from it later) and to a
// connection already made: AES choices also limit the TLS 1.3 suites to the matching ones;
// every other list caps them at TLS 1.2. Values without a list change nothing.
bool ApplyEncryption(SSL_CTX* context, SSL* connection, EncryptionsEnum encryption,
                     std::string& error);

// The cipher names a new context of the method offers, in order, joined with ":"; empty when
// the method is not available.
std::string TlsCipherListText(SecureMethodsEnum method);

// The first entry of the library's error queue as text (the queue is emptied), else fallback.
std::string TlsLibraryError(const char* fallback);
