/*
 * Converts between SYSTEMTIME and the OLE DATE, a double whose integer part counts days from
 * 1899-12-30 and whose fraction is the time of day. Both directions pass through a day count based
 * on 1970-01-01, shifted by kOleEpoch. The resolution is one second: milliseconds are ignored
 * going in and set to zero coming out.
 */
#include "platform/oledate.h"

#include <cmath>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last. 1970-01-01 becomes day 306 of year
    // 1969 and gives 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;
}

void CivilFromDays(long z, long* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = long(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

const long kOleEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

INT SystemTimeToVariantTime(LPSYSTEMTIME st, DATE* pvtime) {
    if (!st || !pvtime) return FALSE;
    if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59)
        return FALSE;
    // 1899-12-29 06:00 has days -1 and time 0.25, and is stored as -1.25.
    const double days = double(DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kOleEpoch);
    const double time = (st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond) / 86400.0;
    // Before the epoch the integer part counts back while the time still counts forward.
    *pvtime = days >= 0 ? days + time : days - time;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME st) {
    // Times on the earliest day run downward from kMinOleDate, so values up to a full day below
    // it, exclusive, are let through.
    if (!st || !std::isfinite(vtime) || vtime <= kMinOleDate - 1.0 || vtime >= kMaxOleDate + 1e-5)
        return FALSE;
    double whole = std::trunc(vtime);
    long days = long(whole);
    long secs = std::lround(std::fabs(vtime - whole) * 86400.0);
    if (secs >= 86400) {  // rounded up to the next midnight
        secs -= 86400;
        days += 1;
    }
    long y;
    unsigned m, d;
    CivilFromDays(days + kOleEpoch, &y, &m, &d);
    if (y < 100 || y > 9999) return FALSE;
    st->wYear = WORD(y);
    st->wMonth = WORD(m);
    st->wDay = WORD(d);
    st->wHour = WORD(secs / 3600);
    st->wMinute = WORD(secs / 60 % 60);
    st->wSecond = WORD(secs % 60);
    st->wMilliseconds = 0;
    // 1970-01-01 (day 0 of the civil count) was a Thursday.
    long dow = (days + kOleEpoch + 4) % 7;
    // The remainder of a negative number is negative in C++: 1899-12-30 is day -25569 and gives
    // -1, which becomes 6, a Saturday.
    st->wDayOfWeek = WORD(dow < 0 ? dow + 7 : dow);
    return TRUE;
}
