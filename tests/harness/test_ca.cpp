/*
 * Makes a certificate authority and its certificates by running openssl in a temporary directory.
 * The getters for certificates take the mutex, create their item if it isn't there yet and return
 * a reference into the single instance, so it stays valid until exit. Signed certificates call for
 * the authority themselves, so the getters can be used in any order.
 */
#include "tests/harness/test_ca.h"

#include <stdexcept>
#include <vector>

#include "tests/harness/process.h"

namespace zev::harness {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

void Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), kOpenssl);
    auto result = RunCommand(args);
    // With the program path inserted at the front, args[1] is the subcommand, so a failure reads
    // "openssl req failed: ...". The caller must therefore pass at least one argument.
    if (result.exit_code != 0)
        throw std::runtime_error("openssl " + args[1] + " failed: " + result.err);
}

}  // namespace

TestCa& TestCa::Get() {
    // Destroyed at exit, which removes the directory.
    static TestCa ca;
    return ca;
}

// Callers hold mutex_ already. A non-empty ca_cert_ means the authority exists.
void TestCa::MakeCa() {
    if (!ca_cert_.empty()) return;
    auto cert = dir_.path() / "ca.pem", key = dir_.path() / "ca.key";
    // An EC key keeps the CA quick to make; what it signs keeps RSA keys like most servers.
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", key, "-out", cert, "-days", "3650", "-subj", "/CN=zev test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    // The paths are stored only once openssl has succeeded. After a failure they stay empty and
    // the next call tries again.
    ca_cert_ = cert;
    ca_key_ = key;
}

// Each output file is named after `name`, so two certificates with the same name would overwrite
// each other. The caller must hold mutex_.
CertFiles TestCa::Make(const std::string& name, const std::string& subject, const std::string& san,
                       const std::string& usage, bool self_signed) {
    CertFiles files;
    files.cert = dir_.path() / (name + ".pem");
    files.key = dir_.path() / (name + ".key");
    files.combined = dir_.path() / (name + "-combined.pem");
    files.p12 = dir_.path() / (name + ".p12");
    files.p12_password = "P12-Pass-1";
    // With -x509, req issues a certificate directly instead of a signing request. Unless an
    // authority is named further down, it is signed with its own new key.
    std::vector<std::string> req = {"req",
                                    "-x509",
                                    "-newkey",
                                    "rsa:2048",
                                    "-nodes",
                                    "-keyout",
                                    files.key,
                                    "-out",
                                    files.cert,
                                    "-days",
                                    "825",
                                    "-subj",
                                    subject,
                                    "-addext",
                                    usage,
                                    "-addext",
                                    "basicConstraints=critical,CA:FALSE"};
    // A certificate without alternative names leaves the option out, because openssl rejects an
    // extension with no value.
    if (!san.empty()) req.insert(req.end(), {"-addext", "subjectAltName=" + san});
    if (!self_signed) {
        // The authority must exist before its two paths are put into the arguments.
        MakeCa();
        req.insert(req.end(), {"-CA", ca_cert_, "-CAkey", ca_key_});
    }
    Openssl(req);
    WriteFile(files.combined, ReadFile(files.cert) + ReadFile(files.key));
    std::vector<std::string> p12 = {"pkcs12", "-export", "-in",      files.cert,
                                    "-inkey", files.key, "-out",     files.p12,
                                    "-name",  name,      "-passout", "pass:" + files.p12_password};
    // Packs the authority's certificate in too, so whoever imports the file gets the chain. A
    // self-signed certificate has no issuer to add.
    if (!self_signed) p12.insert(p12.end(), {"-certfile", ca_cert_});
    Openssl(p12);
    return files;
}

const std::filesystem::path& TestCa::ca_cert() {
    std::lock_guard lock(mutex_);
    MakeCa();
    return ca_cert_;
}

const CertFiles& TestCa::server() {
    std::lock_guard lock(mutex_);
    // If Make throws, the optional stays unset and the next call starts over. The other
    // certificate getters work the same way.
    if (!server_)
        server_ = Make("server", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost",
                       "extendedKeyUsage=serverAuth", false);
    return *server_;
}

const CertFiles& TestCa::wrong_name() {
    std::lock_guard lock(mutex_);
    // The test authority signs this one as well, so its chain verifies and only the host name
    // check can fail. The .invalid domain is reserved and belongs to no real host.
    if (!wrong_name_)
        wrong_name_ = Make("wrong-name", "/CN=wrong-name.invalid", "DNS:wrong-name.invalid",
                           "extendedKeyUsage=serverAuth", false);
    return *wrong_name_;
}

const CertFiles& TestCa::self_signed() {
    std::lock_guard lock(mutex_);
    // The names match those of the normal server certificate, which leaves the unknown issuer as
    // the one reason to reject it.
    if (!self_signed_)
        self_signed_ = Make("self-signed", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost",
                            "extendedKeyUsage=serverAuth", true);
    return *self_signed_;
}

const CertFiles& TestCa::client() {
    std::lock_guard lock(mutex_);
    // The usage is clientAuth, so a peer that checks key usage won't accept this certificate for a
    // server.
    if (!client_)
        client_ = Make("client", "/CN=peertest", "", "extendedKeyUsage=clientAuth", false);
    return *client_;
}

// Takes no lock itself, as the getter it picks does so. With no default case, compilers can warn
// when a new enumerator isn't handled.
const CertFiles& TestCa::For(ServerCert which) {
    switch (which) {
        case ServerCert::WrongName:
            return wrong_name();
        case ServerCert::SelfSigned:
            return self_signed();
        case ServerCert::Trusted:
            break;
    }
    return server();
}

}  // namespace zev::harness
