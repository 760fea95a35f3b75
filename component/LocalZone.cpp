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

// The zone of this process (TZ, read by tzset), with the rule in force on the converted date.
// A local time that falls into a skipped hour is read with the offset before the change; an
// hour that occurs twice is read as its first occurrence. Only localtime_r is asked, which
// does not read the zone files again per call.
BOOL ZoneUtcToLocal(const SYSTEMTIME* utc, SYSTEMTIME* out) {
    if (!IsValidRecord(utc)) return FALSE;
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

namespace {

// The local time's offset from UTC at instant t, or false.
bool OffsetAt(std::time_t t, long* offset) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    *offset = tm.tm_gmtoff;
    return true;
}

}  // namespace

BOOL ZoneLocalToUtc(const SYSTEMTIME* local, SYSTEMTIME* out) {
    if (!IsValidRecord(local)) return FALSE;
    std::tm tm{};
    SystemTimeToTm(&tm, local);
    // The local fields read as if they were UTC; timegm covers dates before 1970 too.
    const std::time_t asUtc = timegm(&tm);
    long before = 0, after = 0;
    if (!OffsetAt(asUtc - 86400, &before) || !OffsetAt(asUtc + 86400, &after)) return FALSE;
    const std::time_t t1 = asUtc - before, t2 = asUtc - after;
    long o1 = 0, o2 = 0;
    const bool valid1 = OffsetAt(t1, &o1) && o1 == before;
    const bool valid2 = OffsetAt(t2, &o2) && o2 == after;
    std::time_t t = t1;  // also a skipped hour: the offset before the change
    if (valid1 && valid2)
        t = t1 < t2 ? t1 : t2;  // twice: the first occurrence
    else if (valid2)
        t = t2;
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return FALSE;
    *out = *local;
    TmToSystemTime(out, &utc);
    out->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    return TRUE;
}
