// "ls -l" lines: permissions, link count, owner, group, size, date and name, with the
// variants real servers print (no group column, a "folder" count, day before month).
#include "listing/LineParsers.h"

namespace {

enum class Column { Permissions, LinkCount, Owner, Group, SizeOrMonth, DayOrMonth, TimeOrYear };

bool IsUnixTypeChar(char c) {
    switch (c) {
        case '-':
        case 'b':
        case 'c':
        case 'd':
        case 'l':
        case 'p':
        case 's':
            return true;
        default:
            return false;
    }
}

}  // namespace

ParsedLine ParseUnixLine(LineParseState& state, std::string_view line) {
    if (line.size() < 2 || !IsUnixTypeChar(line[0]) || line[1] == ' ') return std::nullopt;
    ParsedDirLine r;
    r.directory = line[0] == 'd' || line[0] == 'l';
    r.link = line[0] == 'l';

    Column col = Column::Permissions;
    bool numericGroup = false;
    bool sizeSeen = false;  // a size column after a numeric group: the group was a group
    int sizeOrMonthTokens = 0;
    int month = -1, day = -1;
    std::string_view last;
    TokenReader tokens(line);
    for (;;) {
        const std::string_view tok = tokens.Next();
        if (tok.empty()) break;
        // A token counts once the blank after it is seen; the last one only as "..".
        if (!tokens.FollowedByBlank()) {
            last = tok;
            break;
        }
        switch (col) {
            case Column::Permissions:
                r.permissions = tok;
                col = Column::LinkCount;
                break;
            case Column::LinkCount:
                r.extra = tok;
                // NetPresenz prints "folder" here and no owner column.
                col = (tok.size() == 6 && tok[0] == 'f') ? Column::Group : Column::Owner;
                break;
            case Column::Owner:
                r.owner = tok;
                col = Column::Group;
                break;
            case Column::Group:
                r.group = tok;
                if (AllDigits(tok)) {
                    r.size = ParseDecimal(tok);  // may be the size of a line without a group
                    numericGroup = r.size != 0;
                }
                col = Column::SizeOrMonth;
                break;
            case Column::SizeOrMonth: {
                ++sizeOrMonthTokens;
                const int m = MonthFromName(tok);
                if (m >= 0 ||
                    (tok.size() == 3 && ((tok[0] | 0x20) >= 'a' && (tok[0] | 0x20) <= 'z'))) {
                    month = m >= 0 ? m : 0;
                    if (numericGroup && !sizeSeen) r.group = {};
                    col = Column::DayOrMonth;
                } else if (sizeOrMonthTokens == 2) {
                    if (IsDigit(tok[0])) {
                        day = ParseDecimalField(tok);
                        col = Column::DayOrMonth;
                    }
                } else if (!numericGroup || IsDigit(tok[0])) {
                    r.size = ParseDecimal(tok);
                    sizeSeen = true;
                }
                break;
            }
            case Column::DayOrMonth:
                if (month < 0)
                    month = MonthFromName(tok);
                else
                    day = ParseDecimalField(tok);
                col = Column::TimeOrYear;
                break;
            case Column::TimeOrYear: {
                int year = -1, hour = 0, minute = 0;
                if (tok.size() == 4 && tok[1] == ':') {
                    hour = ParseDecimalField(tok, 1);
                    minute = ParseDecimalField(tok.substr(2), 2);
                } else if (tok.size() == 5 && tok[2] == ':') {
                    hour = ParseDecimalField(tok, 2);
                    minute = ParseDecimalField(tok.substr(3), 2);
                } else if (tok.size() < 4) {
                    return std::nullopt;
                } else {
                    year = ParseDecimalField(tok);
                }
                r.modificationTime =
                    MakeListTimeNoSeconds(state.clock.local, year, month, day, hour, minute);
                r.name = tokens.Rest();
                // An empty name would make a walker list the parent again.
                if (r.name.empty()) return std::nullopt;
                if (r.link) {
                    const std::size_t arrow = r.name.find(" -> ");
                    if (arrow != std::string_view::npos) r.name = r.name.substr(0, arrow);
                }
                return r;
            }
        }
    }
    if (col == Column::SizeOrMonth && last == "..") {
        r.name = last;
        return r;
    }
    return std::nullopt;
}
