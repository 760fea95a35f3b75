// The Certificate component on files that the openssl tool makes for the test: a certificate
// with its key in PEM, DER and PKCS#12, encrypted and not.
#include "component/certificate/Certificate.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "component/BstrAnsi.h"
#include "component/certificate/CertificateClassId.h"

namespace fs = std::filesystem;

namespace {

const char kSubject[] =
    "/C=DE/ST=Bavaria/L=Munich/O=Test Org/OU=QA/CN=test.example/emailAddress=qa@test.example";

std::string RunTool(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class CertificateFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zevcert-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string d = dir_ + "/";
        const std::string steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout " + d + "key.pem -out " +
                d + "cert.pem -subj '" + kSubject +
                "' -addext subjectAltName=DNS:test.example,IP:127.0.0.1",
            "cat " + d + "cert.pem " + d + "key.pem > " + d + "both.pem",
            "openssl pkcs8 -topk8 -in " + d + "key.pem -out " + d +
                "key-enc.pem -passout pass:secret",
            "openssl pkcs8 -topk8 -in " + d + "key.pem -outform DER -out " + d +
                "key-enc.der -passout pass:secret",
            "openssl pkcs8 -topk8 -nocrypt -in " + d + "key.pem -outform DER -out " + d + "key.der",
            "openssl x509 -in " + d + "cert.pem -outform DER -out " + d + "cert.der",
            "cat " + d + "cert.pem " + d + "key-enc.pem > " + d + "both-enc.pem",
            "openssl pkcs12 -export -in " + d + "cert.pem -inkey " + d +
                "key.pem -name Friendly -out " + d + "bundle.p12 -passout pass:p12pass",
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d +
                "other.pem",
        };
        for (const auto& step : steps) ASSERT_EQ(std::system(step.c_str()), 0) << step;
        std::ofstream(d + "junk.bin") << "this is not a certificate";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override {
        ASSERT_EQ(CCertificate::CreateInstance(nullptr, IID_ICertificate,
                                               reinterpret_cast<void**>(&cert_)),
                  S_OK);
    }
    void TearDown() override {
        if (cert_ != nullptr) cert_->Release();
    }

    static std::string Path(const char* name) { return dir_ + "/" + name; }

    static HRESULT Load(ICertificate* cert, const char* file, const char* password, bool key) {
        CBstrAnsi name;
        name.AssignUtf8Str(Path(file).c_str());
        VARIANT pw;
        VariantInit(&pw);
        CBstrAnsi pwText;
        if (password != nullptr) {
            pwText.AssignUtf8Str(password);
            pw.vt = VT_BSTR;
            pw.bstrVal = pwText.Get();
        } else {
            pw.vt = VT_ERROR;
            pw.scode = DISP_E_PARAMNOTFOUND;
        }
        return key ? cert->LoadKey(name.Get(), pw) : cert->Load(name.Get(), pw);
    }

    // b is read after the call that fills it.
    static std::string Text(HRESULT hr, BSTR* b) {
        EXPECT_EQ(hr, S_OK);
        CBstrAnsi value;
        value.Attach(*b);
        *b = nullptr;
        DWORD n = 0;
        const char* t = value.ToUtf8(&n);
        return std::string(t, n);
    }

    bool HasKey() {
        VARIANT_BOOL has = 1;
        EXPECT_EQ(cert_->get_HasPrivateKey(&has), S_OK);
        return has == VARIANT_TRUE;
    }

    static std::string dir_;
    ICertificate* cert_ = nullptr;
};

std::string CertificateFiles::dir_;

}  // namespace

TEST_F(CertificateFiles, LoadsEachFormatAndRefusesWrongPasswords) {
    struct Step {
        const char* file;
        const char* password;
        bool key;  // LoadKey rather than Load
        HRESULT result;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool hasCert;
        bool hasKey;
    };
    const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const Case cases[] = {
        {"PEM certificate and key in one file", {{"both.pem", nullptr, false, S_OK}}, true, true},
        {"PEM certificate, then its key",
         {{"cert.pem", nullptr, false, S_OK}, {"key.pem", nullptr, true, S_OK}},
         true,
         true},
        {"encrypted PEM key with its password",
         {{"cert.pem", nullptr, false, S_OK}, {"key-enc.pem", "secret", true, S_OK}},
         true,
         true},
        {"encrypted PEM key, wrong password",
         {{"cert.pem", nullptr, false, S_OK}, {"key-enc.pem", "wrong", true, E_ACCESSDENIED}},
         true,
         false},
        {"encrypted PEM key, no password: no prompt, a refusal",
         {{"cert.pem", nullptr, false, S_OK}, {"key-enc.pem", nullptr, true, E_ACCESSDENIED}},
         true,
         false},
        {"PEM file with an encrypted key, wrong password",
         {{"both-enc.pem", "nope", false, E_ACCESSDENIED}},
         false,
         false},
        {"PEM file with an encrypted key and its password",
         {{"both-enc.pem", "secret", false, S_OK}},
         true,
         true},
        {"DER certificate", {{"cert.der", nullptr, false, S_OK}}, true, false},
        {"DER key",
         {{"cert.der", nullptr, false, S_OK}, {"key.der", nullptr, true, S_OK}},
         true,
         true},
        {"encrypted DER key",
         {{"cert.der", nullptr, false, S_OK}, {"key-enc.der", "secret", true, S_OK}},
         true,
         true},
        {"encrypted DER key, wrong password",
         {{"cert.der", nullptr, false, S_OK}, {"key-enc.der", "bad", true, E_ACCESSDENIED}},
         true,
         false},
        {"PKCS#12", {{"bundle.p12", "p12pass", false, S_OK}}, true, true},
        {"PKCS#12 key only", {{"bundle.p12", "p12pass", true, S_OK}}, true, true},
        {"PKCS#12, wrong password",
         {{"bundle.p12", "p12bad", false, E_ACCESSDENIED}},
         false,
         false},
        {"PKCS#12, no password", {{"bundle.p12", nullptr, false, E_ACCESSDENIED}}, false, false},
        {"a key that belongs to another certificate",
         {{"cert.pem", nullptr, false, S_OK}, {"other.pem", nullptr, true, E_INVALIDARG}},
         true,
         false},
        {"not a certificate", {{"junk.bin", nullptr, false, E_INVALIDARG}}, false, false},
        {"a key file is no certificate", {{"key.der", nullptr, false, E_INVALIDARG}}, false, false},
        {"missing file", {{"missing.pem", nullptr, false, kNotFound}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ICertificate* cert = nullptr;
        ASSERT_EQ(CCertificate::CreateInstance(nullptr, IID_ICertificate,
                                               reinterpret_cast<void**>(&cert)),
                  S_OK);
        for (const auto& step : c.steps)
            EXPECT_EQ(Load(cert, step.file, step.password, step.key), step.result) << step.file;
        BSTR data = nullptr;
        EXPECT_EQ(SUCCEEDED(cert->get_Data(&data)), c.hasCert);
        SysFreeString(data);
        VARIANT_BOOL has = 0;
        EXPECT_EQ(cert->get_HasPrivateKey(&has), S_OK);
        EXPECT_EQ(has == VARIANT_TRUE, c.hasKey);
        BSTR key = nullptr;
        EXPECT_EQ(SUCCEEDED(cert->get_PrivateKey(&key)), c.hasKey);
        SysFreeString(key);
        cert->Release();
    }
}

// Data and PrivateKey as PEM that OpenSSL reads back without a pass phrase.
TEST_F(CertificateFiles, GivesCertificateAndKeyOutAsPem) {
    ASSERT_EQ(Load(cert_, "bundle.p12", "p12pass", false), S_OK);
    BSTR b = nullptr;
    const std::string data = Text(cert_->get_Data(&b), &b);
    EXPECT_EQ(data.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    b = nullptr;
    const std::string key = Text(cert_->get_PrivateKey(&b), &b);
    EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    BIO* certBio = BIO_new_mem_buf(data.data(), int(data.size()));
    X509* x = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO* keyBio = BIO_new_mem_buf(key.data(), int(key.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(X509_check_private_key(x, k), 1);
    EVP_PKEY_free(k);
    X509_free(x);
    BIO_free(keyBio);
    BIO_free(certBio);

    // The same texts put into a fresh object make the same certificate and key.
    ICertificate* copy = nullptr;
    ASSERT_EQ(
        CCertificate::CreateInstance(nullptr, IID_ICertificate, reinterpret_cast<void**>(&copy)),
        S_OK);
    CBstrAnsi dataText, keyText;
    dataText.AssignUtf8Str(data.c_str());
    keyText.AssignUtf8Str(key.c_str());
    EXPECT_EQ(copy->put_Data(dataText.Get()), S_OK);
    EXPECT_EQ(copy->put_PrivateKey(keyText.Get()), S_OK);
    b = nullptr;
    EXPECT_EQ(Text(copy->get_Data(&b), &b), data);
    copy->Release();

    b = nullptr;
    EXPECT_EQ(Text(cert_->get_FriendlyName(&b), &b), "Friendly");
}

TEST_F(CertificateFiles, InformationalFields) {
    ASSERT_EQ(Load(cert_, "cert.der", nullptr, false), S_OK);
    using Getter = HRESULT (ICertificate::*)(BSTR*);
    const std::string serial = RunTool("openssl x509 -in " + Path("cert.pem") + " -noout -serial");
    const std::string sha1 =
        RunTool("openssl x509 -in " + Path("cert.pem") + " -noout -fingerprint -sha1");
    const std::string md5 =
        RunTool("openssl x509 -in " + Path("cert.pem") + " -noout -fingerprint -md5");
    struct Case {
        const char* name;
        Getter getter;
        std::string expected;
    };
    const Case cases[] = {
        {"Country", &ICertificate::get_Country, "DE"},
        {"State", &ICertificate::get_State, "Bavaria"},
        {"Locality", &ICertificate::get_Locality, "Munich"},
        {"Organization", &ICertificate::get_Organization, "Test Org"},
        {"Unit", &ICertificate::get_Unit, "QA"},
        {"CommonName", &ICertificate::get_CommonName, "test.example"},
        {"Email", &ICertificate::get_Email, "qa@test.example"},
        {"IssuerCommonName", &ICertificate::get_IssuerCommonName, "test.example"},
        {"IssuerOrganization", &ICertificate::get_IssuerOrganization, "Test Org"},
        {"Issuer", &ICertificate::get_Issuer,
         "emailAddress=qa@test.example,CN=test.example,OU=QA,O=Test Org,L=Munich,ST=Bavaria,C=DE"},
        {"AlternateName", &ICertificate::get_AlternateName, "DNS:test.example, IP:127.0.0.1"},
        {"SerialNumberHex", &ICertificate::get_SerialNumberHex,
         serial.substr(serial.find('=') + 1)},
        {"FingerPrintSHA1", &ICertificate::get_FingerPrintSHA1, sha1.substr(sha1.find('=') + 1)},
        {"FingerPrintMD5", &ICertificate::get_FingerPrintMD5, md5.substr(md5.find('=') + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR b = nullptr;
        EXPECT_EQ(Text((cert_->*c.getter)(&b), &b), c.expected);
    }
    LONG bits = 0, version = 0;
    EXPECT_EQ(cert_->get_BitCount(&bits), S_OK);
    EXPECT_EQ(bits, 2048);
    EXPECT_EQ(cert_->get_Version(&version), S_OK);
    EXPECT_EQ(version, 3);
    DATE from = 0, to = 0;
    EXPECT_EQ(cert_->get_ValidFrom(&from), S_OK);
    EXPECT_EQ(cert_->get_ValidTo(&to), S_OK);
    EXPECT_NEAR(to - from, 30.0, 1.0 / 86400);
    BSTR text = nullptr;
    EXPECT_NE(Text(cert_->get_Text(&text), &text).find("Certificate:"), std::string::npos);
}

TEST_F(CertificateFiles, MembersNoOneCallsAreNotImplemented) {
    EXPECT_EQ(cert_->Show(), E_NOTIMPL);
    EXPECT_EQ(cert_->AboutBox(), E_NOTIMPL);
    CBstrAnsi name(u"x");
    VARIANT none;
    none.vt = VT_ERROR;
    none.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(cert_->Save(name.Get(), none), E_NOTIMPL);
    EXPECT_EQ(cert_->GenerateKey(none), E_NOTIMPL);
    // Nothing loaded: the getters fail rather than answer with empty values.
    BSTR b = nullptr;
    EXPECT_TRUE(FAILED(cert_->get_Data(&b)));
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(FAILED(cert_->get_CommonName(&b)));
    EXPECT_FALSE(HasKey());
}

// The same members through IDispatch, by name, as a script host calls them.
TEST_F(CertificateFiles, DispatchByName) {
    VARIANT args[2];
    CBstrAnsi file;
    file.AssignUtf8Str(Path("bundle.p12").c_str());
    CBstrAnsi password(u"p12pass");
    args[0].vt = VT_BSTR;
    args[0].bstrVal = file.Get();
    args[1].vt = VT_BSTR;
    args[1].bstrVal = password.Get();
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(DispCallByName(cert_, u"load", DISPATCH_METHOD, args, 2, &result), S_OK);
    EXPECT_EQ(DispCallByName(cert_, u"CommonName", DISPATCH_PROPERTYGET, nullptr, 0, &result),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"test.example");
    VariantClear(&result);
    EXPECT_EQ(DispCallByName(cert_, u"HasPrivateKey", DISPATCH_PROPERTYGET, nullptr, 0, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

// A server certificate arrives as a certificate context in a VT_I8, freed right after.
TEST_F(CertificateFiles, TakesACertificateContext) {
    std::ifstream file(Path("cert.der"), std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    PCCERT_CONTEXT context = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()));
    ASSERT_NE(context, nullptr);
    VARIANT handle;
    handle.vt = VT_I8;
    handle.llVal = LONGLONG(reinterpret_cast<ULONG_PTR>(context));
    EXPECT_EQ(cert_->put_VarHandle(handle), S_OK);
    CertFreeCertificateContext(context);
    BSTR b = nullptr;
    EXPECT_EQ(Text(cert_->get_CommonName(&b), &b), "test.example");
    EXPECT_FALSE(HasKey());

    VARIANT wrong;
    wrong.vt = VT_I4;
    wrong.lVal = 5;
    EXPECT_EQ(cert_->put_VarHandle(wrong), E_INVALIDARG);
    VARIANT null;
    null.vt = VT_I8;
    null.llVal = 0;
    EXPECT_EQ(cert_->put_VarHandle(null), E_INVALIDARG);
}
