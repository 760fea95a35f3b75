// What the checks of a server's certificate found during one handshake. The checks never stop
// the handshake: their outcome goes to the host, whose HostCertificate handler decides, and
// Accept starts as "every check passed".
#pragma once

#include <string>

#include "net/openssl_functions.h"

struct TlsVerifyResult {
    // 50000 plus the first failed check's result, 0 when every check passed.
    LONG firstCode = 0;
    // The texts of all failed checks, joined with CRLF.
    std::string texts;

    void Reset() {
        firstCode = 0;
        texts.clear();
    }
    bool Passed() const { return firstCode == 0; }
    void Add(int verifyError);
};

// The text reported for a failed check (50000 plus its result).
std::string VerifyErrorText(LONG code);

// Arms the connection's checks before its handshake: the chain against the context's trust
// store and the certificate against the host we meant to reach (an address literal is matched
// against the certificate's addresses, a name against its names). The result is reset and
// filled during the handshake; it must outlive the connection or be detached first.
bool ArmCertificateChecks(SSL* connection, const char* host, TlsVerifyResult* result);
void DetachCertificateChecks(SSL* connection);

// The library's verify callback the checks run through: records a failure and goes on.
int TlsVerifyCallback(int preverifyOk, X509_STORE_CTX* storeContext);
