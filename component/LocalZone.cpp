#include "component/LocalZone.h"

#include <ctime>

#include "component/TimeHelpers.h"

namespace {

// The records SYSTEMTIME can name: the range Windows accepts, up to the year 9999.
bool IsValidRecord(const SYSTEMTIME* st) {
    return st->wYear >= 1601 && st->wYear <= 9999 && st->wMonth >= 1 && st->wMonth <= 12 &&
           st->wDay >= 1 && st->wDay <= 31 && st->wHour < 24 && st->wMinute < 60 &&
           st->wSecond < 60;
}

}  // namespace

// The zone of this process (TZ), with the rule in force on the converted date. A local time
// that falls into a skipped hour is read with the offset before the change; an hour that
// occurs twice is read as its first occurrence (daylight time).
BOOL ZoneUtcToLocal(const SYSTEMTIME* utc, SYSTEMTIME* out) {
    if (!IsValidRecord(utc)) return FALSE;
    tzset();
    std::tm tm{};
    SystemTimeToTm(&tm, utc);
    const LONGLONG seconds = TmToUnixTime(&tm);
    if (seconds < 0) return FALSE;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return FALSE;
    *out = *utc;
    TmToSystemTime(out, &local);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    return TRUE;
}

BOOL ZoneLocalToUtc(const SYSTEMTIME* local, SYSTEMTIME* out) {
    if (!IsValidRecord(local)) return FALSE;
    tzset();
    std::tm tm{};
    SystemTimeToTm(&tm, local);
    tm.tm_isdst = 1;  // first reading of a repeated hour
    std::tm probe = tm;
    std::time_t t = mktime(&probe);
    if (t == static_cast<std::time_t>(-1)) return FALSE;
    if (probe.tm_isdst <= 0) {
        // No daylight time on that date: read it as standard time.
        probe = tm;
        probe.tm_isdst = 0;
        t = mktime(&probe);
        if (t == static_cast<std::time_t>(-1)) return FALSE;
    }
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return FALSE;
    *out = *local;
    TmToSystemTime(out, &utc);
    out->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    return TRUE;
}
