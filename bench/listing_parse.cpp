// Parses a generated 1,000,000-line UNIX listing and a 1,000,000-line MLSD listing into
// items, and prints lines per second and the memory each item costs.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "listing/DirItems.h"

namespace {

constexpr int kLines = 1000000;

std::string UnixListing() {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text = "total 123456\r\n";
    char line[160];
    for (int i = 0; i < kLines; ++i) {
        // Two lines in three carry a time and the third a year, so both date forms are parsed. The
        // year has a leading blank to fill the same five columns.
        const bool recent = i % 3 != 0;
        std::snprintf(line, sizeof line, "%s 1 user%d staff %12lld %s %2d %s file_%07d.dat\r\n",
                      i % 10 == 0 ? "drwxr-xr-x" : "-rw-r--r--", i % 7, 1000LL + i * 37LL,
                      months[i % 12], 1 + i % 28, recent ? "12:34" : " 2017", i);
        text += line;
    }
    return text;
}

std::string MlsdListing() {
    std::string text;
    char line[160];
    for (int i = 0; i < kLines; ++i) {
        std::snprintf(
            line, sizeof line,
            "type=%s;size=%lld;modify=2019%02d%02d103355;UNIX.mode=0644; file_%07d.dat\r\n",
            i % 10 == 0 ? "dir" : "file", 1000LL + i * 37LL, 1 + i % 12, 1 + i % 28, i);
        text += line;
    }
    return text;
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void Run(const char* label, const std::string& text, LONG format) {
    // Gives free heap pages back first, so that memory left from building the text distorts the
    // baseline less.
    malloc_trim(0);
    const std::size_t heapBefore = mallinfo2().uordblks;
    // This is a peak that never falls, so the second run shows only growth beyond what the first
    // run reached.
    const long rssBefore = PeakRssKb();
    CDirItems* items = CDirItems::Create();
    ListingSession session;
    const auto start = std::chrono::steady_clock::now();
    items->ParseListing(text, {}, format, session);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Must be read before the Release below, while the parsed items still occupy the heap.
    const std::size_t heapAfter = mallinfo2().uordblks;
    const long rssAfter = PeakRssKb();
    const double n = static_cast<double>(items->Count());
    std::printf(
        "%-5s %zu items in %.3f s: %.0f lines/s; heap %.0f bytes/item, peak RSS +%.0f "
        "bytes/item\n",
        label, items->Count(), seconds, kLines / seconds, (heapAfter - heapBefore) / n,
        (rssAfter - rssBefore) * 1024.0 / n);
    items->Release();
}

}  // namespace

int main() {
    const std::string unix = UnixListing();
    Run("UNIX", unix, fmtAuto);
    const std::string mlsd = MlsdListing();
    Run("MLSD", mlsd, fmtMlsd);
    return 0;
}
