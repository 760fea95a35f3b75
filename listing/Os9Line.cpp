// OS-9 lines: "0.0 28/01/99 1130 d-ewrewr 1C 512 src".
#include <algorithm>

#include "listing/LineParsers.h"

// Six blank-delimited tokens are taken and whatever remains is the name. The fifth token, "1C" in
// the sample line, is read only to step over it.
ParsedLine ParseOs9Line(LineParseState& state, std::string_view line) {
    // Headings and the dashed rule are dropped first, because outside detection the digit checks
    // below do not run.
    if ((Contains(line, "Owner") && Contains(line, "Last modified") &&
         Contains(line, "Attributes")) ||
        Contains(line, "---------------- -------"))
        return std::nullopt;
    TokenReader tokens(line);
    std::string_view t[6];
    for (auto& tok : t) {
        tok = tokens.Next();
        if (tok.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    // While detecting, date, time and size must be numbers.
    if (state.detecting &&
        (t[1].find_first_not_of("0123456789/") != std::string_view::npos || !AllDigits(t[2]) ||
         t[5].find_first_not_of("0123456789") != std::string_view::npos))
        return std::nullopt;
    int day, month, year;
    if (!SplitThreeNumbers(t[1], '/', &day, &month, &year)) return std::nullopt;
    ParsedDirLine r;
    r.name = tokens.Rest();
    if (r.name.empty()) return std::nullopt;
    r.owner = t[0];
    r.permissions = t[3];
    // t[3] has at least one character here, since the loop above rejects empty tokens.
    r.directory = t[3][0] == 'd';
    r.size = ParseDecimal(t[5]);
    year = year < 100 ? 2000 + year : ExpandYear(year);
    // "1130" is split by position into hour 11 and minute 30. The min() keeps substr from throwing
    // when the token is shorter than two characters: the minute text is then empty.
    r.modificationTime = MakeListTimeNoSeconds(
        state.clock.local, year, month - 1, day, ParseDecimalField(t[2], 2),
        ParseDecimalField(t[2].substr(std::min<std::size_t>(2, t[2].size())), 2));
    return r;
}
