/*
 * Extracts values from FTP reply text and converts times between digit strings, SYSTEMTIME and
 * Automation dates. A number is read in two steps: FtpReplyValueDigits cuts its digits out of the
 * reply, then FtpReplySize or FtpMdtmTime interprets them. Nothing is kept between calls. The
 * returned string views point into the caller's text, which must outlive them.
 */
#include "ftp/AttributeReplies.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "component/TimeHelpers.h"
#include "platform/oledate.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Does no checking: the caller must have verified that the range exists and holds digits.
int Field(std::string_view digits, size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

}  // namespace

std::optional<std::string_view> FtpReplyValueDigits(std::string_view reply) {
    size_t p = 0;
    while (p < reply.size() && IsDigit(reply[p])) ++p;
    while (p < reply.size() && reply[p] == ' ') ++p;
    const size_t start = p;
    while (p < reply.size() && IsDigit(reply[p])) ++p;
    // "213 1024" yields "1024". A bare "213" yields none, because its digits were all skipped as
    // the code.
    if (p == start) return std::nullopt;
    return reply.substr(start, p - start);
}

std::optional<std::int64_t> FtpReplySize(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Fails on an empty run, on a value above the 64-bit range and on leftover characters.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<SYSTEMTIME> FtpMdtmTime(std::string_view digits) {
    if (digits.size() < 14) return std::nullopt;
    for (size_t i = 0; i < 14; ++i)
        if (!IsDigit(digits[i])) return std::nullopt;
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(Field(digits, 0, 4));
    t.wMonth = static_cast<WORD>(Field(digits, 4, 2));
    t.wDay = static_cast<WORD>(Field(digits, 6, 2));
    t.wHour = static_cast<WORD>(Field(digits, 8, 2));
    t.wMinute = static_cast<WORD>(Field(digits, 10, 2));
    t.wSecond = static_cast<WORD>(Field(digits, 12, 2));
    DATE check = 0;
    // The conversion serves only as a check of the fields and its date is discarded; second 60 is
    // refused separately.
    if (!SystemTimeToVariantTime(&t, &check) || t.wSecond > 59) return std::nullopt;
    return t;
}

std::optional<std::string_view> FtpMlstFactsLine(std::string_view reply) {
    while (!reply.empty()) {
        const size_t lf = reply.find('\n');
        std::string_view line = reply.substr(0, lf);
        reply = lf == std::string_view::npos ? std::string_view() : reply.substr(lf + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        const bool digit = !line.empty() && IsDigit(line[0]);
        // The length test keeps substr(4) from throwing on a short line.
        const bool modify = line.size() > 4 && line.substr(4).starts_with("modify");
        // In "250-Listing", then " type=file; a", the first line is skipped and the second is
        // returned with its leading blank. "250-modify=..." is kept and loses its "250-" below.
        if (digit && !modify) continue;
        if (line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
            line[3] == '-')
            line.remove_prefix(4);
        // An empty line ends the search instead of being skipped.
        if (line.empty()) return std::nullopt;
        return line;
    }
    return std::nullopt;
}

std::string FtpCommandTime(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%4d%2d%2d%2d%2d%2d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    std::string out(text);
    // The widths pad with blanks, which become zeros here: 5 March 2024, 07:08:09 is first "2024 3
    // 5 7 8 9", then "20240305070809".
    for (char& c : out)
        if (c == ' ') c = '0';
    return out;
}

std::optional<DATE> FtpTimeToDate(SYSTEMTIME time, bool toLocal) {
    // Shifts the by-value copy, so the caller's time is unchanged.
    if (toLocal) UtcToLocalTime(&time);  // without the zone's rules the time stays UTC
    DATE date = 0;
    if (!SystemTimeToVariantTime(&time, &date)) return std::nullopt;
    return date;
}

DATE FtpUnixTimeToDate(std::int64_t seconds, bool toLocal) {
    std::tm tm{};
    UnixTimeToTm(seconds, &tm);
    SYSTEMTIME t{};
    TmToSystemTime(&t, &tm);
    // 0.0 is also the Automation date 30 December 1899, so callers cannot tell a failure from that
    // day.
    return FtpTimeToDate(t, toLocal).value_or(0.0);
}
