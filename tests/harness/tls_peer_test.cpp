// openssl s_client completes handshakes with the TLS peer exactly as it was set up, and the
// test CA's certificates verify (or fail to) as their names say.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/harness/harness.h"

namespace zev::harness {
namespace {

// The server's options and the client's arguments are set separately, so a case can make the two
// sides disagree on purpose.
struct HandshakeCase {
    const char* name;
    TlsPeerOptions server;
    std::vector<std::string> client_args;
    bool succeeds;
    std::string expect;  // in s_client's report
};

void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameters that are left out stay empty, and TlsPeer then passes no flag for them.
TlsPeerOptions Protocol(std::string protocol, std::string cipher = {},
                        std::string ciphersuites = {}) {
    TlsPeerOptions o;
    o.protocol = std::move(protocol);
    o.cipher = std::move(cipher);
    o.ciphersuites = std::move(ciphersuites);
    return o;
}

TlsPeerOptions WithCert(ServerCert cert) {
    TlsPeerOptions o;
    o.cert = cert;
    return o;
}

TlsPeerOptions DemandClientCert() {
    TlsPeerOptions o;
    o.demand_client_cert = true;
    return o;
}

// The mismatch cases give the two sides nothing in common: one pairs a TLS 1.3 server with a TLS
// 1.2 client, the other AES256 with AES128. TLS 1.0 needs security level 0 on both ends, since
// current OpenSSL refuses it at the default level. "client-cert" is a marker for the test body,
// not an openssl flag.
const HandshakeCase kHandshakes[] = {
    {"Default", {}, {}, true, "Verify return code: 0 (ok)"},
    {"Tls12Cipher",
     Protocol("tls1_2", "ECDHE-RSA-AES128-GCM-SHA256"),
     {},
     true,
     "TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
    {"Tls13Suite",
     Protocol("tls1_3", {}, "TLS_CHACHA20_POLY1305_SHA256"),
     {},
     true,
     "TLSv1.3, Cipher is TLS_CHACHA20_POLY1305_SHA256"},
    {"LegacyTls10",
     Protocol("tls1", "DEFAULT:@SECLEVEL=0"),
     {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"},
     true,
     "Protocol  : TLSv1\n"},
    {"ProtocolMismatch", Protocol("tls1_3"), {"-tls1_2"}, false, ""},
    {"CipherMismatch",
     Protocol("tls1_2", "ECDHE-RSA-AES256-GCM-SHA384"),
     {"-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
     false,
     ""},
    {"WrongName", WithCert(ServerCert::WrongName), {}, false, "hostname mismatch"},
    {"SelfSigned", WithCert(ServerCert::SelfSigned), {}, false, "self-signed certificate"},
    {"ClientCertMissing", DemandClientCert(), {}, false, ""},
    {"ClientCertGiven", DemandClientCert(), {"client-cert"}, true, "Verify return code: 0 (ok)"},
};

class TlsPeerTest : public testing::TestWithParam<HandshakeCase> {};

TEST_P(TlsPeerTest, HandshakeFollowsTheSettings) {
    const auto& c = GetParam();
    TlsPeer peer(c.server);
    auto& ca = TestCa::Get();
    // By default s_client carries on after a failed verification, so -verify_return_error is what
    // makes a bad certificate fail the run. It connects by address but checks the name localhost,
    // which the normal certificate also covers.
    std::vector<std::string> argv = {"/usr/bin/openssl",
                                     "s_client",
                                     "-connect",
                                     "127.0.0.1:" + std::to_string(peer.port()),
                                     "-CAfile",
                                     ca.ca_cert().string(),
                                     "-verify_return_error",
                                     "-verify_hostname",
                                     "localhost"};
    for (const auto& arg : c.client_args) {
        // The marker is swapped for real paths here because the certificate is made on first use,
        // while the table is built before any test runs.
        if (arg == "client-cert") {
            argv.insert(argv.end(), {"-cert", ca.client().cert, "-key", ca.client().key});
        } else {
            argv.push_back(arg);
        }
    }
    // The peer reverses each line, so "olleh" coming back proves that data crossed the connection
    // both ways, not just that the handshake finished.
    auto result = RunCommand(argv, "hello\n", 30s, "olleh");
    // Errors and the session report can land on different streams, so the expected text is looked
    // for in both.
    auto report = result.out + result.err;
    if (c.succeeds) {
        EXPECT_EQ(result.exit_code, 0) << report << peer.Logs();
        EXPECT_NE(result.out.find("olleh"), std::string::npos) << report;
    } else {
        EXPECT_NE(result.exit_code, 0) << report;
        // Under TLS 1.3 a client can consider the handshake complete before the server turns down
        // its missing certificate. Looking for the echo shows that no data got through even then.
        EXPECT_EQ(result.out.find("olleh"), std::string::npos) << report;
    }
    EXPECT_NE(report.find(c.expect), std::string::npos) << report;
}

// The case's name becomes the last part of the test's name, so it must be unique in the table and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Handshakes, TlsPeerTest, testing::ValuesIn(kHandshakes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestCaTest, ClientPkcs12HoldsKeyAndChain) {
    const auto& client = TestCa::Get().client();
    // Opening the file also proves that the password is right. With -nodes the key is printed
    // unencrypted, so its header can be searched for.
    auto result = RunCommand({"/usr/bin/openssl", "pkcs12", "-in", client.p12, "-passin",
                              "pass:" + client.p12_password, "-nodes"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The spaces around the equals sign follow the way openssl prints names, so the test depends
    // on that format.
    EXPECT_NE(result.out.find("subject=CN = peertest"), std::string::npos) << result.out;
    // The authority's certificate is there because Make adds it to the files of signed
    // certificates.
    EXPECT_NE(result.out.find("subject=CN = zev test CA"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace zev::harness
