// GXS mailbox lists: "Type  Name" lines and sender lists.
#include "listing/LineParsers.h"

ParsedLine ParseGxsTypeLine(LineParseState&, std::string_view line) {
    TokenReader tokens(line);
    const std::string_view type = tokens.Next();
    if (type.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    ParsedDirLine r;
    r.name = tokens.Rest();
    if (r.name.empty()) return std::nullopt;
    // The link flag stands for a plain file here; the driver makes it one.
    if (type == "dir")
        r.directory = true;
    else
        r.link = true;
    return r;
}

ParsedLine ParseGxsSenderLine(LineParseState& state, std::string_view line) {
    TokenReader tokens(line);
    std::string_view t[4];
    for (auto& tok : t) {
        tok = tokens.Next();
        if (tok.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    ParsedDirLine r;
    r.name = tokens.Rest();
    if (r.name.empty()) return std::nullopt;
    r.link = true;
    // ddMonyy|hh:mm; without the bar only the date is known.
    const std::string_view sent = t[3];
    if (sent.size() >= 7) {
        const std::size_t bar = sent.find('|');
        int hour = 0, minute = 0;
        if (bar != std::string_view::npos) {
            const std::string_view clock = sent.substr(bar + 1);
            hour = ParseDecimalField(clock, 2);
            minute = clock.size() > 3 ? ParseDecimalField(clock.substr(3), 2) : 0;
        }
        r.modificationTime = MakeListTimeNoSeconds(
            state.clock.local, ExpandYear(ParseDecimalField(sent.substr(5), 2)),
            MonthFromName(sent.substr(2, 3)), ParseDecimalField(sent, 2), hour, minute);
    }
    return r;
}
