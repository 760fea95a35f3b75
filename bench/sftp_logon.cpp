// Logs on to one local sshd over SFTP, a whole process per logon on both sides: Connect up to
// Connected (key exchange ecdh-sha2-nistp256, the ecdsa host key, aes128-ctr with
// hmac-sha2-256, an RSA client key signing with ssh-rsa), then Disconnect and exit; once by
// this program started again as a one-logon client of the component, once by OpenSSH's
// `sftp -b` forced to the same algorithms, in interleaved rounds. Prints the median time per
// logon of each, the median of the per-round ratios component / sftp with their range, and
// the component's logon call and CPU time. Needs root (the harness's test user).
//
//   bench_sftp_logon [--cycles N]      (N rounds of one logon each)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchCertificate.h"
#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "platform/codepage.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zev::bench;
using zev::harness::RunCommand;

constexpr char kUser[] = "peertest";
constexpr char kKex[] = "ecdh-sha2-nistp256";
constexpr char kHostKey[] = "ecdsa-sha2-nistp256";
constexpr char kComponentSide[] = "--component-logon";

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The component's side, in a process of its own: one logon and Disconnect. Prints the seconds
// the Connect call took and the CPU time of the whole process.
int LogOnOnce(const std::string& host, long port, const std::string& key) {
    CoInitialize(nullptr);
    double logonSeconds = 0;
    LONG failed = 0;
    {
        RegisteredCertificateClass certificates;
        HostKeyAcceptingSink sink;
        AdvisedComponent component(&sink);
        IzevFtpKyrCom* ftp = component.ftp;
        UseClientKey(ftp, key);
        ftp->put_Blocking(VARIANT_TRUE);
        ftp->put_Protocol(SFTP);
        ftp->put_Authentication(authCertificate);
        ftp->put_Login(CComBSTR(Utf8ToUtf16(kUser)));
        ftp->put_Compression(0);  // as sftp without -C
        ftp->put_EncryptionList(CComBSTR(u"aes128-ctr"));
        ftp->put_HMacList(CComBSTR(u"hmac-sha2-256"));
        const auto start = Clock::now();
        if (FAILED(ftp->Connect(Variant(host).v, Variant(LONG(port)).v, Variant(LONG(SFTP)).v)))
            ftp->get_LastError(&failed);
        logonSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (failed == 0) ftp->Disconnect(Variant(LONG(0)).v);
    }
    CoUninitialize();
    if (failed != 0) throw std::runtime_error("component logon failed: " + std::to_string(failed));
    std::printf("logon_seconds %.6f cpu_seconds %.6f\n", logonSeconds, CpuSeconds());
    return 0;
}

struct ComponentRun {
    double seconds = 0;       // the whole process, as the caller waits for it
    double logonSeconds = 0;  // the Connect call alone
    double cpuSeconds = 0;    // the process, user and system
};

ComponentRun RunComponent(const fs::path& self, const zev::harness::Sshd& server,
                          const fs::path& key) {
    ComponentRun run;
    const auto start = Clock::now();
    const auto r = RunCommand({self.string(), kComponentSide, server.host(),
                               std::to_string(server.port()), key.string()});
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("component side failed: " + r.err + r.out);
    const size_t at = r.out.find("logon_seconds ");
    if (at == std::string::npos ||
        std::sscanf(r.out.c_str() + at, "logon_seconds %lf cpu_seconds %lf", &run.logonSeconds,
                    &run.cpuSeconds) != 2)
        throw std::runtime_error("component side printed: " + r.out);
    return run;
}

// OpenSSH's sftp through the same logon: connect, authenticate, start SFTP, quit. It prints
// nothing, so the time it takes to exit is part of each figure, as it is of the component's.
double RunOpenSsh(const zev::harness::Sshd& server, const fs::path& key, const fs::path& batch) {
    const std::vector<std::string> argv = SftpBatchCommand(
        batch.string(), server.port(), key.string(),
        {"-o", std::string("KexAlgorithms=") + kKex, "-o",
         std::string("HostKeyAlgorithms=") + kHostKey, "-o", "PubkeyAcceptedAlgorithms=ssh-rsa"},
        std::string(kUser) + "@" + server.host());
    const auto start = Clock::now();
    const auto r = RunCommand(argv);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("sftp failed: " + r.err);
    return seconds;
}

int RunBenchmark(const fs::path& self, int cycles) {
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

    // Seconds per logon of each side, one of each per round, who goes first turning.
    std::vector<double> component, openssh, logonCalls, cpu;
    for (int round = 0; round < cycles; ++round) {
        for (int k = 0; k < 2; ++k) {
            if (TurnOrder(round, k, 2) == 0) {
                const ComponentRun run = RunComponent(self, server, key);
                component.push_back(run.seconds);
                logonCalls.push_back(run.logonSeconds);
                cpu.push_back(run.cpuSeconds);
            } else {
                openssh.push_back(RunOpenSsh(server, key, batch));
            }
        }
    }
    const RoundRatios ratios(component, openssh);
    std::printf(
        "SFTP logon and disconnect, a whole process each, %d rounds against one local sshd\n",
        cycles);
    PrintRatioLegend(cycles);
    std::printf("  component      median %.2f ms per logon\n", Median(component) * 1e3);
    std::printf("  OpenSSH sftp   median %.2f ms per logon\n", Median(openssh) * 1e3);
    std::printf("  ratio of times component / sftp: %s%s\n", ratios.Text().c_str(),
                ratios.AtMost(1.0) ? "" : "  (slower than sftp)");
    std::printf("  component Connect call alone: median %.2f ms\n", Median(logonCalls) * 1e3);
    std::printf("  component process CPU time: median %.2f ms per logon\n", Median(cpu) * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::strcmp(argv[1], kComponentSide) == 0)
            return LogOnOnce(argv[2], std::atol(argv[3]), argv[4]);
        int cycles = 100;
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::max(1, std::atoi(argv[++i]));
        return RunBenchmark(fs::read_symlink("/proc/self/exe"), cycles);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sftp_logon: %s\n", e.what());
        return 1;
    }
}
