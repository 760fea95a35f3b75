// OS/2 lines: size, attributes, a DIR marker, MM-DD-YY, HH:MM and the name.
#include "listing/LineParsers.h"

namespace {

bool HasBlank(std::string_view s) {
    return s.find(' ') != std::string_view::npos;
}

// The fixed columns of the format's description.
ParsedLine ParseColumns(const std::tm& now, std::string_view line) {
    if (line.size() < 52 || line[50] != ' ') return std::nullopt;
    const std::string_view size = line.substr(0, 18), attrs = line.substr(18, 7),
                           marker = line.substr(25, 7), date = line.substr(32, 11),
                           time = line.substr(43, 7);
    if (HasBlank(size) || HasBlank(attrs) || HasBlank(date) || HasBlank(time)) return std::nullopt;
    int month, day, year;
    if (!SplitThreeNumbers(date, '-', &month, &day, &year)) return std::nullopt;
    const std::size_t colon = time.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ParsedDirLine r;
    r.name = line.substr(51);
    if (r.name.empty()) return std::nullopt;
    r.size = ParseDecimal(size);
    r.permissions = attrs;
    r.directory = ContainsNoCase(marker, "dir");
    r.modificationTime = MakeListTimeNoSeconds(now, ExpandYear(year), month - 1, day,
                                               ParseDecimalField(time.substr(0, colon)),
                                               ParseDecimalField(time.substr(colon + 1)));
    return r;
}

// What OS/2 servers really print: right-aligned columns, "A" or "DIR" tokens that may be
// missing, then the date, the time and the name.
ParsedLine ParseTokens(const std::tm& now, std::string_view line, int* extras) {
    TokenReader tokens(line);
    const std::string_view size = tokens.Next();
    if (!AllDigits(size) || !tokens.FollowedByBlank()) return std::nullopt;
    ParsedDirLine r;
    r.size = ParseDecimal(size);
    std::string_view tok = tokens.Next();
    int month = 0, day = 0, year = 0;
    for (int extra = 0; !SplitThreeNumbers(tok, '-', &month, &day, &year); ++extra) {
        if (extra == 2 || tok.empty() || !tokens.FollowedByBlank()) return std::nullopt;
        if (EqualsNoCase(tok, "dir"))
            r.directory = true;
        else
            r.permissions = tok;
        tok = tokens.Next();
        *extras = extra + 1;
    }
    if (!AllDigits(tok.substr(0, 1)) || !tokens.FollowedByBlank()) return std::nullopt;
    const std::string_view time = tokens.Next();
    const std::size_t colon = time.find(':');
    if (colon == std::string_view::npos || !tokens.FollowedByBlank()) return std::nullopt;
    r.name = tokens.Rest();
    if (r.name.empty()) return std::nullopt;
    r.modificationTime = MakeListTimeNoSeconds(now, ExpandYear(year), month - 1, day,
                                               ParseDecimalField(time.substr(0, colon)),
                                               ParseDecimalField(time.substr(colon + 1)));
    return r;
}

}  // namespace

ParsedLine ParseOs2Line(LineParseState& state, std::string_view line) {
    if (ParsedLine r = ParseColumns(state.clock.local, line)) return r;
    // While detecting, the IBM parser reads the lines with one attribute column; those with
    // two ("1123 DIR  A  10-05-100  23:38  name") are this format's alone.
    int extras = 0;
    ParsedLine r = ParseTokens(state.clock.local, line, &extras);
    if (state.detecting && extras != 2) return std::nullopt;
    return r;
}
