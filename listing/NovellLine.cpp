// NetWare lines: "d [R----F--] supervisor  512  Jan 16 18:53  login".
#include "listing/LineParsers.h"

ParsedLine ParseNovellLine(LineParseState& state, std::string_view line) {
    if (line.size() < 12 || line[2] != '[' || line[11] != ']') return std::nullopt;
    ParsedDirLine r;
    r.directory = line[0] == 'd';
    r.permissions = line.substr(3, 8);
    TokenReader tokens(line, 12);
    std::string_view t[5];
    for (auto& tok : t) {
        tok = tokens.Next();
        if (tok.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    r.name = TrimBlanks(tokens.Rest());
    if (r.name.empty()) return std::nullopt;
    r.owner = t[0];
    r.size = ParseDecimal(t[1]);
    const int month = MonthFromName(t[2]);
    const int day = ParseDecimalField(t[3]);
    const std::size_t colon = t[4].find(':');
    if (colon != std::string_view::npos) {
        // A time stands for a date of the last twelve months: one more than a day ahead is
        // last year's, as in the other formats.
        r.modificationTime = MakeListTimeNoSeconds(state.clock.local, -1, month, day,
                                                   ParseDecimalField(t[4].substr(0, colon)),
                                                   ParseDecimalField(t[4].substr(colon + 1)));
    } else {
        r.modificationTime = MakeListTimeNoSeconds(
            state.clock.local, ExpandYear(ParseDecimalField(t[4])), month, day, 0, 0);
    }
    return r;
}
