// Tandem (Guardian) lines: "ALTDATA  101  1024  18-Sep-02 11:32:07 255,255 "oooo"".
#include "listing/LineParsers.h"

// The name is the first token here, so it cannot contain blanks. The sixth token must also be
// followed by a blank, so a line that stops right after the owner column is rejected.
ParsedLine ParseTandemLine(LineParseState& state, std::string_view line) {
    TokenReader tokens(line);
    std::string_view t[6];
    for (auto& tok : t) {
        tok = tokens.Next();
        if (tok.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    ParsedDirLine r;
    r.name = t[0];
    r.extra = t[1];
    r.size = ParseDecimal(t[2]);
    const std::size_t d1 = t[3].find('-');
    // When the first dash is missing, d2 becomes npos as well, so the single test below covers
    // both dashes.
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : t[3].find('-', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    int hour, minute, second;
    if (!SplitThreeNumbers(t[4], ':', &hour, &minute, &second)) return std::nullopt;
    // While detecting, the end of file must be a number and the month a month.
    if (state.detecting &&
        (!AllDigits(t[2]) || MonthFromName(t[3].substr(d1 + 1, d2 - d1 - 1)) < 0))
        return std::nullopt;
    // The owner column reads "group,user" as one token or as two ("255, 0").
    const std::size_t comma = t[5].find(',');
    if (comma != std::string_view::npos) {
        r.owner = t[5].substr(0, comma);
        r.group = t[5].substr(comma + 1);
    } else {
        r.owner = t[5];
    }
    // Reached with an empty group for "255," as well as for a token without a comma. For "255, 0"
    // the owner is "255" and the group comes from the next token, "0".
    if (r.group.empty()) {
        r.group = tokens.Next();
        if (r.group.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    // The quotes go, so "oooo" in quotes is stored bare. With fewer than two characters left,
    // permissions stay empty and the line is still accepted.
    const std::string_view rwep = TrimChars(tokens.Rest(), " \"");
    if (rwep.size() >= 2) r.permissions = rwep;
    const int day = ParseDecimalField(t[3].substr(0, d1));
    const int month = MonthFromName(t[3].substr(d1 + 1, d2 - d1 - 1));
    const int year = ExpandYear(ParseDecimalField(t[3].substr(d2 + 1)), 51);
    // Months count from 0, so Sep is 8. The seconds were split off above but are not passed on.
    r.modificationTime = MakeListTimeNoSeconds(state.clock.local, year, month, day, hour, minute);
    return r;
}
