// Reading the answers of the attribute commands (SIZE, MDTM, MLST) and forming the time
// argument of MFMT and MDTM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

// The number of a SIZE or MDTM reply: the code's digits skipped, then blanks, then the run of
// digits that follows; none when no digit follows the blanks.
std::optional<std::string_view> FtpReplyValueDigits(std::string_view reply);

// A decimal run as a signed 64-bit value; none when it does not fit.
std::optional<std::int64_t> FtpReplySize(std::string_view digits);

// The time of an MDTM reply value: fourteen digits YYYYMMDDhhmmss (a fraction behind them is
// ignored); none when fewer digits are there or a field is out of range.
std::optional<SYSTEMTIME> FtpMdtmTime(std::string_view digits);

// The facts line of an MLST reply: the first line that does not begin with a digit, or whose
// text from the fifth character begins with "modify"; a leading "ddd-" is cut. None when no
// line qualifies or the line is empty.
std::optional<std::string_view> FtpMlstFactsLine(std::string_view reply);

// The time argument of MFMT and MDTM: year, month, day, hour, minute and second, each
// zero-filled to its width (fourteen digits for a four-digit year).
std::string FtpCommandTime(const SYSTEMTIME& utc);

// A calendar time as an Automation date, shifted from UTC to local time first when toLocal;
// none when the record is not a valid date.
std::optional<DATE> FtpTimeToDate(SYSTEMTIME time, bool toLocal);

// Seconds since 1970 (UTC) as an Automation date, local when toLocal; 0.0 when they cannot be
// made a calendar time.
DATE FtpUnixTimeToDate(std::int64_t seconds, bool toLocal);
