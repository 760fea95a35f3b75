/*
 * Converts Automation text to numbers, booleans and dates, and formats doubles and dates as text.
 * The parsers trim blanks, then move an index through the view and accept the input only if it is
 * used up, so trailing characters make it invalid. Numbers are first copied into a checked ASCII
 * string and then given to strtold. Dates are gathered into a SYSTEMTIME, which
 * SystemTimeToVariantTime validates and converts; formatting goes the opposite way. Nothing here
 * keeps state between calls.
 */
#include "oleauto/variant_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/oledate.h"

namespace platform_detail {

namespace {

// 0xA0 is the no-break space.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == 0xA0;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds A to Z only, which is enough for the ASCII words, prefixes and hex digits compared here.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Sixteen hex digits fill exactly 64 bits, so the length limit also keeps v from overflowing.
// Leading zeros count as digits: &HFFFFFFFF takes the signed 32-bit path below, while &H0FFFFFFFF
// has nine digits and reads as 4294967295.
ParseResult ParseRadix(std::u16string_view digits, int radix, long double* out) {
    if (digits.empty() || digits.size() > 16) return ParseResult::Invalid;
    unsigned long long v = 0;
    for (char16_t c : digits) {
        int d = c >= u'0' && c <= u'9'                 ? c - u'0'
                : Lower(c) >= u'a' && Lower(c) <= u'f' ? Lower(c) - u'a' + 10
                                                       : 99;
        // Characters that are no digit at all got 99, so this one test refuses them together with
        // digits too large for the radix, such as the 8 in &O8.
        if (d >= radix) return ParseResult::Invalid;
        v = v * unsigned(radix) + unsigned(d);
    }
    // &H literals are 32-bit: &HFFFFFFFF reads as -1, as on Windows.
    if (v <= 0xFFFFFFFFull && digits.size() <= 8 && radix == 16)
        *out = static_cast<long double>(static_cast<LONG>(static_cast<DWORD>(v)));
    else
        *out = static_cast<long double>(v);
    return ParseResult::Ok;
}

}  // namespace

// Copies only accepted characters to ascii, so words strtold would take, such as "inf" or "nan",
// never reach it. For example "-1,234.5e2" becomes "-1234.5e2" and reads as -123450.
ParseResult ParseNumber(std::u16string_view text, long double* out) {
    std::u16string_view s = Trim(text);
    // A bare "&H" is too short for this branch and ends as Invalid below, because it has no
    // digits.
    if (s.size() > 2 && s[0] == u'&') {
        if (Lower(s[1]) == u'h') return ParseRadix(s.substr(2), 16, out);
        if (Lower(s[1]) == u'o') return ParseRadix(s.substr(2), 8, out);
    }
    std::string ascii;
    size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii.push_back(char(s[i++]));
    bool digits = false, point = false;
    // Commas are dropped wherever they follow a digit and precede the point; group sizes are not
    // checked, so "1,2,3" reads as 123. A blank inside the number stops the loop and fails the end
    // check.
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            ascii.push_back(char(c));
            digits = true;
        } else if (c == u',' && digits && !point) {
            continue;  // thousands separator
        } else if (c == u'.' && !point) {
            ascii.push_back('.');
            point = true;
        } else {
            break;
        }
    }
    // Refuses empty text, a lone sign and a lone point; ".5" and "5." both pass.
    if (!digits) return ParseResult::Invalid;
    if (i < s.size() && Lower(s[i]) == u'e') {
        ascii.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii.push_back(char(s[i++]));
        bool expDigits = false;
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
            ascii.push_back(char(s[i]));
            expDigits = true;
        }
        if (!expDigits) return ParseResult::Invalid;
    }
    if (i != s.size()) return ParseResult::Invalid;
    // strtold leaves errno alone on success, so an old ERANGE has to be cleared first.
    errno = 0;
    long double v = std::strtold(ascii.c_str(), nullptr);
    // ERANGE is also reported for underflow; the isinf test lets such tiny results through as Ok.
    if (errno == ERANGE && std::isinf(v)) return ParseResult::Overflow;
    *out = v;
    return ParseResult::Ok;
}

// Anything but the two words gives nullopt, not false, so that NumberOf can go on and try the text
// as a number.
std::optional<bool> ParseBoolWord(std::u16string_view text) {
    std::u16string_view s = Trim(text);
    if (EqualsNoCase(s, u"true")) return true;
    if (EqualsNoCase(s, u"false")) return false;
    return std::nullopt;
}

namespace {

// Reads up to maxDigits decimal digits at s[i].
bool ReadInt(std::u16string_view s, size_t& i, size_t maxDigits, int* out) {
    // Digits past maxDigits stay unread for the next step to refuse. The callers ask for at most
    // four, so v cannot overflow. Without a digit, i does not move.
    size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < maxDigits && s[i] >= u'0' && s[i] <= u'9')
        v = v * 10 + (s[i++] - u'0');
    *out = v;
    return i > start;
}

bool Expect(std::u16string_view s, size_t& i, char16_t c) {
    if (i < s.size() && s[i] == c) {
        ++i;
        return true;
    }
    return false;
}

void SkipBlanks(std::u16string_view s, size_t& i) {
    while (i < s.size() && IsBlank(s[i])) ++i;
}

// "H:MM[:SS] [AM|PM]" from s[i] to the end.
bool ReadTime(std::u16string_view s, size_t& i, int* h, int* m, int* sec) {
    *sec = 0;
    // Minutes and seconds may have one digit, so "5:3" is 5:03.
    if (!ReadInt(s, i, 2, h) || !Expect(s, i, u':') || !ReadInt(s, i, 2, m)) return false;
    if (Expect(s, i, u':') && !ReadInt(s, i, 2, sec)) return false;
    SkipBlanks(s, i);
    if (i + 2 <= s.size()) {
        std::u16string_view ampm = s.substr(i, 2);
        bool am = EqualsNoCase(ampm, u"am"), pm = EqualsNoCase(ampm, u"pm");
        if (am || pm) {
            // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM
            // becomes 15. Without one, the hour is read on the 24-hour clock.
            if (*h < 1 || *h > 12) return false;
            *h = (*h % 12) + (pm ? 12 : 0);
            i += 2;
        }
    }
    return *h < 24 && *m < 60 && *sec < 60;
}

}  // namespace

// The first number decides the form: exactly four digits and "-" mean ISO, a "/" means month
// first, and anything else rewinds for a time alone. In "3:05 PM" the 3 is read, given back and
// read again by ReadTime.
std::optional<DATE> ParseDate(std::u16string_view text) {
    std::u16string_view s = Trim(text);
    size_t i = 0;
    int a = 0, b = 0, c = 0, h = 0, mi = 0, sec = 0;
    bool haveDate = false;
    size_t save = i;
    if (ReadInt(s, i, 4, &a)) {
        if (i - save == 4 && Expect(s, i, u'-')) {  // ISO
            if (!ReadInt(s, i, 2, &b) || !Expect(s, i, u'-') || !ReadInt(s, i, 2, &c))
                return std::nullopt;
            haveDate = true;
            const int year = a;  // reorder Y-M-D as M/D/Y
            a = b;
            b = c;
            c = year;
        } else if (Expect(s, i, u'/')) {
            if (!ReadInt(s, i, 2, &b) || !Expect(s, i, u'/') || !ReadInt(s, i, 4, &c))
                return std::nullopt;
            haveDate = true;
        } else {
            i = save;
        }
    }
    bool haveTime = false;
    if (haveDate) {
        // Once a separator follows the date a time must come; "2024-03-05T" is refused.
        if (i < s.size() && (s[i] == u'T' || IsBlank(s[i]))) {
            ++i;
            SkipBlanks(s, i);
            if (!ReadTime(s, i, &h, &mi, &sec)) return std::nullopt;
            haveTime = true;
        }
    } else {
        if (!ReadTime(s, i, &h, &mi, &sec)) return std::nullopt;
        haveTime = true;
    }
    if (i != s.size()) return std::nullopt;
    SYSTEMTIME st{};
    if (haveDate) {
        st.wYear = WORD(c);
        st.wMonth = WORD(a);
        st.wDay = WORD(b);
    } else {
        // 1899-12-30 is day zero of a DATE, so a time alone gives just the fraction: "6:00 PM" is
        // 0.75.
        st = {1899, 12, 0, 30, 0, 0, 0, 0};
    }
    if (haveTime) {
        st.wHour = WORD(h);
        st.wMinute = WORD(mi);
        st.wSecond = WORD(sec);
    }
    DATE d;
    // Month and day were not range-checked above; a refusal here is what turns them into nullopt.
    if (!SystemTimeToVariantTime(&st, &d)) return std::nullopt;
    return d;
}

// %G drops trailing zeros and switches to exponent form for very large or small values: 1e20 at 15
// digits prints as "1E+20".
std::string FormatDouble(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    return buf;
}

// Leaves out the date on day zero and the time at midnight, but never both: 0.75 gives "6:00:00
// PM", 2.0 gives "1/1/1900" and 0 gives "12:00:00 AM". An empty result means the date could not be
// converted.
std::string FormatDate(DATE d) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(d, &st)) return {};
    char buf[64];
    std::string out;
    if (std::trunc(d) != 0) {
        std::snprintf(buf, sizeof buf, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
        out = buf;
    }
    if (st.wHour || st.wMinute || st.wSecond || out.empty()) {
        unsigned h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(buf, sizeof buf, "%u:%02u:%02u %s", h12, st.wMinute, st.wSecond,
                      st.wHour < 12 ? "AM" : "PM");
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

}  // namespace platform_detail
