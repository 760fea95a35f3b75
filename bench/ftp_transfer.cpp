// Moves a 1 GiB file between tmpfs folders through one local vsftpd, over plain FTP and
// explicit FTPS (TLS 1.3), downloading and uploading, once through the component and once
// through curl, three rounds interleaved in one run. Prints the rates (MB = 10^6 bytes), their
// medians, the median of the per-round ratios component / curl with their range, and the
// component's peak resident memory.
// Needs root (the harness's test user and server) and a tmpfs at /dev/shm or $ZEV_BENCH_TMPFS.
//
//   bench_ftp_transfer [--rounds N] [--size-mib N] [--only component|curl] [--case NAME]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using Clock = std::chrono::steady_clock;
using namespace zev::bench;

// ---- the two clients ----------------------------------------------------------------------------

struct Case {
    const char* name;
    bool tls;
    bool upload;
};

// Holds the server by reference, so a Setup must not outlive the server that main creates.
struct Setup {
    const FtpServer& server;
    fs::path serverRoot;  // "/" on the wire
    // Lies directly in serverRoot, where the login lands, so its bare file name is enough as the
    // remote path.
    fs::path serverFile;  // the file to download
    fs::path localFile;   // the file to upload
    fs::path download;    // where downloads go
};

// Records the TLS version the component negotiated.
class CryptoSink final : public EventSink {
  public:
    std::string protocol;

  private:
    void OnEvent(DISPID id, DISPPARAMS& p) override {
        if (id == _IzevFtpKyrComEventsIds::CryptoInformation && p.cArgs == 6 &&
            p.rgvarg[5].vt == VT_BSTR)
            protocol = Utf16ToUtf8({p.rgvarg[5].bstrVal, SysStringLen(p.rgvarg[5].bstrVal)});
    }
};

// One whole session through the component: connect, log on, transfer, disconnect. Seconds.
double RunComponent(const Setup& s, const Case& c, long& peakKiB, std::string& tlsVersion) {
    CryptoSink sink;
    AdvisedComponent component(&sink);
    IzevFtpKyrCom* ftp = component.ftp;

    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Passive(VARIANT_TRUE);
    ftp->put_Login(CComBSTR(Utf8ToUtf16(s.server.user())));
    ftp->put_Password(CComBSTR(Utf8ToUtf16(s.server.password())));
    ftp->put_LocalCertBag(CComBSTR(Utf8ToUtf16(TestCa::Get().ca_cert().string())));
    const std::string remote = c.upload ? "up-component.bin" : s.serverFile.filename().string();

    ResetPeakMemory();
    const auto start = Clock::now();
    std::string failure;
    if (FAILED(ftp->Connect(Variant(s.server.host()).v, Variant(LONG(s.server.port())).v,
                            Variant(LONG(c.tls ? FTPSwithdata : FTP)).v))) {
        failure = ErrorOf(ftp, "connect");
    } else {
        const HRESULT hr = c.upload
                               ? ftp->PutFile(Variant(s.localFile.string()).v, Variant(remote).v)
                               : ftp->GetFile(Variant(s.download.string()).v, Variant(remote).v);
        if (FAILED(hr)) failure = ErrorOf(ftp, c.upload ? "put" : "get");
        ftp->Disconnect(Variant(LONG(1)).v);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peakKiB = std::max(peakKiB, PeakMemoryKiB());
    if (c.tls) tlsVersion = sink.protocol;
    if (!failure.empty())
        throw std::runtime_error("component " + std::string(c.name) + " " + failure);
    const fs::path& sent = c.upload ? s.localFile : s.serverFile;
    const fs::path got = c.upload ? s.serverRoot / remote : s.download;
    if (!SameBytes(sent, got))
        throw std::runtime_error("component " + std::string(c.name) + ": the copy differs");
    return seconds;
}

double RunCurl(const Setup& s, const Case& c) {
    // With -sS curl shows no progress but still prints errors, and those become the exception text
    // below.
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--fail", "--user",
                                     s.server.user() + ":" + s.server.password()};
    // The server offers TLS without demanding it, so curl must insist or it would transfer in
    // plain. The minimum and maximum together pin the version to TLS 1.3.
    if (c.tls)
        argv.insert(argv.end(), {"--ssl-reqd", "--tlsv1.3", "--tls-max", "1.3", "--cacert",
                                 TestCa::Get().ca_cert().string()});
    const std::string base = "ftp://" + s.server.host() + ":" + std::to_string(s.server.port());
    // Each client uploads under its own name, so a leftover from the other one can never pass the
    // comparison.
    const std::string remote = c.upload ? "up-curl.bin" : s.serverFile.filename().string();
    if (c.upload)
        argv.insert(argv.end(), {"-T", s.localFile.string(), base + "/" + remote});
    else
        argv.insert(argv.end(), {"-o", s.download.string(), base + "/" + remote});
    const auto start = Clock::now();
    const CommandResult r = RunCommand(argv, {}, std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("curl " + std::string(c.name) + ": " + r.err);
    const fs::path& sent = c.upload ? s.localFile : s.serverFile;
    const fs::path got = c.upload ? s.serverRoot / remote : s.download;
    if (!SameBytes(sent, got))
        throw std::runtime_error("curl " + std::string(c.name) + ": the copy differs");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    uint64_t sizeMiB = 1024;
    std::string only, onlyCase;  // one client or one case alone, for profiling
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--size-mib") == 0) sizeMiB = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--case") == 0) onlyCase = argv[i + 1];
    }
    try {
        CoInitialize(nullptr);
        TmpfsDir tmpfs;
        const fs::path serverRoot = tmpfs.path() / "server", local = tmpfs.path() / "local";
        fs::create_directory(serverRoot);
        fs::create_directory(local);
        GiveToTestUser(serverRoot);

        // One vsftpd for both: TLS offered, not required; its files in tmpfs.
        FtpServerOptions options;
        options.tls = FtpTls::Explicit;
        options.anonymous = false;
        options.extra_config = {"local_root=" + serverRoot.string(), "force_local_logins_ssl=NO",
                                "force_local_data_ssl=NO"};
        Vsftpd server(options);
        const uint64_t size = sizeMiB << 20;
        const fs::path serverFile = serverRoot / "big.bin";
        WriteNoise(serverFile, size);
        GiveToTestUser(serverFile);
        const fs::path localFile = local / "upload.bin";
        fs::copy_file(serverFile, localFile);
        const Setup setup{server, serverRoot, serverFile, localFile, local / "download.bin"};

        const Case cases[] = {{"FTP download", false, false},
                              {"FTP upload", false, true},
                              {"FTPS download", true, false},
                              {"FTPS upload", true, true}};
        std::map<std::string, std::vector<double>> component, curl;
        long peakKiB = 0;
        std::string tlsVersion;
        std::printf("%llu MiB through vsftpd on 127.0.0.1:%u, files in %s\n",
                    (unsigned long long)sizeMiB, unsigned(server.port()), tmpfs.path().c_str());
        for (int round = 0; round < rounds; ++round) {
            for (const Case& c : cases) {
                if (!onlyCase.empty() && onlyCase != c.name) continue;
                // Who goes first alternates, so neither always meets a warm cache.
                for (int k = 0; k < 2; ++k) {
                    const bool isComponent = TurnOrder(round, k, 2) == 0;
                    if (!only.empty() && only != (isComponent ? "component" : "curl")) continue;
                    const double s = isComponent ? RunComponent(setup, c, peakKiB, tlsVersion)
                                                 : RunCurl(setup, c);
                    const double rate = double(size) / s / 1e6;
                    (isComponent ? component : curl)[c.name].push_back(rate);
                    std::printf("round %d  %-14s %-9s %8.1f MB/s\n", round + 1, c.name,
                                isComponent ? "component" : "curl", rate);
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\n");
        PrintRatioLegend(rounds);
        std::printf("median of %d rounds (MB/s)   component      curl   component/curl\n", rounds);
        for (const Case& c : cases) {
            const RoundRatios ratios(component[c.name], curl[c.name]);
            std::printf("  %-24s %9.1f %9.1f   %s%s\n", c.name, Median(component[c.name]),
                        Median(curl[c.name]), ratios.Text().c_str(),
                        ratios.empty() || ratios.AtLeast(1.0) ? "" : "  (below curl)");
        }
        std::printf("component TLS version: %s\n", tlsVersion.c_str());
        std::printf("component peak resident memory: %.1f MiB\n", double(peakKiB) / 1024.0);
        CoUninitialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ftp_transfer: %s\n", e.what());
        return 1;
    }
    return 0;
}
