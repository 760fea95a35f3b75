// LocalCRC of a 1 GiB file in tmpfs for every algorithm, beside coreutils' program for the same
// digest run on the same file, and zlib's crc32() called here over the same bytes (read the same
// way, and from memory). Each pair runs in interleaved rounds; prints the median MB/s of each
// and the median of the per-round ratios of our speed over theirs, with their range. A file
// path may be given instead of the generated one.
//   bench_local_crc [FILE]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "component/CzevFtpKyrCom.h"

// Times the component's LocalCRC against a reference for the same checksum and checks that both
// give the same result. main makes or takes a file, then hands pairs of callables to Interleaved,
// which times them in alternating turns. The callables leave their checksum text in variables main
// captured by reference, so after the rounds Report gets both the rates and whether the last
// results matched. CRC-32 is paired with zlib in this process, the other digests with a spawned
// program.
extern char** environ;

namespace {

using zev::bench::Median;
using zev::bench::RoundRatios;

// Both the size of the generated file and the byte count behind each MB/s figure.
constexpr size_t kSize = size_t(1) << 30;
constexpr int kRounds = 3;

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MB/s of ours and of theirs in interleaved rounds, one figure of each per round.
struct Rates {
    std::vector<double> ours, theirs;
};
// Each figure is the fixed 1073.7 MB divided by the seconds of one call, so a run of 0.5 s counts
// as about 2147 MB/s. A turn of 0 runs ours, the other one theirs.
Rates Interleaved(const std::function<void()>& ours, const std::function<void()>& theirs) {
    const double mb = double(kSize) / 1e6;
    Rates rates;
    for (int round = 0; round < kRounds; ++round)
        for (int k = 0; k < 2; ++k) {
            if (zev::bench::TurnOrder(round, k, 2) == 0)
                rates.ours.push_back(mb / Seconds(ours));
            else
                rates.theirs.push_back(mb / Seconds(theirs));
        }
    return rates;
}

// Writes kSize bytes in 1,024 blocks of 1 MiB (131,072 words of 8 bytes). The fixed seed gives the
// same contents on every run.
bool WriteRandomFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> block(1 << 17);
    // The seed must not be zero: the shifts and XORs below would then yield zero forever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t done = 0; done < kSize; done += block.size() * 8) {
        for (uint64_t& w : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        // A short write counts as failure too, so a full tmpfs can't leave a smaller file that
        // passes for a whole one.
        if (::write(fd, block.data(), block.size() * 8) != ssize_t(block.size() * 8)) {
            ::close(fd);
            return false;
        }
    }
    return ::close(fd) == 0;
}

// Returns the first word the program prints, in upper case, or an empty string if it could not be
// started. The caller's timing therefore includes process start and exit.
std::string RunProgram(const char* program, const std::string& file) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    // The parent's copy of the write end has to be closed before the read loop, or read would
    // never see end of file and the loop would hang.
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest ends at the first space, before the file name: "ab12  /x" comes back as "AB12".
    return text.substr(0, text.find(' '));
}

std::string LocalCrc(IzevFtpKyrCom* itf, LONG type, const std::string& file) {
    VARIANT missing;
    // The COM convention for an optional argument left out.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    BSTR out = nullptr;
    const std::u16string wide(file.begin(), file.end());
    itf->LocalCRC(static_cast<IntegrityCheckEnum>(type), CComBSTR(wide.c_str()), missing, missing,
                  &out);
    // A null BSTR gives an empty string, and SysFreeString accepts null as well.
    std::string text(out ? SysStringLen(out) : 0, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(out[i]);
    SysFreeString(out);
    return text;
}

// Pads to eight upper-case digits to compare with the component's text, so 0x1A2B becomes
// "00001A2B"; the ninth char holds the terminator.
std::string Hex8(uLong crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

uLong ZlibOverFile(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<Bytef> piece(65536);
    // With a null buffer crc32 returns its starting value, which each piece then carries forward.
    uLong crc = crc32(0, Z_NULL, 0);
    for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;)
        crc = crc32(crc, piece.data(), static_cast<uInt>(n));
    ::close(fd);
    return crc;
}

// The ratio is ours over theirs, so above 1 means the component was faster. A mismatch only adds a
// note to the line.
void Report(const char* ours, const char* theirs, const Rates& rates, bool agree) {
    std::printf("%-10s %8.0f MB/s   %-34s %8.0f MB/s   ratio %s%s\n", ours, Median(rates.ours),
                theirs, Median(rates.theirs), RoundRatios(rates.ours, rates.theirs).Text().c_str(),
                agree ? "" : "   RESULTS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    std::string file = argc > 1 ? argv[1] : "/dev/shm/zev-bench-local-crc.bin";
    const bool generated = argc <= 1;
    if (generated && !WriteRandomFile(file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    void* p = nullptr;
    CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p);
    IzevFtpKyrCom* itf = static_cast<IzevFtpKyrCom*>(p);
    std::printf("LocalCRC over %s (%zu MiB), %d interleaved rounds per pair\n", file.c_str(),
                kSize >> 20, kRounds);
    zev::bench::PrintRatioLegend(kRounds);

    std::string crc;
    const auto ours = [&] { crc = LocalCrc(itf, iCRC, file); };
    uLong viaFile = 0;
    const Rates overFile = Interleaved(ours, [&] { viaFile = ZlibOverFile(file); });
    Report("CRC-32", "zlib crc32(), 64 KiB reads", overFile, crc == Hex8(viaFile));
    {
        std::vector<Bytef> bytes(kSize);
        const int fd = ::open(file.c_str(), O_RDONLY);
        // read may deliver less than asked, so the loop goes on from where the last call stopped.
        for (size_t done = 0; done < kSize;) {
            const ssize_t n = ::read(fd, bytes.data() + done, kSize - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
        uLong inMemory = 0;
        const Rates overMemory = Interleaved(ours, [&] {
            // Restarted in each round, or the second round would continue the first one's
            // checksum.
            inMemory = crc32(0, Z_NULL, 0);
            for (size_t at = 0; at < kSize; at += 1 << 20)
                inMemory = crc32(inMemory, bytes.data() + at, 1 << 20);
        });
        Report("CRC-32", "zlib crc32(), bytes in memory", overMemory, crc == Hex8(inMemory));
    }

    const struct {
        LONG type;
        const char* name;
        const char* program;
    } digests[] = {{iMD5, "MD5", "/usr/bin/md5sum"},
                   {iSHA1, "SHA-1", "/usr/bin/sha1sum"},
                   {iSHA256, "SHA-256", "/usr/bin/sha256sum"},
                   {iSHA512, "SHA-512", "/usr/bin/sha512sum"}};
    for (const auto& d : digests) {
        std::string mine, theirs;
        const Rates rates = Interleaved([&] { mine = LocalCrc(itf, d.type, file); },
                                        [&] { theirs = RunProgram(d.program, file); });
        Report(d.name, d.program, rates, mine == theirs);
    }
    itf->Release();
    // Only the generated file is removed; one named on the command line stays.
    if (generated) ::unlink(file.c_str());
    return 0;
}
