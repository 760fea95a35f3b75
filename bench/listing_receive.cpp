// A directory listing received through the component from a scripted server on loopback: a
// small one (1,000 lines) and a large one (1,000,000 ordinary UNIX lines, about 66 MB), each
// through ListDir in blocking mode. Prints the time per line and the peak resident memory
// while the listing came in, beside the small listing's. A benchmark, not a test.
//
//   bench_listing_receive [--lines N]...   (the line counts; default 1000 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--lines") == 0)
            counts.push_back(std::strtoul(argv[i + 1], 0, 10));
    if (counts.empty()) counts = {1000, 1000000};
    if (FAILED(CoInitialize(nullptr))) return 1;
    double firstPerLine = 0;
    for (const size_t lines : counts) {
        size_t bytes = 0;
        const auto server = ListingServer(lines, bytes);
        const Result r = ReceiveOnce(*server);
        if (r.error != 0) {
            std::printf("%zu lines: failed with %ld\n", lines, long(r.error));
            return 1;
        }
        const double perLine = r.seconds / double(lines) * 1e6;
        if (firstPerLine == 0) firstPerLine = perLine;
        std::printf(
            "%8zu lines (%6.1f MB): %7.3f s, %6.3f us per line (x%.2f of the first), "
            "peak %7.1f MiB resident, %7.1f MiB above the start\n",
            lines, double(bytes) / 1e6, r.seconds, perLine, perLine / firstPerLine,
            double(r.peakKiB) / 1024, double(r.growthKiB) / 1024);
    }
    CoUninitialize();
    return 0;
}
