// Walks a tree of 2,000 files of 4 KiB in 20 folders down and up through one local vsftpd
// over plain FTP, once through the component (GetFiles, PutFiles) and once through lftp's
// mirror (one connection, no parallel transfers), three rounds interleaved in one run. Prints
// files per second for each, and the ratio component / lftp of the medians.
// Needs root (the harness's test user and server) and lftp.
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

// One session through the component: connect, the walk, disconnect. Seconds.
double RunComponent(const FtpServer& server, bool upload, const fs::path& local,
                    const std::string& remote) {
    void* p = nullptr;
    if (FAILED(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p)))
        throw std::runtime_error("cannot create the component");
    IzevFtpKyrCom* ftp = static_cast<IzevFtpKyrCom*>(p);
    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Login(CComBSTR(Utf8ToUtf16(server.user())));
    ftp->put_Password(CComBSTR(Utf8ToUtf16(server.password())));
    const auto start = Clock::now();
    HRESULT hr = ftp->Connect(Variant(server.host()).v, Variant(LONG(server.port())).v,
                              Variant(LONG(FTP)).v);
    if (SUCCEEDED(hr))
        hr = upload ? ftp->PutFiles(Variant(local.string()).v, Variant(remote).v, Variant(0).v)
                    : ftp->GetFiles(Variant(local.string()).v, Variant(remote).v, Variant(0).v);
    LONG code = 0;
    ftp->get_LastError(&code);
    ftp->Disconnect(Variant(LONG(1)).v);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ftp->Release();
    if (FAILED(hr)) throw std::runtime_error("component walk failed: " + std::to_string(code));
    return seconds;
}

double RunLftp(const FtpServer& server, bool upload, const fs::path& local,
               const std::string& remote) {
    const std::string mirror = upload ? "mirror -R --parallel=1 " + local.string() + " " + remote
                                      : "mirror --parallel=1 " + remote + " " + local.string();
    const std::vector<std::string> argv = {
        "/usr/bin/lftp",
        "-u",
        server.user() + "," + server.password(),
        "-e",
        "set ftp:ssl-allow no; set net:connection-limit 1; set cmd:fail-exit yes; " + mirror +
            "; quit",
        "ftp://" + server.host() + ":" + std::to_string(server.port())};
    const auto start = Clock::now();
    const CommandResult r = RunCommand(argv, {}, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("lftp: " + r.err);
    return seconds;
}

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
        Vsftpd server;
        const fs::path root = server.root();
        MakeTree(root / "tree", folders, perFolder);
        GiveTreeToTestUser(root / "tree");
        TempDir local("zev-bench-walk");
        MakeTree(local.path() / "source", folders, perFolder);
        const size_t files = size_t(folders) * size_t(perFolder);
        std::printf("%zu files of 4 KiB in %d folders through vsftpd on 127.0.0.1:%u\n", files,
                    folders, unsigned(server.port()));

        const struct {
            const char* name;
            bool upload;
        } cases[] = {{"FTP GetFiles / mirror", false}, {"FTP PutFiles / mirror -R", true}};
        std::map<std::string, std::vector<double>> component, lftp;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& c : cases) {
                const bool componentFirst = round % 2 == 0;
                for (int k = 0; k < 2; ++k) {
                    const bool isComponent = (k == 0) == componentFirst;
                    // A fresh target each time: nothing to skip, everything to move.
                    const std::string name =
                        std::string(isComponent ? "c" : "l") + std::to_string(round);
                    fs::path localTarget = local.path() / ("down-" + name);
                    const std::string remoteTarget = "/up-" + name;
                    if (c.upload) {
                        fs::create_directory(root / remoteTarget.substr(1));
                        GiveTreeToTestUser(root / remoteTarget.substr(1));
                    } else {
                        fs::create_directory(localTarget);
                    }
                    const fs::path source = local.path() / "source";
                    const double s =
                        isComponent
                            ? RunComponent(server, c.upload, c.upload ? source : localTarget,
                                           c.upload ? remoteTarget : "/tree")
                            : RunLftp(server, c.upload, c.upload ? source : localTarget,
                                      c.upload ? remoteTarget : "/tree");
                    const fs::path arrived = c.upload ? root / remoteTarget.substr(1) : localTarget;
                    const size_t got = CountFiles(arrived);
                    if (got != files)
                        throw std::runtime_error(std::string(isComponent ? "component" : "lftp") +
                                                 " moved " + std::to_string(got) + " files");
                    fs::remove_all(arrived);
                    const double rate = double(files) / s;
                    (isComponent ? component : lftp)[c.name].push_back(rate);
                    std::printf("round %d  %-26s %-9s %8.0f files/s\n", round + 1, c.name,
                                isComponent ? "component" : "lftp", rate);
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\nmedian of %d rounds (files/s)     component      lftp   ratio\n", rounds);
        for (const auto& c : cases) {
            const double a = Median(component[c.name]), b = Median(lftp[c.name]);
            std::printf("  %-30s %9.0f %9.0f   %5.2f%s\n", c.name, a, b, b > 0 ? a / b : 0.0,
                        b > 0 && a / b >= 1.0 ? "" : "  (below lftp)");
        }
        CoUninitialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_multi_file_walk: %s\n", e.what());
        return 1;
    }
    return 0;
}
