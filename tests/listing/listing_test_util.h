// Shared helpers of the listing tests: a fixed clock and a compact text form of records.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "listing/LineParsers.h"

namespace listing_test {

// "now" is 2019-06-10 12:00 unless a test says otherwise, both as local and UTC fields.
inline ListClock FixedClock(int year = 2019, int mon1 = 6, int day = 10, int hour = 12,
                            int min = 0) {
    ListClock c;
    c.local.tm_year = year - 1900;
    c.local.tm_mon = mon1 - 1;
    c.local.tm_mday = day;
    c.local.tm_hour = hour;
    c.local.tm_min = min;
    c.utc = c.local;
    return c;
}

inline std::string SecondsText(std::int64_t t) {
    if (t == 0) return "-";
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

// name|d,l or f|size|mtime|owner|group|permissions|extra, and the access time when given.
inline std::string Describe(const ParsedLine& r) {
    if (!r) return "refused";
    std::string s(r->name);
    s += r->link ? "|l|" : r->directory ? "|d|" : "|f|";
    s += std::to_string(r->size) + "|" + SecondsText(r->modificationTime) + "|";
    s += std::string(r->owner) + "|" + std::string(r->group) + "|" + std::string(r->permissions) +
         "|" + std::string(r->extra);
    if (r->accessTime) s += "|a " + SecondsText(r->accessTime);
    return s;
}

}  // namespace listing_test
