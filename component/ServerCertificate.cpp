// The server's certificate as the host sees it in HostCertificate: a Certificate object of the
// outside Certificate component, filled with the certificate in PEM form.
#include <string>

#include "component/CzevFtpKyrCom.h"
#include "component/certificate/CertificateClassId.h"
#include "net/openssl_functions.h"

namespace {

// Packs three bytes into a 24-bit number and cuts it into four 6-bit digits; missing bytes count
// as zero and their digits become '='. The single byte 0x4D gives digits 19 and 16, so "TQ==".
std::string Base64(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        const unsigned v = (unsigned(bytes[i]) << 16) |
                           (i + 1 < length ? unsigned(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < length ? unsigned(bytes[i + 2]) : 0);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < length ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < length ? kDigits[v & 63] : '=';
    }
    return out;
}

std::string CertificatePem(X509* certificate) {
    const auto& ssl = OpenSslFunctionTable;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, so it must go back through CRYPTO_free
    // once Base64 has read it.
    const int length = ssl.i2d_X509(certificate, &der);
    if (length <= 0 || der == nullptr) return {};
    const std::string body = Base64(der, size_t(length));
    ssl.CRYPTO_free(der, __FILE__, __LINE__);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // PEM lines hold at most 64 characters: a body of 100 becomes lines of 64 and 36.
    for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

// The caller owns the one reference returned and must release it, as FireHostCertificate does
// after the event. Every failure gives null, which that caller still passes on to the host.
ICertificate* CzevFtpKyrCom::MakeServerCertificate(X509* certificate) {
    if (certificate == nullptr) return nullptr;
    const std::string pem = CertificatePem(certificate);
    if (pem.empty()) return nullptr;
    ICertificate* object = nullptr;
    if (FAILED(CoCreateInstance(CertificateClassId, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate,
                                reinterpret_cast<void**>(&object))) ||
        object == nullptr)
        return nullptr;
    CBstrAnsi data;
    data.AssignUtf8(pem.data(), DWORD(pem.size()));
    if (FAILED(object->put_Data(data.Get()))) {
        object->Release();
        return nullptr;
    }
    return object;
}
