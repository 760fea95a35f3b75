#include "net/client_certificate.h"

#include <string>

#include "component/BstrAnsi.h"

namespace {

struct BioFree {
    void operator()(BIO* b) const { OpenSslFunctionTable.BIO_free(b); }
};

// Never asks for a pass phrase: the component has none to give, and the library's own prompt
// would wait on a terminal.
int PemPassphraseCallback(char*, int, int, void*) {
    return 0;
}

// The PEM text of a getter, or an empty text when the call failed (hr says why).
std::string PemText(BSTR text) {
    CBstrAnsi value;
    value.Attach(text);
    DWORD length = 0;
    const char* narrow = value.ToAnsi(&length);
    return narrow != nullptr ? std::string(narrow, length) : std::string();
}

std::unique_ptr<BIO, BioFree> MemoryBio(const std::string& text) {
    return std::unique_ptr<BIO, BioFree>(
        OpenSslFunctionTable.BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

ClientCredentialsResult Failed(LONG code) {
    ClientCredentialsResult result;
    result.errorCode = code;
    return result;
}

ClientCredentialsResult FailedCall(HRESULT hr) {
    ClientCredentialsResult result;
    result.hr = hr;
    return result;
}

}  // namespace

ClientCredentialsResult LoadClientCertificate(ICertificate* source, bool loadCertificate,
                                              ClientCredentials& credentials) {
    const auto& ssl = OpenSslFunctionTable;
    credentials.Clear();
    if (source == nullptr) return Failed(kErrorLoadKeyOrCertificate);

    BSTR keyText = nullptr;
    if (SUCCEEDED(source->get_PrivateKey(&keyText))) {
        const std::string pem = PemText(keyText);
        auto bio = MemoryBio(pem);
        if (bio) {
            credentials.key.reset(
                ssl.PEM_read_bio_PrivateKey(bio.get(), nullptr, PemPassphraseCallback, nullptr));
        }
        ssl.ERR_clear_error();
        if (!credentials.key) return Failed(kErrorLoadKeyOrCertificate);
        if (!loadCertificate) return {};
    } else {
        // No exportable key. One held by a Windows provider would sign through CryptoAPI,
        // which this platform does not have: the handshake could never sign with it.
        VARIANT_BOOL hasKey = VARIANT_FALSE;
        const HRESULT hr = source->get_HasPrivateKey(&hasKey);
        if (FAILED(hr)) return FailedCall(hr);
        return Failed(kErrorLoadKeyOrCertificate);
    }

    BSTR certText = nullptr;
    const HRESULT hr = source->get_Data(&certText);
    if (FAILED(hr)) {
        credentials.Clear();
        return FailedCall(hr);
    }
    const std::string pem = PemText(certText);
    auto bio = MemoryBio(pem);
    if (bio) {
        credentials.certificate.reset(
            ssl.PEM_read_bio_X509(bio.get(), nullptr, PemPassphraseCallback, nullptr));
    }
    ssl.ERR_clear_error();
    if (!credentials.certificate) {
        credentials.Clear();
        return Failed(kErrorLoadKeyOrCertificate);
    }
    return {};
}

bool SetupCertificates(SSL* connection, const ClientCredentials& credentials) {
    const auto& ssl = OpenSslFunctionTable;
    if (connection == nullptr) return false;
    if (!credentials.certificate) return true;
    if (ssl.SSL_use_certificate(connection, credentials.certificate.get()) != 1 ||
        !credentials.key || ssl.SSL_use_PrivateKey(connection, credentials.key.get()) != 1) {
        ssl.ERR_clear_error();
        return false;
    }
    return true;
}
