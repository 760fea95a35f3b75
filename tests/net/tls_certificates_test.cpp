// Trust anchors, the checks of a server's certificate and the client certificate, against
// `openssl s_server` presenting certificates of the test CA. The client here is a plain
// blocking OpenSSL connection set up the way the TLS socket sets up its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "component/BstrAnsi.h"
#include "component/certificate/Certificate.h"
#include "net/client_certificate.h"
#include "net/tls_trust.h"
#include "net/tls_verify.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/tls_peer.h"

namespace {

using zev::harness::ServerCert;
using zev::harness::TestCa;
using zev::harness::TlsPeer;
using zev::harness::TlsPeerOptions;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// One blocking client connection to the peer, set up like the component's own.
class Client {
  public:
    Client(uint16_t port, const std::string& host, const std::string& certBag,
           const ClientCredentials* credentials = nullptr)
        : context_(SSL_CTX_new(TLS_client_method())) {
        store_ = LoadTrustStore(context_.get(), certBag.c_str());
        ssl_.reset(SSL_new(context_.get()));
        armed_ = ArmCertificateChecks(ssl_.get(), host.c_str(), &result_);
        if (credentials != nullptr) presented_ = SetupCertificates(ssl_.get(), *credentials);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        SSL_set_fd(ssl_.get(), fd_);
    }
    ~Client() {
        DetachCertificateChecks(ssl_.get());
        ssl_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

    bool Handshake() { return connected_ && armed_ && SSL_connect(ssl_.get()) == 1; }
    // The peer sends each line back reversed; a refused client certificate shows here under
    // TLS 1.3, where the server judges it after the client has finished its handshake.
    bool RoundTrip() {
        if (SSL_write(ssl_.get(), "abc\n", 4) != 4) return false;
        char reply[16] = {};
        const int n = SSL_read(ssl_.get(), reply, sizeof reply);
        return n >= 3 && std::string(reply, 3) == "cba";
    }
    const TlsVerifyResult& result() const { return result_; }
    X509_STORE* store() const { return store_; }
    bool presented() const { return presented_; }

  private:
    std::unique_ptr<SSL_CTX, CtxFree> context_;
    std::unique_ptr<SSL, SslFree> ssl_;
    X509_STORE* store_ = nullptr;
    TlsVerifyResult result_;
    int fd_ = -1;
    bool armed_ = false;
    bool connected_ = false;
    bool presented_ = false;
};

std::string CaFile() {
    return TestCa::Get().ca_cert().string();
}

TEST(TlsCertificateChecks, OutcomeOfEachServerCertificate) {
    struct Case {
        const char* name;
        ServerCert cert;
        const char* host;
        bool trustCa;
        LONG firstCode;
        const char* firstText;
    };
    const Case cases[] = {
        {"trusted by address", ServerCert::Trusted, "127.0.0.1", true, 0, ""},
        {"trusted by name", ServerCert::Trusted, "localhost", true, 0, ""},
        {"no host given: chain only", ServerCert::Trusted, "", true, 0, ""},
        {"CA not in the bag", ServerCert::Trusted, "127.0.0.1", false, 50020,
         "Unable to get issuer certificate locally."},
        {"self-signed", ServerCert::SelfSigned, "127.0.0.1", true, 50018,
         "Depth zero self signed certificate."},
        {"other host's name", ServerCert::WrongName, "localhost", true, 50062,
         "Certificate host name mismatch."},
        {"other host's address", ServerCert::WrongName, "127.0.0.1", true, 50064,
         "Certificate IP address mismatch."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPeerOptions options;
        options.cert = c.cert;
        TlsPeer peer(options);
        Client client(peer.port(), c.host, c.trustCa ? CaFile() : "");
        // Failed checks never stop the handshake: the host decides on their outcome.
        ASSERT_TRUE(client.Handshake());
        EXPECT_EQ(client.result().firstCode, c.firstCode);
        EXPECT_EQ(client.result().Passed(), c.firstCode == 0);
        EXPECT_EQ(client.result().texts.substr(0, std::string(c.firstText).size()), c.firstText);
        EXPECT_TRUE(client.RoundTrip());
    }
}

TEST(TlsCertificateChecks, EveryFailureListedOnItsOwnLine) {
    TlsPeerOptions options;
    options.cert = ServerCert::WrongName;
    TlsPeer peer(options);
    // Not trusted and for another host: both are reported, the chain's first.
    Client client(peer.port(), "localhost", "");
    ASSERT_TRUE(client.Handshake());
    EXPECT_EQ(client.result().firstCode, 50020);
    EXPECT_NE(client.result().texts.find("\r\nCertificate host name mismatch."), std::string::npos)
        << client.result().texts;
}

TEST(TlsCertBag, AddsEveryCertificateBetweenCommentsAndIgnoresAMissingFile) {
    zev::harness::TempDir dir("zev-certbag");
    auto& ca = TestCa::Get();
    const auto bag = dir.path() / "bag.pem";
    {
        std::ofstream out(bag);
        out << "# our CA\n"
            << ReadFile(ca.ca_cert()) << "some text between the blocks\n"
            << ReadFile(ca.self_signed().cert) << "trailing words\n";
    }
    struct Case {
        std::string file;
        int added;
    };
    const Case cases[] = {{bag.string(), 2},
                          {(dir.path() / "missing.pem").string(), 0},
                          {ca.server().key.string(), 0},
                          {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        X509_STORE* store = X509_STORE_new();
        EXPECT_EQ(LoadCertBag(c.file.c_str(), store), c.added);
        X509_STORE_free(store);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // Both anchors of the bag are trusted: the self-signed server now passes.
    TlsPeerOptions options;
    options.cert = ServerCert::SelfSigned;
    TlsPeer peer(options);
    Client client(peer.port(), "127.0.0.1", bag.string());
    ASSERT_TRUE(client.Handshake());
    EXPECT_EQ(client.result().firstCode, 0) << client.result().texts;
}

// A host's Certificate object with chosen answers, for the states a real one is in when its key
// stays in a Windows provider or its texts are damaged.
class HostCertificate final : public IDispatchImpl<ICertificateNotImpl, kICertificateDispatch> {
  public:
    HRESULT keyResult = S_OK;
    std::string keyText;
    HRESULT hasKeyResult = S_OK;
    bool hasKey = true;
    HRESULT dataResult = S_OK;
    std::string dataText;

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP get_PrivateKey(BSTR* pVal) override { return Text(keyResult, keyText, pVal); }
    STDMETHODIMP get_Data(BSTR* pVal) override { return Text(dataResult, dataText, pVal); }
    STDMETHODIMP get_HasPrivateKey(VARIANT_BOOL* pVal) override {
        *pVal = hasKey ? VARIANT_TRUE : VARIANT_FALSE;
        return hasKeyResult;
    }

  private:
    static HRESULT Text(HRESULT hr, const std::string& text, BSTR* pVal) {
        *pVal = nullptr;
        if (FAILED(hr)) return hr;
        CBstrAnsi value;
        value.AssignUtf8Str(text.c_str());
        *pVal = value.Detach();
        return hr;
    }
};

std::string EncryptedKey(const std::filesystem::path& keyFile) {
    BIO* in = BIO_new_file(keyFile.c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    BIO* out = BIO_new(BIO_s_mem());
    char password[] = "secret";
    PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(out);
    EVP_PKEY_free(key);
    return text;
}

TEST(ClientCertificate, WhatTheCertificateObjectGives) {
    const auto& client = TestCa::Get().client();
    const std::string key = ReadFile(client.key);
    const std::string cert = ReadFile(client.cert);
    struct Case {
        const char* name;
        HRESULT keyResult;
        std::string keyText;
        HRESULT hasKeyResult;
        bool hasKey;
        std::string dataText;
        bool loadCertificate;
        HRESULT hr;
        LONG errorCode;
        bool gotKey, gotCert;
    };
    const HRESULT noKey = E_FAIL;
    const HRESULT broken = static_cast<HRESULT>(0x80070005);
    const Case cases[] = {
        {"key and certificate", S_OK, key, S_OK, true, cert, true, S_OK, 0, true, true},
        {"key only (SSH)", S_OK, key, S_OK, true, "", false, S_OK, 0, true, false},
        {"unreadable key", S_OK, "-----BEGIN PRIVATE KEY-----\nAAAA\n", S_OK, true, cert, true,
         S_OK, 30026, false, false},
        {"encrypted key: never prompted", S_OK, EncryptedKey(client.key), S_OK, true, cert, true,
         S_OK, 30026, false, false},
        {"key held by a Windows provider", noKey, "", S_OK, true, cert, true, S_OK, 30026, false,
         false},
        {"no key at all", noKey, "", S_OK, false, cert, true, S_OK, 30026, false, false},
        {"HasPrivateKey fails", noKey, "", broken, true, cert, true, broken, 0, false, false},
        {"unreadable certificate", S_OK, key, S_OK, true, "not a certificate", true, S_OK, 30026,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostCertificate host;
        host.keyResult = c.keyResult;
        host.keyText = c.keyText;
        host.hasKeyResult = c.hasKeyResult;
        host.hasKey = c.hasKey;
        host.dataText = c.dataText;
        ClientCredentials credentials;
        const auto result = LoadClientCertificate(&host, c.loadCertificate, credentials);
        EXPECT_EQ(result.hr, c.hr);
        EXPECT_EQ(result.errorCode, c.errorCode);
        EXPECT_EQ(credentials.key != nullptr, c.gotKey);
        EXPECT_EQ(credentials.certificate != nullptr, c.gotCert);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // A failing get_Data passes its HRESULT on and leaves nothing loaded.
    HostCertificate host;
    host.keyText = key;
    host.dataResult = broken;
    ClientCredentials credentials;
    EXPECT_EQ(LoadClientCertificate(&host, true, credentials).hr, broken);
    EXPECT_EQ(credentials.key, nullptr);
}

struct CertificateRelease {
    void operator()(ICertificate* c) const { c->Release(); }
};

TEST(ClientCertificate, PresentedFromPkcs12WhenTheServerDemandsOne) {
    const auto& files = TestCa::Get().client();
    ICertificate* raw = nullptr;
    ASSERT_EQ(
        CCertificate::CreateInstance(nullptr, IID_ICertificate, reinterpret_cast<void**>(&raw)),
        S_OK);
    std::unique_ptr<ICertificate, CertificateRelease> certificate(raw);
    CBstrAnsi name;
    name.AssignUtf8Str(files.p12.c_str());
    CBstrAnsi password;
    password.AssignUtf8Str(files.p12_password.c_str());
    VARIANT pw;
    VariantInit(&pw);
    pw.vt = VT_BSTR;
    pw.bstrVal = password.Get();
    ASSERT_EQ(certificate->Load(name.Get(), pw), S_OK);
    ClientCredentials credentials;
    ASSERT_TRUE(LoadClientCertificate(certificate.get(), true, credentials).Ok());

    for (const char* protocol : {"tls1_2", "tls1_3"}) {
        SCOPED_TRACE(protocol);
        TlsPeerOptions options;
        options.protocol = protocol;
        options.demand_client_cert = true;
        TlsPeer peer(options);
        {
            Client presenting(peer.port(), "127.0.0.1", CaFile(), &credentials);
            EXPECT_TRUE(presenting.presented());
            ASSERT_TRUE(presenting.Handshake());
            EXPECT_EQ(presenting.result().firstCode, 0);
            EXPECT_TRUE(presenting.RoundTrip());
        }
        // Without one the server refuses the session.
        Client without(peer.port(), "127.0.0.1", CaFile());
        EXPECT_FALSE(without.Handshake() && without.RoundTrip());
        ERR_clear_error();
    }
}

}  // namespace
