// Shared helpers of the listing tests: a fixed clock and a compact text form of records.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "tests/harness/scoped_tz.h"

#include "listing/LineParsers.h"

namespace listing_test {

// "now" is 2019-06-10 12:00 unless a test says otherwise, both as local and UTC fields.
inline ListClock FixedClock(int year = 2019, int mon1 = 6, int day = 10, int hour = 12,
                            int min = 0) {
    ListClock c;
    // The tm fields count years from 1900 and months from 0, so 2019 and June are stored as 119
    // and 5.
    c.local.tm_year = year - 1900;
    c.local.tm_mon = mon1 - 1;
    c.local.tm_mday = day;
    c.local.tm_hour = hour;
    c.local.tm_min = min;
    c.utc = c.local;
    return c;
}

// Zero stands for "no time" and prints as "-", so a real time at the very start of 1970 can't be
// told from a missing one. 1552557933 gives 2019-03-14 10:05:33.
inline std::string SecondsText(std::int64_t t) {
    if (t == 0) return "-";
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // The UTC conversion keeps the text independent of the zone a ScopedTz has set.
    gmtime_r(&tt, &tm);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

// name|d,l or f|size|mtime|owner|group|permissions|extra, and the access time when given.
inline std::string Describe(const ParsedLine& r) {
    // A parser that rejects a line returns an empty result, which must be caught here before any
    // field is read.
    if (!r) return "refused";
    std::string s(r->name);
    // Link is tested first, so a record marked both as link and as directory shows as "l".
    s += r->link ? "|l|" : r->directory ? "|d|" : "|f|";
    s += std::to_string(r->size) + "|" + SecondsText(r->modificationTime) + "|";
    s += std::string(r->owner) + "|" + std::string(r->group) + "|" + std::string(r->permissions) +
         "|" + std::string(r->extra);
    if (r->accessTime) s += "|a " + SecondsText(r->accessTime);
    return s;
}

}  // namespace listing_test

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "listing/DirItems.h"

namespace listing_test {

// Turns UTF-16 into UTF-8 so that names can be compared with plain byte strings, choosing one to
// four bytes by the size of the code point.
inline std::string Utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A surrogate pair is joined into one code point and the second unit is consumed by the
        // ++i. For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Six bits go into the last byte and the rest into the first: E9 becomes C3 A9.
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Prints the fields as they are stored, without any zone conversion.
inline std::string TimeText(const SYSTEMTIME& st) {
    char b[48];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return b;
}

// name|d, l, f or ?|size|modification time (UTC)
inline std::string DescribeItem(const CDirItem& item) {
    // Any other type becomes "?", so an unexpected value fails the comparison instead of passing
    // as a file.
    const char* type = item.Type == typeDirectory ? "d"
                       : item.Type == typeSymlink ? "l"
                       : item.Type == typeFile    ? "f"
                                                  : "?";
    return Utf8(item.Name) + "|" + type + "|" + std::to_string(item.Size) + "|" +
           TimeText(item.ModificationTime);
}

inline std::vector<std::string> Names(const CDirItems& items) {
    std::vector<std::string> out;
    for (const CDirItem* item : items.Items) out.push_back(Utf8(item->Name));
    return out;
}

inline std::vector<std::string> Described(const CDirItems& items) {
    std::vector<std::string> out;
    for (const CDirItem* item : items.Items) out.push_back(DescribeItem(*item));
    return out;
}

// Holds one COM reference.
struct Releaser {
    // A template, so that one deleter serves any type with a Release method.
    template <class T>
    void operator()(T* p) const {
        if (p) p->Release();
    }
};
// Takes over the reference it is given and adds none of its own, which fits a pointer fresh from
// Create.
template <class T>
using Held = std::unique_ptr<T, Releaser>;

// Waits, with a generous bound, until RemoveAll's release threads have ended.
inline bool WaitForReleases() {
    // The steady clock is not moved by changes of the system time, so the bound holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CDirItems::PendingReleaseThreads() > 0) {
        // Gives up with false, so a stuck thread fails the test rather than hanging it.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

using zev::harness::ScopedTz;

}  // namespace listing_test
