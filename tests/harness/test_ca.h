#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "tests/harness/temp_dir.h"

namespace zev::harness {

// One certificate with its key, in the forms servers and clients ask for.
struct CertFiles {
    std::filesystem::path cert;      // PEM certificate
    std::filesystem::path key;       // PEM private key, unencrypted
    std::filesystem::path combined;  // certificate then key, one file (pure-ftpd, curl)
    std::filesystem::path p12;       // PKCS#12 with the key, the certificate and the CA
    std::string p12_password;
};

// Which certificate a TLS server presents.
enum class ServerCert {
    Trusted,     // signed by the test CA for 127.0.0.1 and localhost
    WrongName,   // signed by the test CA, but for another host name
    SelfSigned,  // for 127.0.0.1 and localhost, signed by nobody
};

// A small certificate authority made at test time, once per test process, in its own temp
// dir. Each certificate is made on first use, so a test pays only for what it takes.
class TestCa {
  public:
    static TestCa& Get();

    const std::filesystem::path& ca_cert();  // PEM, what a verifying client trusts
    const CertFiles& server();               // CN and SAN 127.0.0.1, localhost
    const CertFiles& wrong_name();           // CN and SAN wrong-name.invalid
    const CertFiles& self_signed();          // 127.0.0.1, localhost, not issued by the CA
    const CertFiles& client();               // client-auth certificate for the test user
    const CertFiles& For(ServerCert which);

  private:
    TestCa() : dir_("zev-ca") {}
    void MakeCa();
    CertFiles Make(const std::string& name, const std::string& subject, const std::string& san,
                   const std::string& usage, bool self_signed);

    std::recursive_mutex mutex_;
    TempDir dir_;
    std::filesystem::path ca_cert_, ca_key_;
    std::optional<CertFiles> server_, wrong_name_, self_signed_, client_;
};

}  // namespace zev::harness
