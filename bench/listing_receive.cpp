// A directory listing received through the component from a scripted server on loopback: a
// small one (1,000 lines) and a large one (1,000,000 ordinary UNIX lines, about 74 MB), each
// through ListDir in blocking mode, each in a process of its own, the sizes taking turns in
// interleaved rounds. Prints the time per line and the peak resident memory while the listing
// came in, and the median of the per-round ratios of the time per line to the first size's,
// with their range. A benchmark, not a test.
//
//   bench_listing_receive [--lines N]... [--rounds N]   (line counts; default 1000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::harness;
using namespace zev::bench;
using Clock = std::chrono::steady_clock;

std::string UnixListing(size_t lines) {
    std::string out;
    out.reserve(lines * 68);
    char line[128];
    for (size_t i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line,
                      "-rw-r--r--   1 peertest peertest %9zu Jan  3 03:05 file-%07zu.txt\r\n",
                      (i * 7919) % 100000000, i);
        out += line;
    }
    return out;
}

// The server plays a logon and one listing of `lines` lines.
std::unique_ptr<ScriptedFtpServer> ListingServer(size_t lines, size_t& bytes) {
    const std::string listing = UnixListing(lines);
    bytes = listing.size();
    FtpScript s;
    s.Send("220 Bench.").Expect("USER peertest").Reply("331 Password.");
    s.Expect("PASS Peer-Pass-1").Reply("230 In.").Expect("FEAT").Reply("500 No.");
    s.Expect("PWD").Reply("257 \"/\"").Expect("TYPE A").Reply("200 A.");
    s.Expect("CWD /").Reply("250 Ok.").Expect("PASV").Passive();
    s.Expect("LIST -al").Reply("150 Here.").SendData(listing, "226 Done.");
    return std::make_unique<ScriptedFtpServer>(s);
}

struct Result {
    double seconds = 0;
    long peakKiB = 0;    // resident while the listing came in
    long growthKiB = 0;  // of that, above what the process held before
    LONG error = 0;
};

Result ReceiveOnce(const ScriptedFtpServer& server) {
    void* p = nullptr;
    if (FAILED(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p))) std::exit(1);
    IzevFtpKyrCom* ftp = static_cast<IzevFtpKyrCom*>(p);
    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Passive(VARIANT_TRUE);
    ftp->put_Login(CComBSTR(u"peertest"));
    ftp->put_Password(CComBSTR(u"Peer-Pass-1"));
    Result r;
    if (FAILED(ftp->Connect(Variant(server.host()).v, Variant(LONG(server.port())).v,
                            Variant(LONG(FTP)).v))) {
        ftp->get_LastError(&r.error);
    } else {
        ResetPeakMemory();
        const long before = ResidentMemoryKiB();
        const auto start = Clock::now();
        if (FAILED(ftp->ListDir(Variant().v))) ftp->get_LastError(&r.error);
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.peakKiB = PeakMemoryKiB();
        r.growthKiB = r.peakKiB - before;
        ftp->Disconnect(Variant(LONG(0)).v);
    }
    ftp->Release();
    return r;
}

// One listing received in a process of its own, so that no earlier round's memory counts.
int ReceiveInThisProcess(size_t lines) {
    if (FAILED(CoInitialize(nullptr))) return 1;
    size_t bytes = 0;
    const auto server = ListingServer(lines, bytes);
    const Result r = ReceiveOnce(*server);
    std::printf("error %ld seconds %.6f peak_kib %ld growth_kib %ld bytes %zu\n", long(r.error),
                r.seconds, r.peakKiB, r.growthKiB, bytes);
    CoUninitialize();
    return 0;
}

struct Run {
    Result result;
    size_t bytes = 0;
};

Run ReceiveInAChild(const std::string& self, size_t lines) {
    const CommandResult c =
        RunCommand({self, "--receive-once", std::to_string(lines)}, {}, std::chrono::minutes(5));
    Run run;
    long error = -1;
    const size_t at = c.out.find("error ");
    if (c.exit_code != 0 || at == std::string::npos ||
        std::sscanf(c.out.c_str() + at,
                    "error %ld seconds %lf peak_kib %ld growth_kib %ld bytes %zu", &error,
                    &run.result.seconds, &run.result.peakKiB, &run.result.growthKiB,
                    &run.bytes) != 5)
        error = -1;
    run.result.error = LONG(error);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--receive-once") == 0)
        return ReceiveInThisProcess(std::strtoul(argv[2], 0, 10));
    std::vector<size_t> counts;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0)
            counts.push_back(std::strtoul(argv[i + 1], 0, 10));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (counts.empty()) counts = {1000, 1000000};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int sizes = int(counts.size());
    // Microseconds per line of each size, one figure per round; the largest peaks of the rounds.
    std::vector<std::vector<double>> perLine(counts.size());
    std::vector<Result> peaks(counts.size());
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < sizes; ++k) {
            const int which = zev::bench::TurnOrder(round, k, sizes);
            const size_t lines = counts[which];
            const Run run = ReceiveInAChild(self, lines);
            const Result& r = run.result;
            if (r.error != 0) {
                std::printf("%zu lines: failed with %ld\n", lines, long(r.error));
                return 1;
            }
            perLine[which].push_back(r.seconds / double(lines) * 1e6);
            peaks[which].peakKiB = std::max(peaks[which].peakKiB, r.peakKiB);
            peaks[which].growthKiB = std::max(peaks[which].growthKiB, r.growthKiB);
            std::printf(
                "round %d  %8zu lines (%6.1f MB): %7.3f s, %6.3f us per line, peak %7.1f MiB "
                "resident, %7.1f MiB above the start\n",
                round + 1, lines, double(run.bytes) / 1e6, r.seconds, perLine[which].back(),
                double(r.peakKiB) / 1024, double(r.growthKiB) / 1024);
        }
    }
    std::printf("\n");
    zev::bench::PrintRatioLegend(rounds);
    for (size_t i = 0; i < counts.size(); ++i) {
        const std::string ratio =
            i == 0 ? "" : ", x" + RoundRatios(perLine[i], perLine[0]).Text() + " of the first";
        std::printf(
            "%8zu lines: median %6.3f us per line%s; peak %7.1f MiB resident, %7.1f MiB above "
            "the start\n",
            counts[i], Median(perLine[i]), ratio.c_str(), double(peaks[i].peakKiB) / 1024,
            double(peaks[i].growthKiB) / 1024);
    }
    return 0;
}
