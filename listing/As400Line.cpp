// AS/400 lines: "QSYS  77824 23/02/00 15:09:55 *DIR  QSYS/".
#include "listing/LineParsers.h"

namespace {

// The first separator found, in the order listed, decides the format; if the split then fails, the
// others are not tried. "23/02/00" gives day 23 and month 1, as months count from 0 here.
bool ReadDate(std::string_view t, int* day, int* month, int* year) {
    for (char sep : {'/', '.', '-'}) {
        if (t.find(sep) == std::string_view::npos) continue;
        int a, b, c;
        if (!SplitThreeNumbers(t, sep, &a, &b, &c)) return false;
        *day = a;
        *month = b - 1;
        *year = ExpandYear(c);
        return true;
    }
    return false;
}

}  // namespace

ParsedLine ParseAs400Line(LineParseState& state, std::string_view line) {
    TokenReader tokens(line);
    ParsedDirLine r;
    // The owner column starts the line; it is empty on continuation lines.
    if (!line.empty() && line[0] != ' ') r.owner = tokens.Next();
    if (!tokens.FollowedByBlank()) return std::nullopt;
    const std::string_view size = tokens.Next();
    // Members of a file are listed without size, date and time.
    if (size == "*MEM") {
        r.name = tokens.Rest();
        if (r.name.empty()) return std::nullopt;
        r.link = true;  // the object type maps as for any member
        return r;
    }
    if (!tokens.FollowedByBlank()) return std::nullopt;
    const std::string_view date = tokens.Next();
    if (!tokens.FollowedByBlank()) return std::nullopt;
    const std::string_view time = tokens.Next();
    if (!tokens.FollowedByBlank()) return std::nullopt;
    // While detecting, size and date must be numbers, as AS/400 prints them.
    if (state.detecting &&
        (!AllDigits(size) || date.find_first_not_of("0123456789/.-") != std::string_view::npos))
        return std::nullopt;
    int day, month, year, hour, minute, second;
    if (!ReadDate(date, &day, &month, &year)) return std::nullopt;
    if (!SplitThreeNumbers(time, ':', &hour, &minute, &second)) return std::nullopt;
    const std::string_view type = tokens.Next();
    r.name = tokens.Rest();
    if (r.name.size() > 1 && r.name.back() == '/') r.name.remove_suffix(1);
    if (r.name.empty()) return std::nullopt;
    r.size = ParseDecimal(size);
    if (Contains(type, "DIR") || Contains(type, "FLR"))
        r.directory = true;
    else if (!Contains(type, "F"))
        r.link = true;
    r.modificationTime = MakeListTime(state.clock.local, year, month, day, hour, minute, second);
    return r;
}
