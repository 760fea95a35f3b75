/*
 * Turns the columns of a listing line into numbers, tokens and times. Text is passed around as
 * views, so a returned token points into the line and must not outlive it. Decimal digits run
 * through ParseDecimal64, which saturates instead of wrapping. The date functions lay the given
 * fields over a std::tm, where a negative one counts as not given, and end in Seconds. ListClock
 * supplies the "now" they start from; the only state kept between calls is the per-thread value in
 * NowSeconds.
 */
#include "listing/ListHelpers.h"

#include <climits>

#include "component/TimeHelpers.h"

namespace {

constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::int64_t ParseDecimal64(std::string_view text, std::size_t n) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < text.size() && i < n && IsDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, so the product cannot overflow: after 922337203685477580 a 7
        // still fits and gives INT64_MAX exactly, while an 8 saturates.
        if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

bool ParseSizeWithUnit(std::string_view f, std::int64_t* bytes) {
    std::size_t i = 0;
    while (i < f.size() && IsDigit(f[i])) ++i;
    const std::string_view whole = f.substr(0, i);
    std::string_view fraction;
    if (i < f.size() && f[i] == '.') {
        const std::size_t start = ++i;
        while (i < f.size() && IsDigit(f[i])) ++i;
        fraction = f.substr(start, i - start);
    }
    std::string_view unit = f.substr(i);
    // Digits before the point and a unit are both required: ".5k" and a plain "1024" are refused,
    // while "1.k" is 1024.
    if (whole.empty() || unit.empty()) return false;
    // "MB" shrinks to "M". A lone "B" stays as it is and fails the unit lookup below.
    if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit = unit.substr(0, 1);
    if (unit.size() != 1) return false;
    static constexpr std::string_view kUnits = "kmgt";
    const std::size_t power = kUnits.find(static_cast<char>(unit[0] | 0x20));
    if (power == std::string_view::npos) return false;
    // The position in kUnits gives the power of 1024: k shifts by 10, t by 40.
    const int shift = 10 * static_cast<int>(power + 1);
    const std::int64_t units = ParseDecimal(whole);
    // Comparing against the shifted-down maximum catches the overflow before the shift; a whole
    // part that already saturated ends here too.
    if (units > (INT64_MAX >> shift)) {
        *bytes = INT64_MAX;
        return true;
    }
    std::int64_t value = units << shift;
    // Listings print one or two decimals; past the sixth they are dropped.
    const std::string_view digits = fraction.substr(0, 6);
    if (!digits.empty()) {
        std::int64_t scale = 1;
        for (std::size_t d = 0; d < digits.size(); ++d) scale *= 10;
        // digits / scale of a unit, rounded: the product stays below 2^63 for every unit.
        const __int128 part = (static_cast<__int128>(ParseDecimal(digits)) << shift) + scale / 2;
        const std::int64_t add = static_cast<std::int64_t>(part / scale);
        // Rounding can lift the fraction to a full unit (".999999k" adds 1024), so the sum can
        // pass the maximum although the whole part fitted.
        value = value > INT64_MAX - add ? INT64_MAX : value + add;
    }
    *bytes = value;
    return true;
}

int ParseDecimalField(std::string_view text, std::size_t n) {
    // Calendar fields get small sums (an afternoon's 12 hours) added: keep room for them.
    constexpr std::int64_t kLargest = 1000000000;
    const std::int64_t v = ParseDecimal64(text, n);
    return v > kLargest ? static_cast<int>(kLargest) : static_cast<int>(v);
}

// Stops at the first other character: "1fg" stores 31 and returns 2. The count tells a real zero
// from text without digits, which stores 0 and returns 0.
std::size_t ParseHexDigits(std::string_view text, unsigned long long* value) {
    unsigned long long v = 0;
    std::size_t digits = 0;
    for (char c : text) {
        int d;
        if (IsDigit(c))
            d = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            d = (c | 0x20) - 'a' + 10;
        else
            break;
        v = (v << 4) | static_cast<unsigned>(d);
        ++digits;
    }
    *value = v;
    return digits;
}

// Compares the first three characters only, so "June" matches "jun". MonthFromName checks the
// length first and therefore refuses it.
bool MonthNameEquals(std::string_view text, const char* lower) {
    if (text.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (Lower(text[i]) != lower[i]) return false;
    return true;
}

int MonthFromName(std::string_view text) {
    if (text.size() != 3) return -1;
    for (int m = 0; m < 12; ++m)
        if (MonthNameEquals(text, kMonths[m])) return m;
    return -1;
}

bool AllDigits(std::string_view text) {
    // Empty text is not a number, so a caller that passes this test has at least one digit to
    // parse.
    if (text.empty()) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // A pos past the end is pulled back to size(), which keeps substr on the result from throwing.
    return pos < text.size() ? pos : text.size();
}

std::size_t FindBlank(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] != ' ') ++pos;
    return pos < text.size() ? pos : text.size();
}

std::string_view TrimBlanks(std::string_view text) {
    return TrimChars(text, " ");
}

std::string_view TrimChars(std::string_view text, std::string_view set) {
    const std::size_t b = text.find_first_not_of(set);
    // Text made up of the set alone gives an empty view at the end of the text, still pointing
    // into it.
    if (b == std::string_view::npos) return text.substr(text.size());
    const std::size_t e = text.find_last_not_of(set);
    return text.substr(b, e - b + 1);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view lowerPart) {
    if (lowerPart.size() > text.size()) return false;
    for (std::size_t i = 0; i + lowerPart.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, lowerPart.size()), lowerPart)) return true;
    return false;
}

// Leaves pos_ on the separator after the token, or at the end, which FollowedByBlank and Rest rely
// on. The starting position must not exceed the text's size, or substr throws.
std::string_view TokenReader::Next() {
    const std::size_t start = Skip(pos_);
    pos_ = start;
    while (pos_ < text_.size() && !IsSeparator(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
}

// Each part counts only its leading digits, and an empty one is 0: "12:30:45pm" gives 12, 30 and
// 45. Ranges are left to the caller, and the outputs stay untouched on failure.
bool SplitThreeNumbers(std::string_view text, char sep, int* a, int* b, int* c) {
    const std::size_t s1 = text.find(sep);
    if (s1 == std::string_view::npos) return false;
    const std::size_t s2 = text.find(sep, s1 + 1);
    if (s2 == std::string_view::npos) return false;
    *a = ParseDecimalField(text.substr(0, s1));
    *b = ParseDecimalField(text.substr(s1 + 1, s2 - s1 - 1));
    *c = ParseDecimalField(text.substr(s2 + 1));
    return true;
}

int ExpandYear(int year, int pivot) {
    if (year >= 1000) return year;
    if (year >= 100) return year + 1900;
    // With the default pivot, 49 becomes 2049 and 50 becomes 1950.
    return year < pivot ? year + 2000 : year + 1900;
}

ListClock ListClock::At(std::time_t t) {
    ListClock c;
    localtime_r(&t, &c.local);
    gmtime_r(&t, &c.utc);
    for (std::tm* tm : {&c.local, &c.utc}) {
        // A line without seconds takes them from now, so zero here gives it a full minute.
        tm->tm_sec = 0;
        tm->tm_wday = 0;
        tm->tm_isdst = 0;
    }
    return c;
}

ListClock ListClock::Now() {
    return At(std::time(nullptr));
}

namespace {

// Seconds of a date within what a host's date type holds, or the record's "no date" (0).
std::int64_t Seconds(std::tm tm) {
    LONGLONG t = 0;
    return TmToCalendarSeconds(&tm, &t) ? t : 0;
}

// Every line of a listing asks with the same now; remember its value.
std::int64_t NowSeconds(const std::tm& now) {
    thread_local std::tm last{};
    thread_local bool known = false;
    thread_local std::int64_t lastSeconds = 0;
    // The flag is needed because a zeroed now would otherwise match the initial last. Only the six
    // fields that make up the time are compared.
    if (!known || now.tm_year != last.tm_year || now.tm_mon != last.tm_mon ||
        now.tm_mday != last.tm_mday || now.tm_hour != last.tm_hour || now.tm_min != last.tm_min ||
        now.tm_sec != last.tm_sec) {
        last = now;
        known = true;
        lastSeconds = Seconds(now);
    }
    return lastSeconds;
}

// A four-digit year stands as written (1800 is 1800); a shorter one counts from 1900, so
// 98 is 1998 and 126 is 2026. A date the host's date type cannot hold has no date at all
// rather than a made-up one.
std::int64_t Finish(std::tm tm, int year) {
    tm.tm_year = year >= 1000 ? year - 1900 : year;
    return Seconds(tm);
}

// Zero is a given value; only a negative one leaves the field as the caller prepared it.
void Apply(std::tm* tm, int month, int day, int hour, int minute, int second) {
    if (second >= 0) tm->tm_sec = second;
    if (minute >= 0) tm->tm_min = minute;
    if (hour >= 0) tm->tm_hour = hour;
    if (day >= 0) tm->tm_mday = day;
    if (month >= 0) tm->tm_mon = month;
}

}  // namespace

std::int64_t MakeListTime(std::tm now, int year, int month, int day, int hour, int minute,
                          int second) {
    std::tm tm = now;
    Apply(&tm, month, day, hour, minute, second);
    // Zero also means no year, so a "00" column has to go through ExpandYear before it gets here.
    if (year <= 0) {
        year = now.tm_year + 1900;
        if (month >= 0 && day >= 0) {
            // More than a day ahead (carrying across month ends) means last year's date.
            std::tm candidate = tm;
            candidate.tm_sec = 0;
            // With now at 10 January 2026 12:00, "Dec 31 10:00" would lie months ahead and becomes
            // 2025, while "Jan 11 11:00" is 23 hours ahead and stays in 2026.
            if (Seconds(candidate) > NowSeconds(now) + 86400) --year;
        }
    }
    return Finish(tm, year);
}

std::int64_t MakeListTimeAsWritten(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // No century is added: 98 means the year 98 here, where Finish would read 1998. Fields not
    // given stay zero, as no clock is involved.
    tm.tm_year = year - 1900;
    Apply(&tm, month, day, hour, minute, second);
    return Seconds(tm);
}

std::int64_t MakeListTimeThisYear(std::tm now, int month, int day, int hour, int minute) {
    std::tm tm = now;
    Apply(&tm, month, day, hour, minute, 0);
    return Finish(tm, now.tm_year + 1900);
}

void SystemTimeFromTm(SYSTEMTIME* st, const std::tm* tm) {
    TmToSystemTime(st, tm);
}

// No zone is applied, so local times must be converted to UTC before the call.
void SystemTimeFromSeconds(SYSTEMTIME* st, std::int64_t seconds) {
    std::tm tm{};
    UnixTimeToTm(seconds, &tm);
    SystemTimeFromTm(st, &tm);
}
