// Calendar, UTC and local-time conversions, and the 64-bit split that the COM interface uses.
#pragma once

#include <ctime>

#include "platform/wintypes.h"

// Copies the calendar fields of a C library time record into a SYSTEMTIME (day of week and
// milliseconds are left as they were).
void TmToSystemTime(SYSTEMTIME* st, const std::tm* tm);
// The reverse; fields without a counterpart are left as they were.
void SystemTimeToTm(std::tm* tm, const SYSTEMTIME* st);

// Convert in place between UTC and the computer's local time, with the daylight-saving rule
// in force on that date. Both return non-zero on success and leave the record as it was
// otherwise.
BOOL UtcToLocalTime(SYSTEMTIME* st);
BOOL LocalToUtcTime(SYSTEMTIME* st);
// The same for every year a SYSTEMTIME holds: before 1601, which the zone's rules do not
// cover, a date keeps the offset the zone had at the start of 1601, so both directions stay
// each other's inverse.
BOOL UtcToLocalTimeAnyYear(SYSTEMTIME* st);
BOOL LocalToUtcTimeAnyYear(SYSTEMTIME* st);

// A timegm for the proleptic Gregorian calendar that also normalises the record: seconds
// since 1970-01-01 00:00:00 UTC, or -1 for a date before 1970 or after the year 9999.
// Computed in 64 bits, so dates after 2038 stay valid; callers with 32-bit wire fields check
// the range themselves.
LONGLONG TmToUnixTime(std::tm* tm);
// The same count for every date an OLE date can hold (years 100 to 9999), negative before
// 1970; false, with no count, outside that range.
bool TmToCalendarSeconds(std::tm* tm, LONGLONG* seconds);

// The reverse of TmToUnixTime for seconds since 1970 (a gmtime without the C library's zone
// machinery): all calendar fields, day of week and day of year included.
void UnixTimeToTm(LONGLONG seconds, std::tm* tm);

// 64-bit values cross the interface as two signed 32-bit words, low word first.
constexpr LONGLONG MakeInt64(LONG low, LONG high) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) |
                                 static_cast<DWORD>(low));
}
constexpr LONG HiPart(LONG /*low*/, LONG high) {
    return high;
}
constexpr LONG LoPart(LONG low, LONG /*high*/) {
    return low;
}
constexpr LONG LowWord32(LONGLONG v) {
    return static_cast<LONG>(static_cast<DWORD>(v));
}
constexpr LONG HighWord32(LONGLONG v) {
    return static_cast<LONG>(static_cast<DWORD>(static_cast<ULONGLONG>(v) >> 32));
}
