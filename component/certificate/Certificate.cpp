/*
 * Implements a COM object that holds an X.509 certificate, a private key and a friendly name,
 * taken from files, PEM text or an encoded certificate context. Files and PEM text go through
 * LoadCertificateBytes into a local LoadedObjects; the members are replaced only after the checks
 * of the call have passed, so a refused input leaves the object as it was. The PEM getters write
 * the held objects into an OpenSSL memory BIO and copy the result into a BSTR. Failures with a
 * description pass through Fail, which leaves it as the thread's COM error object.
 */
#include "component/certificate/Certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <string.h>

#include <fstream>
#include <new>

#include "component/BstrAnsi.h"
#include "component/certificate/CertificateText.h"

namespace {

// Certificate and key files are small; anything larger is not one of them.
constexpr std::streamoff kLargestFile = 1 << 20;

constexpr char16_t kSource[] = u"Quendrix.Certificate";

// Reads the whole file into out. A null name counts as an empty path, and a file that cannot be
// opened, measured or read in full gives the same false as one over the size limit.
bool ReadFile(BSTR name, std::string& out) {
    CBstrAnsi path(name ? static_cast<const OLECHAR*>(name) : u"");
    std::ifstream file(path.GetUtf8(), std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg reports -1 when the position cannot be told; that must be caught before the size is
    // cast to an unsigned type for resize.
    if (size < 0 || size > kLargestFile) return false;
    file.seekg(0);
    out.resize(std::size_t(size));
    return bool(file.read(out.data(), size));
}

// The password argument: a text when one is given; anything else (also a missing
// argument) means none.
bool PasswordOf(const VARIANT& arg, CBstrAnsi& holder, const char*& password) {
    const VARIANT* v = &arg;
    // Script hosts may pass a reference to another VARIANT; one such level is unwrapped before the
    // type is looked at.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    password = nullptr;
    if (v->vt == VT_BSTR) {
        // A null BSTR is still a text: its length is 0 and the password becomes "", which differs
        // from the null pointer that stands for no password.
        holder.Set(v->bstrVal ? v->bstrVal : u"", SysStringLen(v->bstrVal));
    } else if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal != nullptr) {
        holder.Set(*v->pbstrVal ? *v->pbstrVal : u"", SysStringLen(*v->pbstrVal));
    } else {
        return true;
    }
    // The pointer belongs to holder, so holder must outlive the use of the password, and the
    // callers wipe it only after LoadCertificateBytes has returned.
    password = holder.GetUtf8();
    return true;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // The call hands out a pointer into the BIO's own memory, so the text is copied into a string
    // before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, std::size_t(n)) : std::string();
}

}  // namespace

HRESULT CCertificate::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) ICertificateBarrier<CCertificate>();
    if (object == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0, so one reference is held across QueryInterface. On success the count
    // goes 1, 2 and back to 1, which is the caller's; on failure it goes from 1 to 0 and Release
    // deletes the object.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

STDMETHODIMP CCertificate::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_ICertificate)) {
        *ppv = static_cast<ICertificate*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CCertificate::AddRef() {
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CCertificate::Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

// Returns hr unchanged, so that a caller can describe and return an error in one statement. If the
// error object cannot be made, the description is lost but the result is still right.
HRESULT CCertificate::Fail(HRESULT hr, const char* text) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        CBstrAnsi description;
        description.AssignUtf8Str(text);
        create->SetSource(const_cast<LPOLESTR>(kSource));
        create->SetDescription(description.Get());
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            // SetErrorInfo takes its own reference, so the ones obtained here are given back.
            info->Release();
        }
        create->Release();
    }
    return hr;
}

HRESULT CCertificate::NeedCert() {
    return m_cert ? S_OK : Fail(E_UNEXPECTED, "No certificate is loaded.");
}

// Replaces certificate, key and friendly name together: after loading a file that yields no key,
// the object holds none, rather than the key of the certificate before.
STDMETHODIMP CCertificate::Load(BSTR FileName, VARIANT Password) {
    std::string bytes;
    if (!ReadFile(FileName, bytes))
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The file cannot be read.");
    CBstrAnsi holder;
    const char* password = nullptr;
    PasswordOf(Password, holder, password);
    LoadedObjects loaded;
    const LoadResult result = LoadCertificateBytes(bytes, password, true, loaded);
    // Stands ahead of the switch so that the narrow password is wiped whichever way the load
    // ended.
    holder.WipeNarrow();
    switch (result) {
        case LoadResult::Ok:
            break;
        case LoadResult::WrongPassword:
            return Fail(E_ACCESSDENIED, "The password of the key is wrong or missing.");
        default:
            return Fail(E_INVALIDARG, "The file holds no certificate in PEM, DER or PKCS#12 form.");
    }
    if (loaded.key && X509_check_private_key(loaded.cert.get(), loaded.key.get()) != 1) {
        // A mismatch leaves entries in OpenSSL's error queue for this thread; they are removed so
        // that a later call does not take them for its own.
        ERR_clear_error();
        return Fail(E_INVALIDARG, "The private key does not belong to the certificate.");
    }
    m_cert = std::move(loaded.cert);
    m_key = std::move(loaded.key);
    m_friendlyName = Utf16FromUtf8(loaded.friendlyName);
    return S_OK;
}

STDMETHODIMP CCertificate::LoadKey(BSTR FileName, VARIANT Password) {
    std::string bytes;
    if (!ReadFile(FileName, bytes))
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The file cannot be read.");
    CBstrAnsi holder;
    const char* password = nullptr;
    PasswordOf(Password, holder, password);
    LoadedObjects loaded;
    const LoadResult result = LoadCertificateBytes(bytes, password, false, loaded);
    holder.WipeNarrow();
    explicit_bzero(bytes.data(), bytes.size());
    if (result == LoadResult::WrongPassword)
        return Fail(E_ACCESSDENIED, "The password of the key is wrong or missing.");
    if (result != LoadResult::Ok || !loaded.key)
        return Fail(E_INVALIDARG, "The file holds no private key in PEM, DER or PKCS#12 form.");
    // The key is checked against the certificate already held, or else against one that came in
    // the same file. With neither, the key is taken unchecked.
    X509* cert = m_cert ? m_cert.get() : loaded.cert.get();
    if (cert != nullptr && X509_check_private_key(cert, loaded.key.get()) != 1) {
        ERR_clear_error();
        return Fail(E_INVALIDARG, "The private key does not belong to the certificate.");
    }
    // A certificate from the key file fills an empty place but never replaces the one already
    // held.
    if (!m_cert && loaded.cert) m_cert = std::move(loaded.cert);
    m_key = std::move(loaded.key);
    return S_OK;
}

STDMETHODIMP CCertificate::get_Data(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), m_cert.get()) != 1) return E_OUTOFMEMORY;
    return BstrFromUtf8(BioText(bio.get()), pVal);
}

STDMETHODIMP CCertificate::put_Data(BSTR newVal) {
    CBstrAnsi text(newVal ? static_cast<const OLECHAR*>(newVal) : u"");
    DWORD n = 0;
    const char* pem = text.ToUtf8(&n);
    LoadedObjects loaded;
    if (LoadCertificateBytes(std::string(pem, n), nullptr, true, loaded) != LoadResult::Ok)
        return Fail(E_INVALIDARG, "The text holds no certificate in PEM form.");
    m_cert = std::move(loaded.cert);
    if (loaded.key) m_key = std::move(loaded.key);
    return S_OK;
}

// The key as unencrypted PKCS#8 PEM: what a caller reads with no pass phrase.
STDMETHODIMP CCertificate::get_PrivateKey(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (!m_key) return Fail(E_UNEXPECTED, "No private key is loaded.");
    // The secure-memory BIO is used here instead of the plain one because its buffer receives the
    // key unencrypted.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_secmem()), BIO_free);
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) != 1)
        return Fail(E_FAIL, "The private key cannot be given out.");
    std::string pem = BioText(bio.get());
    const HRESULT hr = BstrFromUtf8(pem, pVal);
    // The result is kept in hr first, so the local copy of the key is wiped also when no BSTR
    // could be made.
    explicit_bzero(pem.data(), pem.size());
    return hr;
}

STDMETHODIMP CCertificate::put_PrivateKey(BSTR newVal) {
    CBstrAnsi text(newVal ? static_cast<const OLECHAR*>(newVal) : u"");
    DWORD n = 0;
    const char* pem = text.ToUtf8(&n);
    std::string bytes(pem, n);
    // bytes now has its own copy, so the converted text is wiped here, and bytes itself as soon as
    // it has been parsed.
    text.WipeNarrow();
    LoadedObjects loaded;
    const LoadResult result = LoadCertificateBytes(bytes, nullptr, false, loaded);
    explicit_bzero(bytes.data(), bytes.size());
    if (result != LoadResult::Ok || !loaded.key)
        return Fail(E_INVALIDARG, "The text holds no unencrypted private key in PEM form.");
    m_key = std::move(loaded.key);
    return S_OK;
}

STDMETHODIMP CCertificate::get_HasPrivateKey(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = m_key ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CCertificate::get_PublicKey(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    if (HRESULT hr = NeedCert(); FAILED(hr)) return hr;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The get0 call lends the key that the certificate owns; it must not be freed here.
    EVP_PKEY* pub = X509_get0_pubkey(m_cert.get());
    if (!bio || pub == nullptr || PEM_write_bio_PUBKEY(bio.get(), pub) != 1) return E_FAIL;
    return BstrFromUtf8(BioText(bio.get()), pVal);
}

STDMETHODIMP CCertificate::get_FriendlyName(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = SysAllocStringLen(m_friendlyName.data(), UINT(m_friendlyName.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CCertificate::put_FriendlyName(BSTR newVal) {
    // SysStringLen gives 0 for a null BSTR, so null clears the name.
    m_friendlyName.assign(newVal ? newVal : u"", SysStringLen(newVal));
    return S_OK;
}

// No Windows certificate contexts exist here: a key is never held by a Windows provider.
STDMETHODIMP CCertificate::get_VarHandle(VARIANT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    // The caller gets an empty VARIANT, fit for VariantClear, although the call fails.
    VariantInit(pVal);
    return Fail(E_NOTIMPL, "No certificate context is held.");
}

// A server certificate handed over as a certificate context (VT_I8 holding a PCCERT_CONTEXT).
// The context is freed by the caller right after, so the certificate is copied out of it.
STDMETHODIMP CCertificate::put_VarHandle(VARIANT newVal) {
    const VARIANT* v = &newVal;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    if (v->vt != VT_I8 || v->llVal == 0)
        return Fail(E_INVALIDARG, "A certificate context is expected.");
    const auto* context = reinterpret_cast<PCCERT_CONTEXT>(static_cast<ULONG_PTR>(v->llVal));
    if (context->pbCertEncoded == nullptr || context->cbCertEncoded == 0 ||
        context->cbCertEncoded > kLargestFile)
        return Fail(E_INVALIDARG, "The certificate context holds no certificate.");
    const unsigned char* p = context->pbCertEncoded;
    X509Ptr cert(d2i_X509(nullptr, &p, long(context->cbCertEncoded)));
    ERR_clear_error();
    // d2i_X509 moves p past what it parsed. If 900 bytes were given and the certificate took 880,
    // p stops 20 short of the end and the input is refused.
    if (!cert || p != context->pbCertEncoded + context->cbCertEncoded)
        return Fail(E_INVALIDARG, "The certificate context holds no certificate.");
    m_cert = std::move(cert);
    // The context brings only a certificate; a key or name kept from before would belong to
    // another one.
    m_key.reset();
    m_friendlyName.clear();
    return S_OK;
}
