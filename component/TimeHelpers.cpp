#include "component/TimeHelpers.h"

#include <climits>
#include <cstdint>

#include "component/LocalZone.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// What OLE dates can hold, and so what a SYSTEMTIME handed to a host can carry.
constexpr std::int64_t kFirstYear = 100;
constexpr std::int64_t kLastYear = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12), valid far beyond the
// range we accept; constant time, so absurd day counts from a listing cannot stall us.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count to the year before, so a leap day is the last day of its year and
    // shifts no later month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days before the month, counted from March: April gives (153 * 1 + 2) / 5 = 31, May (153 * 2
    // + 2) / 5 = 61.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, so 1970-01-01 comes out as day
    // 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, std::int64_t* m, std::int64_t* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. On an era's last day, (146096
    // - 100 + 4 - 1) / 365 gives year 399; without them it would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Floor division and the matching remainder, so negative fields borrow.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // C++ division rounds toward zero, so one is taken off for an inexact negative quotient: -1 by
    // 60 gives -1, and FloorMod then gives 59.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
    return a - FloorDiv(a, b) * b;
}

}  // namespace

void TmToSystemTime(SYSTEMTIME* st, const std::tm* tm) {
    st->wYear = static_cast<WORD>(tm->tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm->tm_mon + 1);
    st->wDay = static_cast<WORD>(tm->tm_mday);
    st->wHour = static_cast<WORD>(tm->tm_hour);
    st->wMinute = static_cast<WORD>(tm->tm_min);
    st->wSecond = static_cast<WORD>(tm->tm_sec);
}

void SystemTimeToTm(std::tm* tm, const SYSTEMTIME* st) {
    tm->tm_year = st->wYear - 1900;
    tm->tm_mon = st->wMonth - 1;
    tm->tm_mday = st->wDay;
    tm->tm_hour = st->wHour;
    tm->tm_min = st->wMinute;
    tm->tm_sec = st->wSecond;
}

BOOL UtcToLocalTime(SYSTEMTIME* st) {
    SYSTEMTIME local{};
    // Converting into a separate record keeps the caller's intact on failure.
    if (!ZoneUtcToLocal(st, &local)) return FALSE;
    *st = local;
    return TRUE;
}

BOOL LocalToUtcTime(SYSTEMTIME* st) {
    SYSTEMTIME utc{};
    if (!ZoneLocalToUtc(st, &utc)) return FALSE;
    *st = utc;
    return TRUE;
}

namespace {

// Normalises the record in place (every field carried into the next larger one, in 64 bits
// so no field value can overflow) and gives its seconds since 1970, negative before it.
// False, with no count, for a year outside firstYear..kLastYear.
bool NormaliseAndCount(std::tm* tm, std::int64_t firstYear, std::int64_t* seconds) {
    std::int64_t sec = tm->tm_sec, min = tm->tm_min, hour = tm->tm_hour;
    min += FloorDiv(sec, 60);
    sec = FloorMod(sec, 60);
    hour += FloorDiv(min, 60);
    min = FloorMod(min, 60);
    const std::int64_t dayCarry = FloorDiv(hour, 24);
    hour = FloorMod(hour, 24);
    const std::int64_t year =
        static_cast<std::int64_t>(tm->tm_year) + 1900 + FloorDiv(tm->tm_mon, 12);
    const std::int64_t mon = FloorMod(tm->tm_mon, 12);

    // Day overflow walks through month lengths, which is plain day arithmetic.
    const std::int64_t days =
        DaysFromCivil(year, mon + 1, 1) + static_cast<std::int64_t>(tm->tm_mday) - 1 + dayCarry;
    std::int64_t y, m, d;
    CivilFromDays(days, &y, &m, &d);
    if (y > kLastYear) return false;  // also keeps the year within the record's int

    tm->tm_sec = static_cast<int>(sec);
    tm->tm_min = static_cast<int>(min);
    tm->tm_hour = static_cast<int>(hour);
    tm->tm_mday = static_cast<int>(d);
    tm->tm_mon = static_cast<int>(m - 1);
    if (y < firstYear) {
        if (y - 1900 >= INT_MIN) tm->tm_year = static_cast<int>(y - 1900);
        return false;
    }
    tm->tm_year = static_cast<int>(y - 1900);
    tm->tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
    tm->tm_wday = static_cast<int>(FloorMod(days + 4, 7));
    *seconds = days * kSecondsPerDay + hour * 3600 + min * 60 + sec;
    return true;
}

// The zone functions take no date before this year.
constexpr WORD kFirstZoneYear = 1601;

bool SecondsOfSystemTime(const SYSTEMTIME& st, std::int64_t* seconds) {
    std::tm tm{};
    SystemTimeToTm(&tm, &st);
    return NormaliseAndCount(&tm, 1, seconds);
}

// The zone's offset (local minus UTC) on the first day it can convert.
bool EarliestZoneOffset(std::int64_t* offset) {
    SYSTEMTIME utc{};
    utc.wYear = kFirstZoneYear, utc.wMonth = 1, utc.wDay = 2;
    SYSTEMTIME local{};
    std::int64_t u = 0, l = 0;
    if (!ZoneUtcToLocal(&utc, &local) || !SecondsOfSystemTime(utc, &u) ||
        !SecondsOfSystemTime(local, &l))
        return false;
    *offset = l - u;
    return true;
}

BOOL ShiftEarlyDate(SYSTEMTIME* st, int sign) {
    std::int64_t offset = 0, seconds = 0;
    if (st->wYear >= kFirstZoneYear || !EarliestZoneOffset(&offset) ||
        !SecondsOfSystemTime(*st, &seconds))
        return FALSE;
    std::tm tm{};
    UnixTimeToTm(seconds + sign * offset, &tm);
    TmToSystemTime(st, &tm);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    return TRUE;
}

}  // namespace

BOOL UtcToLocalTimeAnyYear(SYSTEMTIME* st) {
    return UtcToLocalTime(st) || ShiftEarlyDate(st, 1);
}

BOOL LocalToUtcTimeAnyYear(SYSTEMTIME* st) {
    return LocalToUtcTime(st) || ShiftEarlyDate(st, -1);
}

LONGLONG TmToUnixTime(std::tm* tm) {
    std::int64_t seconds = -1;
    return NormaliseAndCount(tm, 1970, &seconds) ? seconds : -1;
}

bool TmToCalendarSeconds(std::tm* tm, LONGLONG* seconds) {
    std::int64_t s = 0;
    if (!NormaliseAndCount(tm, kFirstYear, &s)) return false;
    *seconds = s;
    return true;
}

void UnixTimeToTm(LONGLONG seconds, std::tm* tm) {
    // Floor division keeps the rest within 0-86399 for negative seconds too: -1 is 23:59:59 on day
    // -1.
    const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const std::int64_t rest = FloorMod(seconds, kSecondsPerDay);
    std::int64_t y, m, d;
    CivilFromDays(days, &y, &m, &d);
    tm->tm_year = static_cast<int>(y - 1900);
    tm->tm_mon = static_cast<int>(m - 1);
    tm->tm_mday = static_cast<int>(d);
    tm->tm_hour = static_cast<int>(rest / 3600);
    tm->tm_min = static_cast<int>(rest / 60 % 60);
    tm->tm_sec = static_cast<int>(rest % 60);
    tm->tm_wday = static_cast<int>(FloorMod(days + 4, 7));
    tm->tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
    tm->tm_isdst = 0;
}
