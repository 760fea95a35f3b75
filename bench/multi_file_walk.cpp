// Walks a tree of 2,000 files of 4 KiB in 20 folders down and up, over plain FTP through one
// local vsftpd and over SFTP through one local sshd: once through the component (GetFiles,
// PutFiles) and once through a stock client on one connection (lftp's mirror without parallel
// transfers; OpenSSH's `sftp -r` in batch mode), three rounds interleaved in one run. Prints
// files per second for each, their medians, and the median of the per-round ratios component /
// stock client with their range. Both SFTP clients use aes128-ctr with hmac-sha2-256 and no
// compression; the component logs on with the test user's password, sftp with a key (the logon
// is a few milliseconds of each run).
// Needs root (the harness's test user and servers), lftp and OpenSSH's sftp.
//
//   bench_multi_file_walk [--rounds N] [--folders N] [--files-per-folder N]
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using Clock = std::chrono::steady_clock;
using zev::bench::Median;
using zev::bench::RoundRatios;
using zev::bench::Variant;

void GiveTreeToTestUser(const fs::path& root) {
    const passwd* pw = getpwnam(kTestUser);
    if (pw == nullptr) throw std::runtime_error("no test user");
    auto give = [&](const fs::path& p) {
        if (lchown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot give " + p.string() + " to the test user");
    };
    give(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) give(e.path());
}

void MakeTree(const fs::path& root, int folders, int filesPerFolder) {
    std::string block(4096, '\0');
    unsigned x = 2463534242u;
    for (int d = 0; d < folders; ++d) {
        const fs::path folder = root / ("folder" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            for (char& c : block) x ^= x << 13, x ^= x >> 17, x ^= x << 5, c = char(x);
            WriteFile(folder / ("file" + std::to_string(f) + ".bin"), block);
        }
    }
}

size_t CountFiles(const fs::path& root) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
    return n;
}

constexpr char kSftpUser[] = "peertest";
constexpr char kSftpPassword[] = "Peer-Pass-1";

// Where a walk goes: the server, how to log on to it, and the folders on its side.
struct Target {
    const Peer* server;
    LONG protocol;
    std::string user, password;
    fs::path root;       // the server's folder on this machine
    std::string remote;  // how the server names root ("" for "/")
    fs::path clientKey;  // SFTP: sftp's key
};

// One session through the component: connect, the walk, disconnect. Seconds.
double RunComponent(const Target& t, bool upload, const fs::path& local,
                    const std::string& remote) {
    zev::bench::HostKeyAcceptingSink sink;
    zev::bench::AdvisedComponent component(&sink);
    IzevFtpKyrCom* ftp = component.ftp;
    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Login(CComBSTR(Utf8ToUtf16(t.user)));
    ftp->put_Password(CComBSTR(Utf8ToUtf16(t.password)));
    if (t.protocol == SFTP) {
        ftp->put_Protocol(SFTP);
        ftp->put_Compression(0);
        ftp->put_EncryptionList(CComBSTR(u"aes128-ctr"));
        ftp->put_HMacList(CComBSTR(u"hmac-sha2-256"));
    }
    const auto start = Clock::now();
    HRESULT hr = ftp->Connect(Variant(t.server->host()).v, Variant(LONG(t.server->port())).v,
                              Variant(t.protocol).v);
    if (SUCCEEDED(hr))
        hr = upload ? ftp->PutFiles(Variant(local.string()).v, Variant(remote).v, Variant(0).v)
                    : ftp->GetFiles(Variant(local.string()).v, Variant(remote).v, Variant(0).v);
    LONG code = 0;
    ftp->get_LastError(&code);
    ftp->Disconnect(Variant(LONG(1)).v);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (FAILED(hr)) throw std::runtime_error("component walk failed: " + std::to_string(code));
    return seconds;
}

double RunLftp(const Target& t, bool upload, const fs::path& local, const std::string& remote) {
    const std::string mirror = upload ? "mirror -R --parallel=1 " + local.string() + " " + remote
                                      : "mirror --parallel=1 " + remote + " " + local.string();
    const std::vector<std::string> argv = {
        "/usr/bin/lftp",
        "-u",
        t.user + "," + t.password,
        "-e",
        "set ftp:ssl-allow no; set net:connection-limit 1; set cmd:fail-exit yes; " + mirror +
            "; quit",
        "ftp://" + t.server->host() + ":" + std::to_string(t.server->port())};
    const auto start = Clock::now();
    const CommandResult r = RunCommand(argv, {}, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("lftp: " + r.err);
    return seconds;
}

// sftp -r into (or from) a folder that exists: the tree lands inside it, under its own name.
double RunSftp(const Target& t, bool upload, const fs::path& local, const std::string& remote,
               const fs::path& batchFolder) {
    const fs::path batch = batchFolder / "walk.batch";
    WriteFile(batch, upload ? "put -r \"" + local.string() + "\" \"" + remote + "\"\n"
                            : "get -r \"" + remote + "\" \"" + local.string() + "\"\n");
    const std::vector<std::string> argv =
        zev::bench::SftpBatchCommand(batch.string(), t.server->port(), t.clientKey.string(), {},
                                     t.user + "@" + t.server->host());
    const auto start = Clock::now();
    const CommandResult r = RunCommand(argv, {}, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("sftp: " + r.err);
    return seconds;
}

// A client key for sftp, in a folder sshd may read, and an sshd that takes it.
struct SftpServer {
    SftpServer() : keys("zev-bench-walk-keys") {
        clientKey = keys.path() / "id_ed25519";
        auto made = RunCommand(
            {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", clientKey.string()});
        if (made.exit_code != 0) throw std::runtime_error("ssh-keygen: " + made.err);
        const fs::path authorized = keys.path() / "authorized_keys";
        WriteFile(authorized, ReadFile(clientKey.string() + ".pub"));
        fs::permissions(keys.path(), fs::perms(0755));
        fs::permissions(authorized, fs::perms(0644));
        SshdOptions options;
        options.extra_config = {"AuthorizedKeysFile " + authorized.string()};
        server = std::make_unique<Sshd>(options);
    }
    TempDir keys;
    fs::path clientKey;
    std::unique_ptr<Sshd> server;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, folders = 20, perFolder = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--folders") == 0) folders = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--files-per-folder") == 0)
            perFolder = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        CoInitialize(nullptr);
        Vsftpd vsftpd;
        SftpServer sshd;
        TempDir sftpRoot("zev-bench-walk-sftp");
        fs::permissions(sftpRoot.path(), fs::perms(0755));
        const Target ftp{&vsftpd, FTP, vsftpd.user(), vsftpd.password(), vsftpd.root(), "", {}};
        const Target sftp{
            sshd.server.get(),        SFTP,          kSftpUser, kSftpPassword, sftpRoot.path(),
            sftpRoot.path().string(), sshd.clientKey};
        for (const Target* t : {&ftp, &sftp}) {
            MakeTree(t->root / "tree", folders, perFolder);
            GiveTreeToTestUser(t->root / "tree");
        }
        TempDir local("zev-bench-walk");
        MakeTree(local.path() / "source", folders, perFolder);
        const size_t files = size_t(folders) * size_t(perFolder);
        std::printf(
            "%zu files of 4 KiB in %d folders; vsftpd on 127.0.0.1:%u, sshd on "
            "127.0.0.1:%u\n",
            files, folders, unsigned(vsftpd.port()), unsigned(sshd.server->port()));

        const struct {
            const char* name;
            const Target* target;
            bool upload;
        } cases[] = {{"FTP GetFiles / mirror", &ftp, false},
                     {"FTP PutFiles / mirror -R", &ftp, true},
                     {"SFTP GetFiles / get -r", &sftp, false},
                     {"SFTP PutFiles / put -r", &sftp, true}};
        std::map<std::string, std::vector<double>> component, stock;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& c : cases) {
                const Target& t = *c.target;
                for (int k = 0; k < 2; ++k) {
                    const bool isComponent = zev::bench::TurnOrder(round, k, 2) == 0;
                    // A fresh target each time: nothing to skip, everything to move.
                    const std::string name =
                        std::string(isComponent ? "c" : "s") + std::to_string(round);
                    const fs::path localTarget = local.path() / ("down-" + name);
                    const fs::path remoteFolder = t.root / ("up-" + name);
                    const std::string remoteTarget = t.remote + "/up-" + name;
                    const std::string remoteTree = t.remote + "/tree";
                    if (c.upload) {
                        fs::create_directory(remoteFolder);
                        GiveTreeToTestUser(remoteFolder);
                    } else {
                        fs::create_directory(localTarget);
                    }
                    const fs::path source = local.path() / "source";
                    const fs::path from = c.upload ? source : localTarget;
                    const std::string to = c.upload ? remoteTarget : remoteTree;
                    double seconds = 0;
                    if (isComponent)
                        seconds = RunComponent(t, c.upload, from, to);
                    else if (t.protocol == SFTP)
                        seconds = RunSftp(t, c.upload, from, to, local.path());
                    else
                        seconds = RunLftp(t, c.upload, from, to);
                    const fs::path arrived = c.upload ? remoteFolder : localTarget;
                    const size_t got = CountFiles(arrived);
                    if (got != files)
                        throw std::runtime_error(std::string(c.name) + ": " +
                                                 (isComponent ? "component" : "stock client") +
                                                 " moved " + std::to_string(got) + " files");
                    fs::remove_all(arrived);
                    const double rate = double(files) / seconds;
                    (isComponent ? component : stock)[c.name].push_back(rate);
                    std::printf("round %d  %-26s %-9s %8.0f files/s\n", round + 1, c.name,
                                isComponent ? "component" : "stock", rate);
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\n");
        zev::bench::PrintRatioLegend(rounds);
        std::printf("median of %d rounds (files/s)     component     stock   component/stock\n",
                    rounds);
        for (const auto& c : cases) {
            const RoundRatios ratios(component[c.name], stock[c.name]);
            std::printf("  %-30s %9.0f %9.0f   %s%s\n", c.name, Median(component[c.name]),
                        Median(stock[c.name]), ratios.Text().c_str(),
                        ratios.empty() || ratios.AtLeast(1.0) ? "" : "  (below the stock client)");
        }
        CoUninitialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_multi_file_walk: %s\n", e.what());
        return 1;
    }
    return 0;
}
