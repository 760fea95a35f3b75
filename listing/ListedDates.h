// Dates as "ls -l" prints them in other locales and styles: month names in German and
// Hungarian, the numbered months of Chinese, Japanese and Korean, ISO and other numeric
// layouts. The UNIX-style parsers find a line's date columns with these.
#pragma once

#include <string_view>

// 0 to 11 for a month as a listing prints it: an English, German or Hungarian name or
// abbreviation (any letter case, a trailing "." or "," or ".," allowed; UTF-8 or Latin-1
// letters), or a number followed by the CJK month sign (UTF-8, or Shift_JIS); -1 otherwise. English
// three-letter names are recognised as MonthFromName does.
int MonthFromListedName(std::string_view token);

// 1 to 31 for a day column: one or two digits, optionally followed by "." or "," or the
// CJK day sign (UTF-8, or Shift_JIS); -1 otherwise.
int DayFromListedToken(std::string_view token);

// A year column: four digits, optionally followed by the CJK year sign; -1 otherwise.
int YearFromListedToken(std::string_view token);

// A month and day printed as numbers, month first: "12-31".
bool MonthDayFromListedToken(std::string_view token, int* month, int* day);

// A time column "H:MM", "HH:MM" or "HH:MM:SS" with its values in range; seconds are -1 when
// not printed.
bool TimeFromListedToken(std::string_view token, int* hour, int* minute, int* second);

// A date printed as one token: YYYY-MM-DD, YYYY/MM/DD, YYYY.MM.DD, DD-MM-YYYY, DD.MM.YYYY and
// DD-MON-YY(YY) (month names as above). month is 0 to 11.
bool DateFromListedToken(std::string_view token, int* year, int* month, int* day);
