// Moves a 1 GiB file between tmpfs folders over SFTP through local sshds, downloading and
// uploading, with aes128-ctr + hmac-sha2-256 and with aes256-ctr + hmac-sha1, through the
// component, through OpenSSH's `sftp -b` and through curl (libssh2), three rounds interleaved
// in one run. curl cannot choose an SSH cipher, so each pair is forced on its sshd (Ciphers and
// MACs with one name each) and the pair every run negotiated is read back from that sshd's log.
// All three log on with the same RSA key and check the host key against the server's own.
// The component runs in a child process of its own, which reports its peak resident memory and
// CPU time.
// Each round also downloads a sparse 4 GiB file through the component alone (the copy deleted
// after each run), so that a session is measured past the 2 GiB its first receive window
// covers; its rate is judged by the per-round ratio against the component's download of the
// 1 GiB file with the same pair.
// Prints the rates (MB = 10^6 bytes, the whole session from process start to exit), the median
// of each, the medians of the per-round ratios component / OpenSSH and component / curl with
// their range against their targets, the 4 GiB row against the 1 GiB one, and the component's
// peak resident memory against its target.
// Needs root (the harness's test user and sshd) and a tmpfs at /dev/shm or $ZEV_BENCH_TMPFS.
//
//   bench_sftp_transfer [--rounds N] [--size-mib N] [--only component|sftp|curl] [--case NAME]
//   ZEV_BENCH_WRAPPER="/usr/bin/perf record -g -o FILE --" bench_sftp_transfer --only component ...
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchCertificate.h"
#include "bench/BenchFiles.h"
#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "platform/codepage.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::bench;
using namespace zev::harness;
using Clock = std::chrono::steady_clock;

constexpr char kHostKeyKind[] = "ecdsa256";
constexpr double kTargetOverOpenSsh = 1.0;
constexpr double kTargetOverCurl = 1.3;
constexpr double kTargetPeakBytes = 64e6;
// The long download: past two receive windows, against the download of the --size-mib file.
constexpr uint64_t kLongMiB = 4096;
constexpr double kTargetLongOverShort = 0.9;
constexpr auto kRunLimit = std::chrono::minutes(10);

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
        out += digits[n >> 18 & 63], out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// ---- the component's side, in a child process of its own ------------------------------------

// Accepts the host key only when it is the one the server was given.
class HostKeySink final : public EventSink {
  public:
    explicit HostKeySink(std::string blob) : blob_(std::move(blob)) {}

  private:
    void OnEvent(DISPID id, DISPPARAMS& p) override {
        if (id != _IzevFtpKyrComEventsIds::HostFingerprint || p.cArgs != 2) return;
        // With fpRAW the text is "RAW " and then one character per byte of the key blob.
        const BSTR text = p.rgvarg[1].bstrVal;
        std::string shown;
        for (UINT i = 4; text && i < SysStringLen(text); ++i) shown += char(text[i]);
        *p.rgvarg[0].pboolVal = shown == blob_ ? VARIANT_TRUE : VARIANT_FALSE;
    }

    std::string blob_;
};

struct ComponentJob {
    bool upload = false;
    std::string host, key, local, remote, hostKeyBlob;
    long port = 0;
};

// One whole session: connect, log on with the key, one GetFile or PutFile, disconnect. Prints
// the seconds the transfer call took and the process's peak resident memory.
int RunComponentSide(const ComponentJob& job) {
    CoInitialize(nullptr);
    std::string failure;
    double transferSeconds = 0;
    {
        RegisteredCertificateClass certificates;
        HostKeySink sink(job.hostKeyBlob);
        AdvisedComponent component(&sink);
        IzevFtpKyrCom* ftp = component.ftp;
        UseClientKey(ftp, job.key);
        ftp->put_Blocking(VARIANT_TRUE);
        ftp->put_Protocol(SFTP);
        ftp->put_Authentication(authCertificate);
        ftp->put_Login(CComBSTR(Utf8ToUtf16(kTestUser)));
        ftp->put_FingerprintAlg(fpRAW);
        ftp->put_Compression(0);  // as sftp without -C and curl
        const HRESULT connected =
            ftp->Connect(Variant(job.host).v, Variant(LONG(job.port)).v, Variant(LONG(SFTP)).v);
        if (FAILED(connected)) {
            failure = ErrorOf(ftp, "connect", connected);
        } else {
            const auto start = Clock::now();
            const HRESULT hr = job.upload
                                   ? ftp->PutFile(Variant(job.local).v, Variant(job.remote).v)
                                   : ftp->GetFile(Variant(job.local).v, Variant(job.remote).v);
            transferSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (FAILED(hr)) failure = ErrorOf(ftp, job.upload ? "PutFile" : "GetFile", hr);
            ftp->Disconnect(Variant(LONG(0)).v);
        }
    }
    CoUninitialize();
    if (!failure.empty()) throw std::runtime_error(failure);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("transfer_seconds %.6f cpu_seconds %.6f peak_kib %ld\n", transferSeconds, cpu,
                PeakMemoryKiB());
    return 0;
}

// ---- the servers ------------------------------------------------------------------------------

struct Pair {
    const char* cipher;
    const char* mac;
};
const Pair kPairs[] = {{"aes128-ctr", "hmac-sha2-256"}, {"aes256-ctr", "hmac-sha1"}};

// One sshd offering exactly one cipher and one MAC, its files in tmpfs, with the host-key
// checks of the three clients prepared.
class PairServer {
  public:
    PairServer(const Pair& pair, const fs::path& authorizedKeys, const fs::path& dir)
        : pair_(pair) {
        SshdOptions options;
        options.host_keys = {kHostKeyKind};
        options.extra_config = {"AuthorizedKeysFile " + authorizedKeys.string(),
                                "PubkeyAcceptedAlgorithms +ssh-rsa",
                                std::string("Ciphers ") + pair.cipher,
                                std::string("MACs ") + pair.mac,
                                "PasswordAuthentication no",
                                "LogLevel DEBUG1"};
        server_ = std::make_unique<Sshd>(options);
        blob_ = server_->HostKeyBlob(kHostKeyKind);
        knownHosts_ = dir / ("known_hosts_" + std::to_string(server_->port()));
        const std::string name = "[" + server_->host() + "]:" + std::to_string(server_->port());
        WriteFile(knownHosts_, name + " ecdsa-sha2-nistp256 " + Base64(blob_) + "\n");
        // curl wants the key's SHA-256 in base64: OpenSSH's "SHA256:..." without its label.
        const CommandResult r =
            RunCommand({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", knownHosts_.string()});
        const size_t at = r.out.find("SHA256:");
        if (r.exit_code != 0 || at == std::string::npos)
            throw std::runtime_error("ssh-keygen -l: " + r.err);
        std::istringstream(r.out.substr(at + 7)) >> sha256Base64_;
    }

    const Pair& pair() const { return pair_; }
    const Sshd& server() const { return *server_; }
    const std::string& hostKeyBlob() const { return blob_; }
    const fs::path& knownHosts() const { return knownHosts_; }
    const std::string& sha256Base64() const { return sha256Base64_; }

    // Where the log ends now: the next run's lines come after it.
    uintmax_t LogMark() const {
        std::error_code missing;
        return fs::file_size(LogFile(), missing);
    }
    // The cipher and MAC negotiated each way since the mark, as sshd's debug log says:
    // "cipher MAC / cipher MAC" (client->server first).
    std::string NegotiatedSince(uintmax_t mark) const {
        const std::string log = ReadFile(LogFile());
        std::string toServer, toClient;
        std::istringstream lines(log.substr(std::min<size_t>(mark, log.size())));
        for (std::string line; std::getline(lines, line);) {
            for (auto [label, into] : {std::pair{"kex: client->server cipher: ", &toServer},
                                       std::pair{"kex: server->client cipher: ", &toClient}}) {
                const size_t at = line.find(label);
                if (at == std::string::npos) continue;
                std::istringstream words(line.substr(at + std::strlen(label)));
                std::string cipher, macLabel, mac;
                words >> cipher >> macLabel >> mac;
                *into = cipher + " " + mac;
            }
        }
        return toServer + " / " + toClient;
    }
    std::string Expected() const {
        const std::string one = std::string(pair_.cipher) + " " + pair_.mac;
        return one + " / " + one;
    }

  private:
    fs::path LogFile() const { return server_->dir() / "sshd-output.log"; }

    Pair pair_;
    std::unique_ptr<Sshd> server_;
    std::string blob_, sha256Base64_;
    fs::path knownHosts_;
};

// ---- the three clients ------------------------------------------------------------------------

enum class Client { Component, OpenSsh, Curl };
const char* NameOf(Client c) {
    return c == Client::Component ? "component" : c == Client::OpenSsh ? "sftp" : "curl";
}

struct Setup {
    fs::path self;        // this program, for the component's child process
    fs::path key;         // the client key (PEM RSA) and key.pub
    fs::path serverDir;   // where the server's files are
    fs::path serverFile;  // the file to download
    fs::path localFile;   // the file to upload
    fs::path download;    // where downloads go
    fs::path scratch;     // batch files
};

struct Run {
    double seconds = 0;      // the whole session, as the caller waits for it
    double callSeconds = 0;  // the component's GetFile or PutFile alone
    double cpuSeconds = 0;   // the component's process, user and system
    long peakKiB = 0;        // the component's process
    std::string negotiated;
};

CommandResult Checked(const std::vector<std::string>& argv, const std::string& what) {
    CommandResult r = RunCommand(argv, {}, kRunLimit);
    if (r.exit_code != 0)
        throw std::runtime_error(what + " failed (" + std::to_string(r.exit_code) + "): " + r.err +
                                 r.out);
    return r;
}

void RunComponent(const Setup& s, const PairServer& p, bool upload, const fs::path& remote,
                  const fs::path& local, Run& run) {
    // For profiling, $ZEV_BENCH_WRAPPER (words split at spaces, e.g. "/usr/bin/perf record -g --")
    // goes in front of the component's process.
    std::vector<std::string> argv;
    if (const char* wrapper = std::getenv("ZEV_BENCH_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string word; words >> word;) argv.push_back(word);
    }
    argv.insert(argv.end(), {s.self.string(), "--component-side", upload ? "put" : "get",
                             p.server().host(), std::to_string(p.server().port()), s.key.string(),
                             local.string(), remote.string(), Hex(p.hostKeyBlob())});
    const CommandResult r = Checked(argv, "component");
    const size_t at = r.out.find("transfer_seconds ");
    if (at == std::string::npos ||
        std::sscanf(r.out.c_str() + at, "transfer_seconds %lf cpu_seconds %lf peak_kib %ld",
                    &run.callSeconds, &run.cpuSeconds, &run.peakKiB) != 3)
        throw std::runtime_error("component side printed: " + r.out);
}

void RunOpenSsh(const Setup& s, const PairServer& p, bool upload, const fs::path& remote,
                const fs::path& local) {
    const fs::path batch = s.scratch / "batch";
    WriteFile(batch, (upload ? "put " + local.string() + " " + remote.string()
                             : "get " + remote.string() + " " + local.string()) +
                         "\n");
    Checked({"/usr/bin/sftp",
             "-q",
             "-b",
             batch.string(),
             "-P",
             std::to_string(p.server().port()),
             "-i",
             s.key.string(),
             "-o",
             "PubkeyAcceptedAlgorithms=+ssh-rsa",
             "-o",
             "IdentitiesOnly=yes",
             "-o",
             "StrictHostKeyChecking=yes",
             "-o",
             "UserKnownHostsFile=" + p.knownHosts().string(),
             "-o",
             "GlobalKnownHostsFile=/dev/null",
             "-o",
             "BatchMode=yes",
             "-o",
             "Compression=no",
             std::string(kTestUser) + "@" + p.server().host()},
            "sftp");
}

void RunCurl(const Setup& s, const PairServer& p, bool upload, const fs::path& remote,
             const fs::path& local) {
    const std::string url =
        "sftp://" + p.server().host() + ":" + std::to_string(p.server().port()) + remote.string();
    std::vector<std::string> argv = {"/usr/bin/curl",
                                     "-sS",
                                     "--fail",
                                     "--user",
                                     std::string(kTestUser) + ":",
                                     "--key",
                                     s.key.string(),
                                     "--pubkey",
                                     s.key.string() + ".pub",
                                     "--hostpubsha256",
                                     p.sha256Base64()};
    if (upload)
        argv.insert(argv.end(), {"-T", local.string(), url});
    else
        argv.insert(argv.end(), {"-o", local.string(), url});
    Checked(argv, "curl");
}

Run RunOne(const Setup& s, const PairServer& p, bool upload, Client client) {
    const fs::path remote =
        upload ? s.serverDir / (std::string("up-") + NameOf(client) + ".bin") : s.serverFile;
    const fs::path local = upload ? s.localFile : s.download;
    std::error_code ignored;
    fs::remove(upload ? remote : local, ignored);  // a failed run must not leave an old copy
    Run run;
    const uintmax_t mark = p.LogMark();
    const auto start = Clock::now();
    switch (client) {
        case Client::Component:
            RunComponent(s, p, upload, remote, local, run);
            break;
        case Client::OpenSsh:
            RunOpenSsh(s, p, upload, remote, local);
            break;
        case Client::Curl:
            RunCurl(s, p, upload, remote, local);
            break;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!SameBytes(upload ? local : remote, upload ? remote : local))
        throw std::runtime_error(std::string(NameOf(client)) + ": the copy differs");
    fs::remove(upload ? remote : local, ignored);
    run.negotiated = p.NegotiatedSince(mark);
    if (run.negotiated != p.Expected())
        throw std::runtime_error(std::string(NameOf(client)) + " negotiated " + run.negotiated +
                                 ", not " + p.Expected());
    return run;
}

struct Case {
    std::string name;
    const PairServer* server;
    bool upload;
};

const char* Met(bool met) {
    return met ? "met" : "NOT met";
}

int RunBenchmark(const fs::path& self, int rounds, uint64_t sizeMiB, const std::string& only,
                 const std::string& onlyCase) {
    CoInitialize(nullptr);
    TmpfsDir tmpfs;
    const fs::path serverDir = tmpfs.path() / "server", localDir = tmpfs.path() / "local";
    fs::create_directory(serverDir);
    fs::create_directory(localDir);
    GiveToTestUser(serverDir);
    TempDir scratch("zev-bench-sftp");
    fs::permissions(scratch.path(), fs::perms(0755));
    const fs::path key = scratch.path() / "id_rsa";
    Checked({"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", "rsa", "-b", "2048", "-N", "", "-f",
             key.string()},
            "ssh-keygen");
    const fs::path authorized = scratch.path() / "authorized_keys";
    WriteFile(authorized, ReadFile(key.string() + ".pub"));
    fs::permissions(authorized, fs::perms(0644));

    const uint64_t size = sizeMiB << 20;
    const fs::path serverFile = serverDir / "big.bin";
    WriteNoise(serverFile, size);
    GiveToTestUser(serverFile);
    const fs::path localFile = localDir / "upload.bin";
    fs::copy_file(serverFile, localFile);
    const Setup setup{
        self, key, serverDir, serverFile, localFile, localDir / "download.bin", scratch.path()};
    // All holes: it takes no memory on the tmpfs, only its copy does while a run has it.
    Setup longSetup = setup;
    longSetup.serverFile = serverDir / "long.bin";
    WriteFile(longSetup.serverFile, "");
    fs::resize_file(longSetup.serverFile, kLongMiB << 20);
    GiveToTestUser(longSetup.serverFile);

    std::vector<std::unique_ptr<PairServer>> servers;
    std::vector<Case> cases;
    for (const Pair& pair : kPairs) {
        servers.push_back(std::make_unique<PairServer>(pair, authorized, scratch.path()));
        const std::string name = std::string(pair.cipher) + "+" + pair.mac;
        cases.push_back({name + " download", servers.back().get(), false});
        cases.push_back({name + " upload", servers.back().get(), true});
    }
    std::printf("%llu MiB over SFTP through OpenSSH's sshd on %s, files in %s\n",
                (unsigned long long)sizeMiB, servers.front()->server().host().c_str(),
                tmpfs.path().c_str());
    for (const auto& p : servers)
        std::printf("  sshd on port %u: Ciphers %s, MACs %s\n", unsigned(p->server().port()),
                    p->pair().cipher, p->pair().mac);

    const Case& shortCase = cases.front();  // the first pair's download
    const std::string longName = std::to_string(kLongMiB >> 10) + " GiB download, " +
                                 shortCase.server->pair().cipher + " sparse";
    const bool withLong = (only.empty() || only == NameOf(Client::Component)) &&
                          (onlyCase.empty() || onlyCase == longName);
    std::vector<double> longRates;
    std::map<std::string, long> peakKiB;
    auto runLong = [&](int round) {
        const Run run = RunOne(longSetup, *shortCase.server, false, Client::Component);
        longRates.push_back(double(kLongMiB << 20) / run.seconds / 1e6);
        peakKiB[longName] = std::max(peakKiB[longName], run.peakKiB);
        std::printf("round %d  %-34s %-9s %7.1f MB/s  (peak %.1f MiB)\n", round + 1,
                    longName.c_str(), NameOf(Client::Component), longRates.back(),
                    run.peakKiB / 1024.0);
        std::fflush(stdout);
    };

    const Client clients[] = {Client::Component, Client::OpenSsh, Client::Curl};
    std::map<std::string, std::map<Client, std::vector<double>>> rates;
    for (int round = 0; round < rounds; ++round) {
        // The long download goes first in every other round.
        if (withLong && TurnOrder(round, 0, 2) == 1) runLong(round);
        for (const Case& c : cases) {
            if (!onlyCase.empty() && onlyCase != c.name) continue;
            // Who goes first turns with each round, so no client always meets a warm cache.
            for (int k = 0; k < 3; ++k) {
                const Client client = clients[TurnOrder(round, k, 3)];
                if (!only.empty() && only != NameOf(client)) continue;
                const Run run = RunOne(setup, *c.server, c.upload, client);
                const double rate = double(size) / run.seconds / 1e6;
                rates[c.name][client].push_back(rate);
                // RunOne made sure both ways carry the forced pair.
                std::printf("round %d  %-34s %-9s %7.1f MB/s  sshd saw %s %s both ways", round + 1,
                            c.name.c_str(), NameOf(client), rate, c.server->pair().cipher,
                            c.server->pair().mac);
                if (client == Client::Component) {
                    peakKiB[c.name] = std::max(peakKiB[c.name], run.peakKiB);
                    std::printf("  (%s call %.1f MB/s, CPU %.2f s, peak %.1f MiB)",
                                c.upload ? "PutFile" : "GetFile",
                                double(size) / run.callSeconds / 1e6, run.cpuSeconds,
                                run.peakKiB / 1024.0);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        if (withLong && TurnOrder(round, 0, 2) == 0) runLong(round);
    }

    std::printf("\n");
    PrintRatioLegend(rounds);
    std::printf(
        "median of %d rounds, MB/s; targets: component/sftp >= %.2f, "
        "component/curl >= %.2f\n",
        rounds, kTargetOverOpenSsh, kTargetOverCurl);
    std::printf("  %-34s %9s %9s %9s   %-24s %s\n", "case", "component", "sftp", "curl",
                "component/sftp", "component/curl");
    bool allMet = true, allMeasured = true;
    for (const Case& c : cases) {
        if (!rates.count(c.name)) continue;
        auto& r = rates[c.name];
        const std::vector<double>& ours = r[Client::Component];
        auto ratio = [&](const std::vector<double>& theirs, double target) {
            const RoundRatios ratios(ours, theirs);
            if (ratios.empty()) allMeasured = false;
            allMet = allMet && ratios.AtLeast(target);
            return ratios.AtLeastText(target);
        };
        const std::string overSsh = ratio(r[Client::OpenSsh], kTargetOverOpenSsh);
        const std::string overCurl = ratio(r[Client::Curl], kTargetOverCurl);
        std::printf("  %-34s %9.1f %9.1f %9.1f   %-24s %s\n", c.name.c_str(), Median(ours),
                    Median(r[Client::OpenSsh]), Median(r[Client::Curl]), overSsh.c_str(),
                    overCurl.c_str());
    }
    if (withLong) {
        const RoundRatios longOverShort(longRates, rates[shortCase.name][Client::Component]);
        if (longOverShort.empty()) allMeasured = false;
        allMet = allMet && longOverShort.AtLeast(kTargetLongOverShort);
        std::printf("  %-34s %9.1f   over the %llu MiB download: %s (target >= %.2f)\n",
                    longName.c_str(), Median(longRates), (unsigned long long)sizeMiB,
                    longOverShort.AtLeastText(kTargetLongOverShort).c_str(), kTargetLongOverShort);
    }
    long peak = 0;
    for (const auto& [name, kib] : peakKiB) peak = std::max(peak, kib);
    if (peak <= 0) allMeasured = false;
    if (peak > 0) {
        const bool met = double(peak) * 1024 < kTargetPeakBytes;
        allMet = allMet && met;
        std::printf(
            "component peak resident memory (VmHWM of its process): %.1f MiB = %.1f MB; "
            "target < %.0f MB: %s\n",
            peak / 1024.0, peak * 1024 / 1e6, kTargetPeakBytes / 1e6, Met(met));
    }
    if (allMeasured) std::printf("all targets %s\n", allMet ? "met" : "NOT met");
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 9 && std::strcmp(argv[1], "--component-side") == 0) {
            ComponentJob job;
            job.upload = std::strcmp(argv[2], "put") == 0;
            job.host = argv[3];
            job.port = std::atol(argv[4]);
            job.key = argv[5];
            job.local = argv[6];
            job.remote = argv[7];
            job.hostKeyBlob = Unhex(argv[8]);
            return RunComponentSide(job);
        }
        int rounds = 3;
        uint64_t sizeMiB = 1024;
        std::string only, onlyCase;  // one client or one case alone, for profiling
        for (int i = 1; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
            if (std::strcmp(argv[i], "--size-mib") == 0)
                sizeMiB = std::max(1, std::atoi(argv[i + 1]));
            if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
            if (std::strcmp(argv[i], "--case") == 0) onlyCase = argv[i + 1];
        }
        return RunBenchmark(fs::read_symlink("/proc/self/exe"), rounds, sizeMiB, only, onlyCase);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sftp_transfer: %s\n", e.what());
        return 1;
    }
}
