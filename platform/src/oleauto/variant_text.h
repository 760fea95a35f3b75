// Text forms of Automation values, as VariantChangeType reads and writes them (the neutral
// English forms: "." decimal point, "," thousands, M/D/YYYY dates, 12-hour times).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace platform_detail {

enum class ParseResult { Ok, Invalid, Overflow };

// Numbers: blanks around, sign, thousands separators, fraction, exponent, &H hex, &O octal.
ParseResult ParseNumber(std::u16string_view text, long double* out);
// "True"/"False" in any case.
std::optional<bool> ParseBoolWord(std::u16string_view text);
// ISO "YYYY-MM-DD[( |T)HH:MM[:SS]]", "M/D/YYYY [time]" or a time alone ("H:MM[:SS] [AM|PM]").
std::optional<DATE> ParseDate(std::u16string_view text);

std::string FormatDouble(double v, int digits);
std::string FormatDate(DATE d);

}  // namespace platform_detail
