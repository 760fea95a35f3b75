// Text, number and time helpers shared by the listing line parsers. A blank is the space
// character only; every scan stops at the end of its view.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/wintypes.h"

// A size printed with a binary unit, "33.5k", "2M", "1.1G" or "1.5MB" (k, M, G or T, any
// letter case, an optional "B"), in whole bytes rounded to the nearest one and saturating at
// the largest 64-bit value; false for any other text.
bool ParseSizeWithUnit(std::string_view text, std::int64_t* bytes);

// The value of at most n leading decimal digits (no sign, no blanks; 0 without a digit).
// Saturates at the largest 64-bit value instead of wrapping.
std::int64_t ParseDecimal64(std::string_view text, std::size_t n);
inline std::int64_t ParseDecimal(std::string_view text) {
    return ParseDecimal64(text, text.size());
}
// The same, at most 10^9, for calendar fields.
int ParseDecimalField(std::string_view text, std::size_t n = std::string_view::npos);

// The value of the leading hexadecimal digits (either letter case), and how many there are.
// Past 16 digits the value keeps the low 64 bits.
std::size_t ParseHexDigits(std::string_view text, unsigned long long* value);

bool MonthNameEquals(std::string_view text, const char* lowerAbbreviation);
// 0 to 11 for a three-letter month name in any letter case, else -1.
int MonthFromName(std::string_view text);

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool AllDigits(std::string_view text);

// Offset of the first non-blank at or after pos (size() when none).
std::size_t SkipBlanks(std::string_view text, std::size_t pos = 0);
// Offset of the next blank at or after pos (size() when none).
std::size_t FindBlank(std::string_view text, std::size_t pos = 0);
// The text without leading and trailing blanks.
std::string_view TrimBlanks(std::string_view text);
// The text without leading and trailing characters of the given set.
std::string_view TrimChars(std::string_view text, std::string_view set);
bool Contains(std::string_view text, std::string_view part);
bool ContainsNoCase(std::string_view text, std::string_view lowerPart);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Reads tokens (runs of non-blanks) one after another. With controlsSeparate, control
// characters separate tokens as blanks do.
class TokenReader {
  public:
    explicit TokenReader(std::string_view text, std::size_t pos = 0, bool controlsSeparate = false)
        : text_(text), pos_(pos), controls_(controlsSeparate) {}
    // The next token after blanks; empty at the end.
    std::string_view Next();
    // Whether the last token returned is followed by a blank (the line goes on).
    bool FollowedByBlank() const { return pos_ < text_.size(); }
    // The rest of the line after the blanks that follow the last token.
    std::string_view Rest() const { return text_.substr(Skip(pos_)); }
    std::size_t Position() const { return pos_; }

  private:
    bool IsSeparator(char c) const {
        return c == ' ' || (controls_ && static_cast<unsigned char>(c) < 0x20);
    }
    std::size_t Skip(std::size_t p) const {
        while (p < text_.size() && IsSeparator(text_[p])) ++p;
        return p;
    }

    std::string_view text_;
    std::size_t pos_;
    bool controls_;
};

// Splits "a<sep>b<sep>c" into three numbers; false unless both separators are there.
bool SplitThreeNumbers(std::string_view text, char sep, int* a, int* b, int* c);

// Two-digit years: below the pivot in this century, else the last one; years of three digits
// count from 1900 (servers that print 103 for 2003); four digits stand as written.
int ExpandYear(int year, int pivot = 50);

// The clock the parsers read "now" from, taken once per listing.
struct ListClock {
    std::tm local{};  // local calendar fields, seconds and day of week zeroed
    std::tm utc{};    // the same in UTC, for MLSD facts
    static ListClock Now();
    static ListClock At(std::time_t t);
};

// Seconds of the given fields read as UTC (negative before 1970); a negative field is not
// given and takes now's value. A date without a year more than a day ahead of now is last
// year's. A four-digit year stands as written, a shorter one counts from 1900. A date outside
// the years 100 to 9999 gives 0, the value of a line without a date.
std::int64_t MakeListTime(std::tm now, int year, int month, int day, int hour, int minute,
                          int second);
inline std::int64_t MakeListTimeNoSeconds(const std::tm& now, int year, int month, int day,
                                          int hour, int minute) {
    return MakeListTime(now, year, month, day, hour, minute, 0);
}
// A date given in full with its year as written (MLSD's four-digit years): seconds read as
// UTC, or 0 outside the years 100 to 9999.
std::int64_t MakeListTimeAsWritten(int year, int month, int day, int hour, int minute, int second);
// The current-year form: a date ahead of now is still this year.
std::int64_t MakeListTimeThisYear(std::tm now, int month, int day, int hour, int minute);

void SystemTimeFromTm(SYSTEMTIME* st, const std::tm* tm);
// Splits seconds since 1970 into a SYSTEMTIME read as UTC.
void SystemTimeFromSeconds(SYSTEMTIME* st, std::int64_t seconds);
