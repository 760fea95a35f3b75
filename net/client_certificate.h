// The client certificate and key a host hands over in its Certificate object, read once per
// Connect and then presented on the TLS connections of that session.
#pragma once

#include <memory>

#include "net/openssl_functions.h"
#include "typelib/zevFtpKyrCom.h"

struct ClientCredentials {
    struct X509Free {
        void operator()(X509* x) const { OpenSslFunctionTable.X509_free(x); }
    };
    struct PkeyFree {
        void operator()(EVP_PKEY* k) const { OpenSslFunctionTable.EVP_PKEY_free(k); }
    };
    std::unique_ptr<X509, X509Free> certificate;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;

    void Clear() {
        certificate.reset();
        key.reset();
    }
};

constexpr LONG kErrorLoadKeyOrCertificate = 30026;

// What loading gave: S_OK; a failing Certificate call's HRESULT; or errorCode 30026 ("Failed to
// load key or certificate. Password invalid?") for a key or certificate that cannot be read.
struct ClientCredentialsResult {
    HRESULT hr = S_OK;
    LONG errorCode = 0;
    bool Ok() const { return hr == S_OK && errorCode == 0; }
};

// Replaces credentials with what the Certificate object holds: its PEM key and, when
// loadCertificate is set (every protocol but SFTP), its PEM certificate. A key that stays in a
// Windows cryptographic provider cannot sign here, so such an object gives 30026. Encrypted
// PEM keys are never prompted for: they give 30026 too.
ClientCredentialsResult LoadClientCertificate(ICertificate* source, bool loadCertificate,
                                              ClientCredentials& credentials);

// Presents the certificate and key on the connection; false when the library refuses them (a
// key that does not belong to the certificate, for example). No certificate: nothing to do.
bool SetupCertificates(SSL* connection, const ClientCredentials& credentials);
