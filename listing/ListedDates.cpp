/*
 * Recognises a single token of a listing line as a month, day, year, time or whole date. Each
 * function matches the complete token against fixed shapes and reports -1 or false otherwise,
 * writing its outputs only on success. Names and CJK signs are compared byte by byte, so the
 * caller need not know the line's encoding. SmallNumber splits digits from their suffix for months
 * and days, and DateFromListedToken reads month names through MonthFromListedName. Nothing is
 * remembered between calls, so a parser may try them in any order.
 */
#include "listing/ListedDates.h"

#include <iterator>

#include "listing/ListHelpers.h"

namespace {

// Names other locales' "ls" prints, lower case, without a trailing ".". English ones are
// MonthFromName's.
struct MonthName {
    const char* text;
    int month;
};
// Entries must be lower case, since only the token is folded, and at least three bytes long, since
// shorter tokens are refused before the search. A hex escape swallows any hex digits after it, so
// a name with a to f right behind one needs its literal split in two.
constexpr MonthName kMonthNames[] = {
    // German
    {"m\xc3\xa4r", 2},
    {"m\xe4r", 2},
    {"mrz", 2},
    {"m\xc3\xa4rz", 2},
    {"m\xe4rz", 2},
    {"mai", 4},
    {"okt", 9},
    {"dez", 11},
    {"januar", 0},
    {"februar", 1},
    {"april", 3},
    {"juni", 5},
    {"juli", 6},
    {"august", 7},
    {"september", 8},
    {"oktober", 9},
    {"november", 10},
    {"dezember", 11},
    // Hungarian
    {"febr", 1},
    {"m\xc3\xa1rc", 2},
    {"m\xe1rc", 2},
    {"\xc3\xa1pr", 3},
    {"\xe1pr", 3},
    {"m\xc3\xa1j", 4},
    {"m\xe1j", 4},
    {"j\xc3\xban", 5},
    {"j\xfan", 5},
    {"j\xc3\xbal", 6},
    {"j\xfal", 6},
    {"szept", 8},
    // English names longer than three letters
    {"january", 0},
    {"february", 1},
    {"march", 2},
    {"june", 5},
    {"july", 6},
    {"sept", 8},
    {"october", 9},
    {"december", 11},
};

// The CJK year, month and day signs: 年 月 日 (Chinese, Japanese) and 년 월 일 (Korean) in
// UTF-8, and the Japanese ones in Shift_JIS. A Shift_JIS sign begins with a byte that cannot
// follow a digit in UTF-8 text, so both encodings are told apart by their bytes alone.
constexpr std::string_view kYearSigns[] = {"\xe5\xb9\xb4", "\xeb\x85\x84", "\x94\x4e"};
constexpr std::string_view kMonthSigns[] = {"\xe6\x9c\x88", "\xec\x9b\x94", "\x8c\x8e"};
constexpr std::string_view kDaySigns[] = {"\xe6\x97\xa5", "\xec\x9d\xbc", "\x93\xfa"};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsLowerText(std::string_view token, const char* lower) {
    std::size_t i = 0;
    for (; lower[i] != '\0'; ++i)
        if (i >= token.size() || Lower(token[i]) != lower[i]) return false;
    // Both must end together: a token that merely starts with a table name is no match.
    return i == token.size();
}

// The number of one or two leading digits and what follows them.
int SmallNumber(std::string_view token, std::string_view* rest) {
    std::size_t n = 0;
    while (n < token.size() && n < 3 && IsDigit(token[n])) ++n;
    // The scan goes on to a third digit so that "123" is refused here rather than read as 12
    // followed by "3". On failure rest is not written.
    if (n == 0 || n > 2) return -1;
    *rest = token.substr(n);
    return ParseDecimalField(token.substr(0, n));
}

// Compares the whole of rest with each sign, so anything before or after the sign makes it fail.
bool EndsWithOneOf(std::string_view rest, const std::string_view* signs, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (rest == signs[i]) return true;
    return false;
}

bool Digits(std::string_view text, std::size_t n) {
    return text.size() == n && AllDigits(text);
}

}  // namespace

int MonthFromListedName(std::string_view token) {
    if (token.empty()) return -1;
    if (IsDigit(token[0])) {
        std::string_view rest;
        const int m = SmallNumber(token, &rest);
        // A bare "12" leaves rest empty and is refused: without the month sign it could as well be
        // a day.
        return m >= 1 && m <= 12 && EndsWithOneOf(rest, kMonthSigns, std::size(kMonthSigns)) ? m - 1
                                                                                             : -1;
    }
    // German servers print "Jan.," and "Mai," before the time.
    if (token.back() == ',') token.remove_suffix(1);
    // The comma goes first, so "Jan.," loses both marks. A token of just "," is empty by now,
    // hence the check before back().
    if (!token.empty() && token.back() == '.') token.remove_suffix(1);
    const int english = MonthFromName(token);
    if (english >= 0) return english;
    if (token.size() < 3) return -1;
    for (const MonthName& n : kMonthNames)
        if (EqualsLowerText(token, n.text)) return n.month;
    return -1;
}

int DayFromListedToken(std::string_view token) {
    std::string_view rest;
    const int d = SmallNumber(token, &rest);
    // Also catches the -1 of SmallNumber, before rest is looked at.
    if (d < 1 || d > 31) return -1;
    if (rest.empty() || rest == "." || rest == ",") return d;
    return EndsWithOneOf(rest, kDaySigns, std::size(kDaySigns)) ? d : -1;
}

int YearFromListedToken(std::string_view token) {
    // Any four digits pass, even a size such as 2048, so the caller must know from the column that
    // a year is meant. "20051" fails on its fifth digit.
    if (token.size() < 4 || !Digits(token.substr(0, 4), 4)) return -1;
    const std::string_view rest = token.substr(4);
    if (!rest.empty() && !EndsWithOneOf(rest, kYearSigns, std::size(kYearSigns))) return -1;
    return ParseDecimalField(token.substr(0, 4));
}

bool MonthDayFromListedToken(std::string_view token, int* month, int* day) {
    const std::size_t dash = token.find('-');
    // One or two characters are allowed on each side; a second dash would land in the day part and
    // fail AllDigits.
    if (dash == std::string_view::npos || dash == 0 || dash > 2 || token.size() - dash - 1 < 1 ||
        token.size() - dash - 1 > 2)
        return false;
    const std::string_view m = token.substr(0, dash), d = token.substr(dash + 1);
    if (!AllDigits(m) || !AllDigits(d)) return false;
    const int mm = ParseDecimalField(m), dd = ParseDecimalField(d);
    // "31-12" is refused, as the month comes first. The day is not checked against the month's
    // length, so "02-31" passes.
    if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return false;
    *month = mm - 1;
    *day = dd;
    return true;
}

bool TimeFromListedToken(std::string_view token, int* hour, int* minute, int* second) {
    // H:MM, HH:MM, HH:MM:SS
    std::size_t colon;
    if (token.size() >= 4 && token[1] == ':' && IsDigit(token[0]))
        colon = 1;
    else if (token.size() >= 5 && token[2] == ':' && IsDigit(token[0]) && IsDigit(token[1]))
        colon = 2;
    else
        return false;
    const char* m = token.data() + colon + 1;
    // The length checks above guarantee both characters: four with the colon at 1, five with it at
    // 2.
    if (!IsDigit(m[0]) || !IsDigit(m[1])) return false;
    // Stays -1 when no seconds are printed, which MakeListTime takes as not given.
    int s = -1;
    const std::size_t after = colon + 3;
    // after is the offset behind the minutes, 5 for "HH:MM", so the token must have exactly 5
    // characters or, with ":SS", 8.
    if (token.size() != after) {
        if (token.size() != after + 3 || token[after] != ':' || !IsDigit(token[after + 1]) ||
            !IsDigit(token[after + 2]))
            return false;
        s = (token[after + 1] - '0') * 10 + (token[after + 2] - '0');
    }
    const int h = colon == 1 ? token[0] - '0' : (token[0] - '0') * 10 + (token[1] - '0');
    const int mm = (m[0] - '0') * 10 + (m[1] - '0');
    if (h > 23 || mm > 59 || s > 59) return false;
    *hour = h;
    *minute = mm;
    *second = s;
    return true;
}

bool DateFromListedToken(std::string_view token, int* year, int* month, int* day) {
    // The shortest forms, "2005-6-7" and "1-jan-99", have 8 characters; "01-sept-2005" has 12.
    if (token.size() < 8 || token.size() > 12 || !IsDigit(token[0])) return false;
    const std::size_t s1 = token.find_first_of("-/.");
    if (s1 == std::string_view::npos) return false;
    const char sep = token[s1];
    // Both separators must be the same character, so "24.04-2003" is refused.
    const std::size_t s2 = token.find(sep, s1 + 1);
    if (s2 == std::string_view::npos) return false;
    const std::string_view a = token.substr(0, s1);
    const std::string_view b = token.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view c = token.substr(s2 + 1);
    int y, m, d;
    if (Digits(a, 4)) {  // 2005-06-07, 1999/10/12, 2019.12.31
        if (!AllDigits(b) || b.size() > 2 || !AllDigits(c) || c.size() > 2) return false;
        y = ParseDecimalField(a);
        m = ParseDecimalField(b) - 1;
        d = ParseDecimalField(c);
    } else if (a.size() <= 2 && AllDigits(a)) {  // 24-04-2003, 24.04.2003, 01-jun-99
        d = ParseDecimalField(a);
        // All-numeric dates with the day first need a four-digit year, so "01-02-03", whose order
        // is unclear, is not guessed at.
        if (AllDigits(b) && b.size() <= 2 && Digits(c, 4)) {
            m = ParseDecimalField(b) - 1;
            y = ParseDecimalField(c);
        } else if (sep == '-' && !b.empty() && !IsDigit(b[0]) && (Digits(c, 2) || Digits(c, 4))) {
            m = MonthFromListedName(b);
            // "99" becomes 1999, while a four-digit year passes through unchanged.
            y = ExpandYear(ParseDecimalField(c));
        } else {
            return false;
        }
    } else {
        return false;
    }
    // An unknown month name arrives here as -1, and so does a printed month of 00. "04/24/2003" is
    // read day first, gets month 23 and is refused.
    if (m < 0 || m > 11 || d < 1 || d > 31) return false;
    *year = y;
    *month = m;
    *day = d;
    return true;
}
