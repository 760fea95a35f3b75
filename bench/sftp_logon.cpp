// Logs on to one local sshd over SFTP again and again: Connect up to Connected (key exchange
// ecdh-sha2-nistp256, the ecdsa host key, aes128-ctr with hmac-sha2-256, an RSA client key
// signing with ssh-rsa), then Disconnect; once through the component and once through
// OpenSSH's `sftp -b` forced to the same algorithms. Prints the median time per logon of each,
// their ratio and the component's CPU time per logon. Needs root (the harness's test user).
//
//   bench_sftp_logon [--cycles N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "component/ClassFactory.h"
#include "component/CzevFtpKyrCom.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"
#include "platform/codepage.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zev::bench::AdvisedComponent;
using zev::bench::Median;
using zev::bench::Variant;
using zev::harness::RunCommand;

constexpr char kUser[] = "peertest";
constexpr char kKex[] = "ecdh-sha2-nistp256";
constexpr char kHostKey[] = "ecdsa-sha2-nistp256";

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The component's logons; their wall times, and the CPU time of all of them in cpuSeconds.
std::vector<double> RunComponent(const zev::harness::Sshd& server, const fs::path& key, int cycles,
                                 double& cpuSeconds) {
    zev::bench::HostKeyAcceptingSink sink;
    AdvisedComponent component(&sink);
    IzevFtpKyrCom* ftp = component.ftp;

    ICertificate* certificate = nullptr;
    if (FAILED(CoCreateInstance(CertificateClassId, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate,
                                reinterpret_cast<void**>(&certificate))))
        throw std::runtime_error("cannot create a Certificate object");
    Variant noPassword(std::string(""));
    if (FAILED(certificate->LoadKey(CComBSTR(Utf8ToUtf16(key.string())), noPassword.v)))
        throw std::runtime_error("the client key does not load");
    ftp->putref_Certificate(certificate);
    certificate->Release();

    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Protocol(SFTP);
    ftp->put_Authentication(authCertificate);
    ftp->put_Login(CComBSTR(Utf8ToUtf16(kUser)));
    ftp->put_Compression(0);  // as sftp without -C
    ftp->put_EncryptionList(CComBSTR(u"aes128-ctr"));
    ftp->put_HMacList(CComBSTR(u"hmac-sha2-256"));
    std::vector<double> times;
    const double cpuStart = CpuSeconds();
    for (int i = 0; i < cycles; ++i) {
        const auto start = Clock::now();
        if (FAILED(ftp->Connect(Variant(server.host()).v, Variant(LONG(server.port())).v,
                                Variant(LONG(SFTP)).v))) {
            LONG code = 0;
            ftp->get_LastError(&code);
            throw std::runtime_error("component logon failed: " + std::to_string(code));
        }
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ftp->Disconnect(Variant(LONG(0)).v);
    }
    cpuSeconds = CpuSeconds() - cpuStart;
    return times;
}

// OpenSSH's sftp through the same logon: connect, authenticate, start SFTP, quit. It prints
// nothing, so the time it takes to exit is part of each figure.
std::vector<double> RunOpenSsh(const zev::harness::Sshd& server, const fs::path& key,
                               const fs::path& batch, int cycles) {
    const std::vector<std::string> argv = zev::bench::SftpBatchCommand(
        batch.string(), server.port(), key.string(),
        {"-o", std::string("KexAlgorithms=") + kKex, "-o",
         std::string("HostKeyAlgorithms=") + kHostKey, "-o", "PubkeyAcceptedAlgorithms=ssh-rsa"},
        std::string(kUser) + "@" + server.host());
    std::vector<double> times;
    for (int i = 0; i < cycles; ++i) {
        const auto start = Clock::now();
        auto r = RunCommand(argv);
        if (r.exit_code != 0) throw std::runtime_error("sftp failed: " + r.err);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::max(1, std::atoi(argv[++i]));
    try {
        CoInitialize(nullptr);
        IUnknown* factory = nullptr;
        CClassFactory::Create(&CCertificate::CreateInstance, IID_IUnknown,
                              reinterpret_cast<void**>(&factory));
        DWORD registration = 0;
        CoRegisterClassObject(CertificateClassId, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &registration);
        factory->Release();

        zev::harness::TempDir folder("zev-bench-sftp");
        const fs::path key = folder.path() / "id_rsa";
        auto made = RunCommand(
            {"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", "rsa", "-N", "", "-f", key.string()});
        if (made.exit_code != 0) throw std::runtime_error("ssh-keygen: " + made.err);
        const fs::path authorized = folder.path() / "authorized_keys";
        zev::harness::WriteFile(authorized, zev::harness::ReadFile(key.string() + ".pub"));
        fs::permissions(folder.path(), fs::perms(0755));
        fs::permissions(authorized, fs::perms(0644));
        const fs::path batch = folder.Write("batch", "bye\n");

        zev::harness::SshdOptions options;
        options.host_keys = {"ecdsa256"};
        options.extra_config = {"AuthorizedKeysFile " + authorized.string(),
                                "PubkeyAcceptedAlgorithms +ssh-rsa",
                                std::string("KexAlgorithms ") + kKex,
                                std::string("HostKeyAlgorithms ") + kHostKey,
                                "MaxStartups 100",
                                "PasswordAuthentication no"};
        zev::harness::Sshd server(options);

        double cpu = 0;
        const auto component = RunComponent(server, key, cycles, cpu);
        const auto openssh = RunOpenSsh(server, key, batch, cycles);
        const double ours = Median(component), theirs = Median(openssh);
        std::printf("SFTP logon and disconnect, %d cycles against one local sshd\n", cycles);
        std::printf("  component      median %.2f ms per logon\n", ours * 1e3);
        std::printf("  OpenSSH sftp   median %.2f ms per logon\n", theirs * 1e3);
        std::printf("  ratio component / sftp: %.2f\n", ours / theirs);
        std::printf("  component CPU time: %.2f ms per logon\n", cpu / cycles * 1e3);
        CoRevokeClassObject(registration);
        CoUninitialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sftp_logon: %s\n", e.what());
        return 1;
    }
    return 0;
}
