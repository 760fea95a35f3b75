// Certificate stores. The system stores "ROOT" and "CA" hold the certificates of OpenSSL's
// default verify paths (the system bundle and folder, or SSL_CERT_FILE and SSL_CERT_DIR): ROOT
// all of them, CA those that are not self-signed. Other system stores ("MY") are empty. Memory
// stores hold what is added to them. Contexts carry the DER encoding; pCertInfo is not filled
// (the certificate is parsed with OpenSSL from pbCertEncoded).
#pragma once

#include "platform/crypt.h"

using HCERTSTORE = void*;
struct CERT_INFO;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Store providers are small integers passed as pointers, as on Windows.
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(ULONG_PTR(2)))
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(ULONG_PTR(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(ULONG_PTR(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;

constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;

constexpr HRESULT CRYPT_E_EXISTS = MakeHresult(0x80092005);
constexpr HRESULT CRYPT_E_ASN1_BADTAG = MakeHresult(0x8009310B);
constexpr HRESULT CRYPT_E_NO_KEY_PROPERTY = MakeHresult(0x8009200B);

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv,
                         DWORD dwFlags, const void* pvPara);
HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV hProv, LPCSTR szSubsystemProtocol);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol);
// The store stays until its last context is freed too.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// pPrevCertContext (if any) is freed; NULL and CRYPT_E_NOT_FOUND after the last one.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// Into a memory store; system stores are read-only here (E_ACCESSDENIED).
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
// NULL and CRYPT_E_ASN1_BADTAG when the bytes are not one DER certificate.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// A key held in a provider for this certificate: none exist here (FALSE, CRYPT_E_NO_KEY_PROPERTY).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey);
