/*
 * Converts between SYSTEMTIME fields, FILETIME tick counts and the process's local time on top of
 * the POSIX clock and calendar calls. Calendar input is checked by Valid and goes through a tm to
 * timegm or mktime; calendar results come back through FromTm, with the milliseconds passed beside
 * the tm, which cannot hold them. Local conversions call tzset first, because localtime_r need not
 * reread the zone settings itself.
 */
#include "platform/timezone.h"

#include <time.h>

#include <cstring>

#include "platform/kernel.h"

namespace {

// A FILETIME tick lasts 100 ns, so one millisecond is 10000 ticks.
constexpr long long kTicksPerSecond = 10000000LL;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr long long kEpochDelta = 11644473600LL;

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// wDayOfWeek is not checked, so a wrong weekday passes. The WORD fields are unsigned, which is why
// the time fields need an upper test only.
bool Valid(const SYSTEMTIME& st, int minYear, int maxYear) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < minYear || st.wYear > maxYear || st.wMonth < 1 || st.wMonth > 12) return false;
    int days = kDays[st.wMonth - 1] + (st.wMonth == 2 && IsLeap(st.wYear));
    return st.wDay >= 1 && st.wDay <= days && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

tm ToTm(const SYSTEMTIME& st) {
    tm t{};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    return t;
}

SYSTEMTIME FromTm(const tm& t, WORD ms) {
    SYSTEMTIME st{};
    st.wYear = WORD(t.tm_year + 1900);
    st.wMonth = WORD(t.tm_mon + 1);
    st.wDayOfWeek = WORD(t.tm_wday);
    st.wDay = WORD(t.tm_mday);
    st.wHour = WORD(t.tm_hour);
    st.wMinute = WORD(t.tm_min);
    st.wSecond = WORD(t.tm_sec);
    st.wMilliseconds = ms;
    return st;
}

bool SameFields(const tm& a, const tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || !Valid(*st, 1601, 30827)) return Fail(ERROR_INVALID_PARAMETER);
    tm t = ToTm(*st);
    // timegm reads the fields as UTC. With the year at 1601 or later the sum is never negative, so
    // the unsigned cast below holds: 1970-01-01 gives 0 + 11644473600 seconds, or
    // 116444736000000000 ticks.
    long long secs = static_cast<long long>(timegm(&t)) + kEpochDelta;
    unsigned long long ticks =
        static_cast<unsigned long long>(secs) * kTicksPerSecond + st->wMilliseconds * 10000ULL;
    ft->dwLowDateTime = DWORD(ticks);
    ft->dwHighDateTime = DWORD(ticks >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st) return Fail(ERROR_INVALID_PARAMETER);
    unsigned long long ticks = (ULONGLONG(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    if (ticks >= 0x8000000000000000ULL) return Fail(ERROR_INVALID_PARAMETER);
    // The cast to time_t comes before the subtraction so that dates before 1970 can go negative: 0
    // ticks give -11644473600, which is 1601-01-01.
    time_t secs = time_t(ticks / kTicksPerSecond) - time_t(kEpochDelta);
    tm t{};
    if (!gmtime_r(&secs, &t)) return Fail(ERROR_INVALID_PARAMETER);
    *st = FromTm(t, WORD((ticks % kTicksPerSecond) / 10000));
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long ticks =
        (static_cast<unsigned long long>(ts.tv_sec) + kEpochDelta) * kTicksPerSecond +
        static_cast<unsigned long long>(ts.tv_nsec) / 100;
    ft->dwLowDateTime = DWORD(ticks);
    ft->dwHighDateTime = DWORD(ticks >> 32);
}

void GetSystemTime(LPSYSTEMTIME st) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(LPSYSTEMTIME st) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    tzset();
    localtime_r(&ts.tv_sec, &t);
    *st = FromTm(t, WORD(ts.tv_nsec / 1000000));
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local) {
    if (zone) return Fail(ERROR_NOT_SUPPORTED);
    if (!utc || !local || !Valid(*utc, 1601, 30827)) return Fail(ERROR_INVALID_PARAMETER);
    tm t = ToTm(*utc);
    time_t secs = timegm(&t);
    tm out{};
    tzset();
    if (!localtime_r(&secs, &out)) return Fail(ERROR_INVALID_PARAMETER);
    *local = FromTm(out, utc->wMilliseconds);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     LPSYSTEMTIME utc) {
    if (zone) return Fail(ERROR_NOT_SUPPORTED);
    if (!local || !utc || !Valid(*local, 1601, 30827)) return Fail(ERROR_INVALID_PARAMETER);
    const tm want = ToTm(*local);
    tzset();
    // Try the time as standard and as daylight time; keep the readings that give it back.
    time_t found[2];
    int n = 0;
    time_t standard = -1;
    for (int dst = 0; dst <= 1; ++dst) {
        // mktime rewrites its argument, so each pass starts from a fresh copy of the wanted
        // fields.
        tm t = want;
        t.tm_isdst = dst;
        time_t secs = mktime(&t);
        if (dst == 0) standard = secs;
        tm check{};
        if (localtime_r(&secs, &check) && SameFields(check, want) && check.tm_isdst == dst)
            found[n++] = secs;
    }
    // When clocks go back, a local time occurs twice and the earlier instant wins: 02:30 in a zone
    // at +1 and +2 hours is 01:30 or 00:30 UTC, so 00:30 is taken. A time skipped when clocks go
    // forward matches neither reading and falls back to the standard one.
    time_t chosen = n == 2   ? (found[0] < found[1] ? found[0] : found[1])
                    : n == 1 ? found[0]
                             : standard;
    tm out{};
    if (!gmtime_r(&chosen, &out)) return Fail(ERROR_INVALID_PARAMETER);
    *utc = FromTm(out, local->wMilliseconds);
    return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
    if (!tzi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    std::memset(tzi, 0, sizeof *tzi);
    time_t now = time(nullptr);
    tm local{};
    tzset();
    localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC, while Bias is minutes to add to local time to reach UTC,
    // so +3600 becomes -60. The offset already includes daylight time, and DaylightBias stays 0
    // from the memset.
    tzi->Bias = LONG(-local.tm_gmtoff / 60);
    return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
