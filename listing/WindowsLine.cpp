// DOS-style lines of Windows and IIS servers: "04-15-19  03:22PM  <DIR>  name".
#include <cstdint>

#include "listing/LineParsers.h"

namespace {

// A size as digits, with the thousands separators some servers print ("9,730", "9.730").
std::int64_t SizeWithSeparators(std::string_view text) {
    if (text.find_first_of(",.") == std::string_view::npos) return ParseDecimal(text);
    std::int64_t value = 0;
    for (char c : text) {
        if (c == ',' || c == '.') continue;
        if (!IsDigit(c)) break;
        if (value > (INT64_MAX - (c - '0')) / 10) return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

ParsedLine ParseWindowsLine(LineParseState& state, std::string_view line) {
    std::size_t p = SkipBlanks(line);
    if (p >= line.size() || !IsDigit(line[p])) return std::nullopt;
    const auto upTo = [&](char c, std::size_t from) { return line.find(c, from); };
    const auto skipRun = [&](std::size_t q, char c) {
        while (q < line.size() && line[q] == c) ++q;
        return q;
    };

    std::size_t q = upTo('-', p);
    if (q == std::string_view::npos) return std::nullopt;
    // While detecting, the date must be one token of digits and dashes.
    if (state.detecting) {
        const std::size_t dateEnd = FindBlank(line, p);
        if (q > dateEnd ||
            line.substr(p, dateEnd - p).find_first_not_of("0123456789-") != std::string_view::npos)
            return std::nullopt;
    }
    // IIS prints the ISO order "2002-09-02" when so configured, else month, day and year.
    const bool isoOrder = q - p == 4;
    const int first = ParseDecimalField(line.substr(p, q - p));
    p = skipRun(q, '-');
    q = upTo('-', p);
    if (q == std::string_view::npos) return std::nullopt;
    const int second = ParseDecimalField(line.substr(p, q - p));
    p = skipRun(q, '-');
    q = upTo(' ', p);
    if (q == std::string_view::npos) return std::nullopt;
    const int third = ParseDecimalField(line.substr(p, q - p));
    const int year = isoOrder ? first : ExpandYear(third);
    const int month = (isoOrder ? second : first) - 1;
    const int day = isoOrder ? third : second;

    p = SkipBlanks(line, q);
    q = upTo(':', p);
    if (q == std::string_view::npos) return std::nullopt;
    int hour = ParseDecimalField(line.substr(p, q - p));
    p = skipRun(q, ':');
    q = line.find_first_of("AP ", p);
    if (q == std::string_view::npos) return std::nullopt;
    const int minute = ParseDecimalField(line.substr(p, q - p));

    // 12 AM is midnight and 12 PM noon; without a marker the clock is a 24-hour one.
    p = q;
    if (line[p] == 'A') {
        if (hour == 12) hour = 0;
        ++p;
    } else if (line[p] == 'P') {
        if (hour != 12) hour += 12;
        ++p;
    }
    if (p < line.size() && line[p] == 'M') ++p;
    p = SkipBlanks(line, p);
    if (p >= line.size()) return std::nullopt;

    ParsedDirLine r;
    q = FindBlank(line, p);
    if (q >= line.size()) return std::nullopt;  // a name must follow
    if (line[p] == '<')
        r.directory = true;
    else
        r.size = SizeWithSeparators(line.substr(p, q - p));
    r.name = line.substr(SkipBlanks(line, q));
    if (r.name.empty()) return std::nullopt;
    r.modificationTime = MakeListTimeNoSeconds(state.clock.local, year, month, day, hour, minute);
    return r;
}
