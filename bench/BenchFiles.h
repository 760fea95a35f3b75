// What the transfer benchmarks share: big files in tmpfs, compared byte for byte, and the peak
// resident memory of a process.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace zev::bench {

inline std::filesystem::path TmpfsRoot() {
    const char* chosen = std::getenv("ZEV_BENCH_TMPFS");
    const std::filesystem::path root = chosen ? chosen : "/dev/shm";
    struct statfs info {};
    if (statfs(root.c_str(), &info) != 0 || info.f_type != TMPFS_MAGIC)
        throw std::runtime_error(root.string() + " is not a tmpfs (set ZEV_BENCH_TMPFS)");
    return root;
}

// A folder in tmpfs that goes with its owner.
class TmpfsDir {
  public:
    TmpfsDir() {
        std::string pattern = (TmpfsRoot() / "zev-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
        path_ = pattern;
        chmod(path_.c_str(), 0755);
    }
    ~TmpfsDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TmpfsDir(const TmpfsDir&) = delete;
    TmpfsDir& operator=(const TmpfsDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void GiveToTestUser(const std::filesystem::path& path) {
    const passwd* pw = getpwnam(zev::harness::kTestUser);
    if (pw == nullptr || chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the test user");
}

// Bytes that do not compress and do not repeat: xorshift, 1 MiB at a time.
inline void WriteNoise(const std::filesystem::path& file, uint64_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t written = 0; written < size;) {
        for (auto& w : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        const uint64_t n = std::min<uint64_t>(block.size() * 8, size - written);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        written += n;
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code missing;
    const uint64_t size = std::filesystem::file_size(a);
    if (std::filesystem::file_size(b, missing) != size || missing) return false;
    if (size == 0) return true;
    const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    void* ma = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fa, 0);
    void* mb = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fb, 0);
    const bool same =
        ma != MAP_FAILED && mb != MAP_FAILED && std::memcmp(ma, mb, size_t(size)) == 0;
    if (ma != MAP_FAILED) munmap(ma, size);
    if (mb != MAP_FAILED) munmap(mb, size);
    close(fa), close(fb);
    return same;
}

// The high-water mark of this process's resident set; ResetPeakMemory starts it again from
// what is resident now, so set-up done before does not count.
inline void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
// A size line of /proc/self/status ("VmHWM:", "VmRSS:") in KiB; -1 when it is missing.
inline long StatusMemoryKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}
inline long PeakMemoryKiB() {
    return StatusMemoryKiB("VmHWM:");
}
inline long ResidentMemoryKiB() {
    return StatusMemoryKiB("VmRSS:");
}

}  // namespace zev::bench
