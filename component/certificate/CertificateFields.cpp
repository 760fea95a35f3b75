// The informational getters of the Certificate component: subject and issuer fields,
// validity, serial number, fingerprints and the readable text.
#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "component/BstrAnsi.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateText.h"

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The result is null when OpenSSL cannot allocate, so users test it before writing.
BioPtr NewMemoryBio() {
    return BioPtr(BIO_new(BIO_s_mem()), BIO_free);
}

// Yields an empty string when nothing was written, and otherwise a copy that does not depend on
// the BIO.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, std::size_t(n)) : std::string();
}

// A negative result means failure and gives an empty text, which the issuer getters pass on with
// S_OK. An empty name is no failure.
std::string NameText(const X509_NAME* name, unsigned long flags) {
    BioPtr bio = NewMemoryBio();
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
    return BioText(bio.get());
}

// "AA:BB:..." of a digest of the whole certificate.
std::string Fingerprint(X509* cert, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A digest that OpenSSL does not offer also ends here, with an empty text.
    if (md == nullptr || X509_digest(cert, md, digest, &n) != 1) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The high four bits come first: the bytes 0x0F and 0xA3 give "0F:A3". A 20-byte SHA-1 digest
    // becomes 59 characters, 40 digits and 19 colons.
    for (unsigned int i = 0; i < n; ++i) {
        if (i != 0) out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

HRESULT TimeOf(const ASN1_TIME* time, DATE* out) {
    std::tm tm{};
    // The null test matters, because ASN1_TIME_to_tm reads a null time as the current time.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return E_FAIL;
    SYSTEMTIME st{};
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and January as
    // 1. The time is UTC and is not converted to local time.
    st.wYear = WORD(tm.tm_year + 1900);
    st.wMonth = WORD(tm.tm_mon + 1);
    st.wDay = WORD(tm.tm_mday);
    st.wHour = WORD(tm.tm_hour);
    st.wMinute = WORD(tm.tm_min);
    st.wSecond = WORD(tm.tm_sec);
    return SystemTimeToVariantTime(&st, out) ? S_OK : E_FAIL;
}

// Goes through a BIGNUM, since a serial number can be far longer than a machine integer. Hex
// digits come in pairs: 10 gives "0A" in hex and "10" in decimal.
std::string SerialText(X509* cert, bool decimal) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    if (bn == nullptr) return {};
    char* text = decimal ? BN_bn2dec(bn) : BN_bn2hex(bn);
    BN_free(bn);
    std::string out = text ? text : "";
    // BN_bn2dec and BN_bn2hex allocate with OpenSSL's allocator, so the text must go back through
    // OPENSSL_free.
    OPENSSL_free(text);
    return out;
}

}  // namespace

// The length is passed explicitly in both directions, and a null buffer is replaced by an empty
// text before the string is built.
std::u16string Utf16FromUtf8(const std::string& text) {
    CBstrAnsi value;
    value.AssignUtf8(text.data(), DWORD(text.size()));
    return std::u16string(value.Get() ? value.Get() : u"", value.Length());
}

// Empty text gives an allocated empty BSTR and S_OK, so a null result means out of memory. The
// caller frees the string.
HRESULT BstrFromUtf8(const std::string& text, BSTR* out) {
    const std::u16string wide = Utf16FromUtf8(text);
    *out = SysAllocStringLen(wide.data(), UINT(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Shared by the subject and issuer getters. A missing field gives an empty string and S_OK; only a
// null pointer, a missing certificate or failed allocation is an error.
HRESULT CCertificate::NameField(bool issuer, int nid, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    const X509_NAME* name =
        issuer ? X509_get_issuer_name(m_cert.get()) : X509_get_subject_name(m_cert.get());
    std::string value;
    // The search starts before the first entry and is not repeated. Of two organizational units in
    // one name, only the first is returned.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index >= 0) {
        unsigned char* utf8 = nullptr;
        // Converts whatever string type the entry uses to UTF-8 in a new buffer. On failure the
        // count is negative and the buffer stays null, which OPENSSL_free accepts.
        const int n =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
        if (n > 0) value.assign(reinterpret_cast<char*>(utf8), std::size_t(n));
        OPENSSL_free(utf8);
    }
    return BstrFromUtf8(value, pVal);
}

// This getter and those after it only choose the name and the field; pointer and certificate
// checks happen in NameField.
STDMETHODIMP CCertificate::get_Country(BSTR* p) {
    return NameField(false, NID_countryName, p);
}
STDMETHODIMP CCertificate::get_State(BSTR* p) {
    return NameField(false, NID_stateOrProvinceName, p);
}
STDMETHODIMP CCertificate::get_Locality(BSTR* p) {
    return NameField(false, NID_localityName, p);
}
STDMETHODIMP CCertificate::get_Organization(BSTR* p) {
    return NameField(false, NID_organizationName, p);
}
STDMETHODIMP CCertificate::get_Unit(BSTR* p) {
    return NameField(false, NID_organizationalUnitName, p);
}
STDMETHODIMP CCertificate::get_CommonName(BSTR* p) {
    return NameField(false, NID_commonName, p);
}
// Reads the emailAddress field of the subject name. An address found only in the alternate names
// shows up in get_AlternateName instead.
STDMETHODIMP CCertificate::get_Email(BSTR* p) {
    return NameField(false, NID_pkcs9_emailAddress, p);
}
// From here the flag is true, which selects the issuer name.
STDMETHODIMP CCertificate::get_IssuerCountry(BSTR* p) {
    return NameField(true, NID_countryName, p);
}
STDMETHODIMP CCertificate::get_IssuerState(BSTR* p) {
    return NameField(true, NID_stateOrProvinceName, p);
}
STDMETHODIMP CCertificate::get_IssuerLocality(BSTR* p) {
    return NameField(true, NID_localityName, p);
}
STDMETHODIMP CCertificate::get_IssuerOrganization(BSTR* p) {
    return NameField(true, NID_organizationName, p);
}
STDMETHODIMP CCertificate::get_IssuerUnit(BSTR* p) {
    return NameField(true, NID_organizationalUnitName, p);
}
STDMETHODIMP CCertificate::get_IssuerCommonName(BSTR* p) {
    return NameField(true, NID_commonName, p);
}
STDMETHODIMP CCertificate::get_IssuerEmail(BSTR* p) {
    return NameField(true, NID_pkcs9_emailAddress, p);
}

// The issuer on one line (RFC 2253, UTF-8 kept) and as a block of lines.
STDMETHODIMP CCertificate::get_Issuer(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    // The RFC 2253 form lists the name's parts in reverse order. Removing ASN1_STRFLGS_ESC_MSB
    // keeps letters outside ASCII from turning into backslash escapes.
    return BstrFromUtf8(
        NameText(X509_get_issuer_name(m_cert.get()), XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB),
        pVal);
}

STDMETHODIMP CCertificate::get_IssuerText(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    return BstrFromUtf8(
        NameText(X509_get_issuer_name(m_cert.get()), XN_FLAG_MULTILINE & ~ASN1_STRFLGS_ESC_MSB),
        pVal);
}

// Joins the alternate names in certificate order: DNS entries a and b give "DNS:a, DNS:b".
STDMETHODIMP CCertificate::get_AlternateName(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    // Null when the extension is absent or cannot be decoded. The loop then does not run, and the
    // result is an empty string with S_OK.
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(m_cert.get(), NID_subject_alt_name, nullptr, nullptr));
    std::string out;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string item;
        if (name->type == GEN_DNS || name->type == GEN_EMAIL || name->type == GEN_URI) {
            const ASN1_IA5STRING* s = name->d.ia5;
            const char* kind = name->type == GEN_DNS     ? "DNS:"
                               : name->type == GEN_EMAIL ? "email:"
                                                         : "URI:";
            // The stored length is used, because ASN.1 string data need not be read as
            // zero-terminated text.
            item = kind + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      std::size_t(ASN1_STRING_length(s)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int n = ASN1_STRING_length(ip);
            char text[INET6_ADDRSTRLEN] = {};
            // The address is raw bytes: 4 for IPv4, 16 for IPv6. Another length leaves item empty.
            if ((n == 4 || n == 16) &&
                inet_ntop(n == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text,
                          sizeof text) != nullptr)
                item = std::string("IP:") + text;
        }
        // Kinds not handled above, such as directory names, are skipped without leaving a stray
        // separator.
        if (item.empty()) continue;
        if (!out.empty()) out += ", ";
        out += item;
    }
    // The decoded list is a separate copy owned here; freeing a null list is allowed.
    GENERAL_NAMES_free(names);
    return BstrFromUtf8(out, pVal);
}

STDMETHODIMP CCertificate::get_ValidFrom(DATE* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    // The result was set to 0 beforehand, so a date that cannot be converted does not leave the
    // caller's old value.
    return TimeOf(X509_get0_notBefore(m_cert.get()), pVal);
}

STDMETHODIMP CCertificate::get_ValidTo(DATE* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    return TimeOf(X509_get0_notAfter(m_cert.get()), pVal);
}

// The encoded version counts from 0, so an X.509 v3 certificate stores 2 and is reported as 3.
STDMETHODIMP CCertificate::get_Version(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    *pVal = LONG(X509_get_version(m_cert.get()) + 1);
    return S_OK;
}

STDMETHODIMP CCertificate::get_SerialNumber(BSTR* pVal) {
    return get_SerialNumberHex(pVal);
}

STDMETHODIMP CCertificate::get_SerialNumberHex(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    return BstrFromUtf8(SerialText(m_cert.get(), false), pVal);
}

STDMETHODIMP CCertificate::get_SerialNumberDec(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    return BstrFromUtf8(SerialText(m_cert.get(), true), pVal);
}

STDMETHODIMP CCertificate::get_BitCount(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    // A public key that OpenSSL cannot decode gives 0 bits with S_OK. For RSA the figure is the
    // modulus size, such as 2048.
    const EVP_PKEY* pub = X509_get0_pubkey(m_cert.get());
    *pVal = pub ? LONG(EVP_PKEY_get_bits(pub)) : 0;
    return S_OK;
}

STDMETHODIMP CCertificate::get_FingerPrintMD5(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    // If the digest is unavailable, the result is an empty string and not an error.
    return BstrFromUtf8(Fingerprint(m_cert.get(), EVP_md5()), pVal);
}

STDMETHODIMP CCertificate::get_FingerPrintSHA1(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    return BstrFromUtf8(Fingerprint(m_cert.get(), EVP_sha1()), pVal);
}

STDMETHODIMP CCertificate::get_Text(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    BioPtr bio = NewMemoryBio();
    // The final 0 leaves out no section of the printout. The name flags keep each name on one line
    // with UTF-8 unescaped.
    if (!bio ||
        X509_print_ex(bio.get(), m_cert.get(), XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB, 0) != 1)
        return E_FAIL;
    return BstrFromUtf8(BioText(bio.get()), pVal);
}
