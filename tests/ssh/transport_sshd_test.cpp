// The transport against OpenSSH's sshd and dropbear: every key exchange, host-key, cipher, MAC
// and compression name we offer, each against a server that offers only that name, up to the
// accepted "ssh-userauth" request; and the host-key text in every form.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/harness/harness.h"
#include "transport_client.h"

namespace {

using zev::harness::Dropbear;
using zev::harness::Sshd;
using zev::harness::SshdOptions;

struct OneName {
    const char* keyword;  // sshd_config keyword that narrows the server to the name
    const char* name;
    const char* hostKey;  // the host key kind the server needs for it
};

const OneName kOneNames[] = {
    {"KexAlgorithms", "ecdh-sha2-nistp256", "ecdsa256"},
    {"KexAlgorithms", "ecdh-sha2-nistp384", "ecdsa256"},
    {"KexAlgorithms", "ecdh-sha2-nistp521", "ecdsa256"},
    {"KexAlgorithms", "diffie-hellman-group-exchange-sha256", "ecdsa256"},
    {"KexAlgorithms", "diffie-hellman-group-exchange-sha1", "ecdsa256"},
    {"KexAlgorithms", "diffie-hellman-group14-sha1", "ecdsa256"},
    {"KexAlgorithms", "diffie-hellman-group1-sha1", "ecdsa256"},
    {"HostKeyAlgorithms", "ssh-rsa", "rsa"},
    {"HostKeyAlgorithms", "ssh-dss", "dsa"},
    {"HostKeyAlgorithms", "ecdsa-sha2-nistp256", "ecdsa256"},
    {"HostKeyAlgorithms", "ecdsa-sha2-nistp384", "ecdsa384"},
    {"HostKeyAlgorithms", "ecdsa-sha2-nistp521", "ecdsa521"},
    {"Ciphers", "aes128-ctr", "ecdsa256"},
    {"Ciphers", "aes192-ctr", "ecdsa256"},
    {"Ciphers", "aes256-ctr", "ecdsa256"},
    {"Ciphers", "aes128-cbc", "ecdsa256"},
    {"Ciphers", "aes192-cbc", "ecdsa256"},
    {"Ciphers", "aes256-cbc", "ecdsa256"},
    {"Ciphers", "3des-cbc", "ecdsa256"},
    {"MACs", "hmac-sha2-256", "ecdsa256"},
    {"MACs", "hmac-sha2-512", "ecdsa256"},
    {"MACs", "hmac-sha1", "ecdsa256"},
    {"MACs", "hmac-sha1-96", "ecdsa256"},
    {"MACs", "hmac-md5", "ecdsa256"},
    // sshd offers only the delayed method, which starts after user authentication.
    {"Compression", "yes", "ecdsa256"},
    {"Compression", "no", "ecdsa256"},
};

TEST(TransportAgainstSshd, EachOfferedNameAloneCarriesTheExchange) {
    for (const OneName& c : kOneNames) {
        SCOPED_TRACE(std::string(c.keyword) + " " + c.name);
        SshdOptions options;
        options.legacy = true;
        options.host_keys = {c.hostKey};
        options.extra_config = {std::string(c.keyword) + " " + c.name};
        Sshd server(options);
        TransportClient client;
        client.settings.compression = std::string(c.keyword) == "Compression" ? 6 : 0;
        ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
        EXPECT_EQ(client.handedUp, std::vector<int>{SSH_MSG_SERVICE_ACCEPT});
        EXPECT_EQ(client.cryptoInformationEvents, 1);
        EXPECT_EQ(client.transport.SessionId().size(),
                  std::string(c.name).find("sha1") != std::string::npos &&
                          std::string(c.keyword) == "KexAlgorithms"
                      ? 20u
                  : std::string(c.name) == "ecdh-sha2-nistp384" ? 48u
                  : std::string(c.name) == "ecdh-sha2-nistp521" ? 64u
                                                                : 32u);
        const std::string log = server.Logs();
        if (std::string(c.keyword) == "Ciphers") {
            EXPECT_EQ(client.cryptoInformation[2], c.name);
            EXPECT_EQ(client.cryptoInformation[3], c.name);
        }
        if (std::string(c.keyword) == "HostKeyAlgorithms") {
            EXPECT_EQ(client.settings.hostKeyName, c.name);
        }
        if (std::string(c.keyword) == "Compression") {
            EXPECT_EQ(client.settings.compression, std::string(c.name) == "yes" ? 6 : 0);
        }
        // sshd names what it agreed on in its debug log.
        if (std::string(c.keyword) != "Compression") {
            EXPECT_NE(log.find(c.name), std::string::npos) << log;
        }
    }
}

TEST(TransportAgainstSshd, OurOrderDecidesAmongNamesBothHave) {
    struct Case {
        const char* serverLine;
        std::string ciphers;  // empty: our default list
        const char* agreed;   // as sshd logs it
    } cases[] = {
        {"KexAlgorithms diffie-hellman-group1-sha1,diffie-hellman-group14-sha1", "",
         "kex: algorithm: diffie-hellman-group14-sha1"},
        {"Ciphers aes128-cbc,aes128-ctr", "", "cipher: aes128-ctr"},
        {"Ciphers aes256-cbc,aes256-ctr", "aes256-cbc,aes256-ctr", "cipher: aes256-cbc"},
        {"Ciphers aes128-ctr", "aes256-ctr,aes128-ctr", "cipher: aes128-ctr"},
        {"HostKeyAlgorithms ecdsa-sha2-nistp256,ssh-rsa", "", "host key algorithm: ssh-rsa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverLine);
        SshdOptions options;
        options.legacy = true;
        options.host_keys = {"rsa", "ecdsa256"};
        options.extra_config = {c.serverLine};
        Sshd server(options);
        TransportClient client;
        if (!c.ciphers.empty()) client.settings.encryptionList = c.ciphers;
        ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
        EXPECT_NE(server.Logs().find(c.agreed), std::string::npos) << server.Logs();
    }
}

TEST(TransportAgainstSshd, DefaultServerAndOurDefaultLists) {
    Sshd server;
    TransportClient client;
    ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
    // Against a stock server: P-256 ECDH, its P-256 ECDSA key, the first CTR cipher.
    EXPECT_EQ(client.settings.hostKeyName, "ecdsa-sha2-nistp256");
    EXPECT_EQ(client.cryptoInformation[0], "SSH2");
    EXPECT_EQ(client.cryptoInformation[1].rfind("SSH-2.0-OpenSSH_", 0), 0u);
    EXPECT_EQ(client.cryptoInformation[2], "aes128-ctr");
    EXPECT_EQ(client.cryptoInformation[4], "ecdsa-sha2-nistp256");
    EXPECT_EQ(client.settings.remoteName, client.cryptoInformation[1]);
}

// The expected text of each form, computed here from the blob the server's key file holds.
std::u16string Expected(int alg, const std::string& blob) {
    auto hex = [](const unsigned char* p, size_t n) {
        std::u16string s;
        char pair[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(pair, sizeof pair, i ? ":%02x" : "%02x", p[i]);
            s.append(pair, pair + std::strlen(pair));
        }
        return s;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    auto digest = [&](const EVP_MD* md) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes, blob.size(), out, &n, md, nullptr);
        return hex(out, n);
    };
    switch (alg) {
        case 0: {
            std::u16string s = u"RAW ";
            for (unsigned char b : blob) s += static_cast<char16_t>(b);
            return s;
        }
        case 1:
            return u"HEX " + hex(bytes, blob.size());
        case 2:
            return u"MD5 " + digest(EVP_md5());
        case 3:
            return u"SHA1 " + digest(EVP_sha1());
        case 5:
            return u"SHA512 " + digest(EVP_sha512());
        default:
            return u"SHA256 " + digest(EVP_sha256());
    }
}

TEST(TransportAgainstSshd, HostKeyTextInEveryFormMatchesTheKeyFile) {
    SshdOptions options;
    options.legacy = true;
    options.host_keys = {"rsa"};
    Sshd server(options);
    const std::string blob = server.HostKeyBlob("rsa");
    // 6 and 7 lie outside the forms: the SHA256 form is shown all the same.
    for (int alg : {0, 1, 2, 3, 4, 5, 6, 7, -1}) {
        SCOPED_TRACE(alg);
        TransportClient client;
        client.settings.fingerprintAlg = alg;
        ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
        ASSERT_EQ(client.fingerprints.size(), 1u);
        EXPECT_EQ(client.fingerprints[0].text, Expected(alg, blob));
        EXPECT_FALSE(client.fingerprints[0].presetAccept);
    }
}

TEST(TransportAgainstSshd, RefusingTheHostKeyOrTheSummaryEndsWith30013) {
    Sshd server;
    {
        TransportClient client;
        client.decideHostKey = [](size_t) { return false; };
        EXPECT_EQ(client.Run(server.port()), kSshErrorRejected);
        EXPECT_EQ(client.failures, 1);
        EXPECT_EQ(client.cryptoInformationEvents, 0);
    }
    {
        TransportClient client;
        client.acceptCryptoInformation = false;
        EXPECT_EQ(client.Run(server.port()), kSshErrorRejected);
        EXPECT_EQ(client.handedUp.size(), 0u);
    }
}

TEST(TransportAgainstSshd, NothingInCommonIs30042) {
    struct Case {
        const char* line;
        std::string ciphers{};
        std::string macs{};
    } cases[] = {
        {"KexAlgorithms curve25519-sha256", ""},
        {"HostKeyAlgorithms ssh-ed25519", ""},
        {"Ciphers aes128-gcm@openssh.com", ""},
        {"MACs hmac-sha2-256-etm@openssh.com", ""},
        // Whole names only: neither "aes1" nor "aes128-ctr" is a part of "aes128-ctr-x".
        {"Ciphers aes256-ctr", "aes1,aes128-ctr"},
        {"MACs hmac-sha1-96", "", "hmac-sha1"},
        // The first name both have decides, even one we cannot run.
        {"Ciphers chacha20-poly1305@openssh.com,aes128-ctr",
         "chacha20-poly1305@openssh.com,aes128-ctr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SshdOptions options;
        options.host_keys = {"ecdsa256", "ed25519"};
        options.extra_config = {c.line};
        Sshd server(options);
        TransportClient client;
        if (!c.ciphers.empty()) client.settings.encryptionList = c.ciphers;
        if (!c.macs.empty()) client.settings.hmacList = c.macs;
        EXPECT_EQ(client.Run(server.port()), kSshErrorNoAlgorithm);
    }
}

TEST(TransportAgainstSshd, FipsModeRefusesMd5AndNone) {
    SshdOptions options;
    options.legacy = true;
    options.host_keys = {"ecdsa256"};
    options.extra_config = {"MACs hmac-md5"};
    Sshd server(options);
    const LONG saved = FipsModeActive;
    FipsModeActive = 1;
    TransportClient client;
    const int code = client.Run(server.port());
    FipsModeActive = saved;
    EXPECT_EQ(code, kSshErrorNoAlgorithm);
}

TEST(TransportAgainstSshd, LargestKeyNeedStillFitsTheFixedGroupOne) {
    // hmac-sha2-512 needs 64 key bytes, so the private exponent takes all 1024 bits of group 1.
    SshdOptions options;
    options.legacy = true;
    options.host_keys = {"ecdsa256"};
    options.extra_config = {"KexAlgorithms diffie-hellman-group1-sha1", "MACs hmac-sha2-512"};
    Sshd server(options);
    TransportClient client;
    ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
    EXPECT_EQ(client.transport.KeyNeed(), 64);
}

// Dropbear offers "ssh-rsa" whatever host keys it was given (and then fails an assertion when
// it has no RSA key), so the RSA key is the one it is tested with.
TEST(TransportAgainstDropbear, SecondImplementationCarriesTheExchange) {
    Dropbear server({"rsa", "ecdsa256"});
    TransportClient client;
    client.settings.compression = 6;
    ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
    EXPECT_EQ(client.settings.hostKeyName, "ssh-rsa");
    EXPECT_EQ(client.cryptoInformation[1].rfind("SSH-2.0-dropbear", 0), 0u);
    EXPECT_EQ(client.cryptoInformation[2], "aes128-ctr");
    EXPECT_EQ(client.fingerprints[0].text, Expected(4, server.HostKeyBlob("rsa")));
    // Its delayed zlib keeps the level for after authentication.
    EXPECT_EQ(client.settings.compression, 6);
}

}  // namespace
