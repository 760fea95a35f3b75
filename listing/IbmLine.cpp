// IBM lines: "2048 DIR 03-14-2019 10:05 "my dir"".
#include "listing/LineParsers.h"

// Reads four blank-separated fields and takes the rest as the name, which may hold blanks. The
// line "2048 DIR 03-14-2019 10:05 "my dir"" gives size 2048, a directory, 14 March 2019 at 10:05
// and the name my dir without its quotes.
ParsedLine ParseIbmLine(LineParseState& state, std::string_view line) {
    TokenReader tokens(line);
    std::string_view t[4];
    for (auto& tok : t) {
        tok = tokens.Next();
        if (tok.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    // While detecting, size and date must be numbers.
    if (state.detecting &&
        (!AllDigits(t[0]) || t[2].find_first_not_of("0123456789-") != std::string_view::npos))
        return std::nullopt;
    int month, day, year;
    if (!SplitThreeNumbers(t[2], '-', &month, &day, &year)) return std::nullopt;
    const std::size_t colon = t[3].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ParsedDirLine r;
    r.name = TrimChars(tokens.Rest(), " \"");
    if (r.name.empty()) return std::nullopt;
    r.size = ParseDecimal(t[0]);
    // A type other than DIR, in either case, is kept as the permissions text.
    if (EqualsNoCase(t[1], "dir"))
        r.directory = true;
    else
        r.permissions = t[1];
    // The line counts months from 1, the time helpers from 0, so 03 is passed as 2.
    r.modificationTime = MakeListTimeNoSeconds(state.clock.local, ExpandYear(year), month - 1, day,
                                               ParseDecimalField(t[3].substr(0, colon)),
                                               ParseDecimalField(t[3].substr(colon + 1)));
    return r;
}
