// "ls -l" lines: permissions, link count, owner, group, size, date and name, with the
// variants real servers print (no group column, a "folder" count, day before month, owner
// and group names with blanks, other date layouts and locales).
//
// A line is read from its date columns first: the size before them and the name after them
// stand wherever the owner and group end. Lines without a date we know are read column by
// column from the left.
#include "listing/LineParsers.h"
#include "listing/ListedDates.h"

namespace {

struct Span {
    std::size_t begin, end;
};

// The columns before the name never run past this many tokens.
constexpr std::size_t kMaxColumns = 16;

// The line's tokens, cut as far as a reader has asked for them.
class LineTokens {
  public:
    explicit LineTokens(std::string_view line) : line_(line) {}

    // Whether token i exists.
    bool Has(std::size_t i) {
        while (count_ <= i && count_ < kMaxColumns && CutNext()) {
        }
        return i < count_;
    }
    std::string_view operator[](std::size_t i) const {
        return {line_.data() + t_[i].begin, t_[i].end - t_[i].begin};
    }
    std::size_t End(std::size_t i) const { return t_[i].end; }
    // The text from token first to token last, blanks between them included.
    std::string_view Join(std::size_t first, std::size_t last) const {
        return {line_.data() + t_[first].begin, t_[last].end - t_[first].begin};
    }

  private:
    bool CutNext() {
        std::size_t p = pos_;
        while (p < line_.size() && line_[p] == ' ') ++p;
        if (p >= line_.size()) return false;
        const std::size_t b = p;
        while (p < line_.size() && line_[p] != ' ') ++p;
        t_[count_++] = {b, p};
        pos_ = p;
        return true;
    }

    std::string_view line_;
    Span t_[kMaxColumns];
    std::size_t count_ = 0;
    std::size_t pos_ = 0;
};

struct ListedDate {
    int year = -1, month = -1, day = -1, hour = 0, minute = 0, second = -1;
    std::size_t last = 0;  // the date's last token
};

// A year column as "ls" prints it for old files.
bool YearToken(std::string_view tok, int* year) {
    if (tok.size() != 4 || !AllDigits(tok)) return false;
    *year = ParseDecimalField(tok);
    return true;
}

bool TimeOrYear(std::string_view tok, ListedDate* d) {
    return TimeFromListedToken(tok, &d->hour, &d->minute, &d->second) || YearToken(tok, &d->year);
}

// A date whose first token is t[i], in any layout we know.
bool ReadDateAt(LineTokens& t, std::size_t i, ListedDate* d) {
    if (!t.Has(i + 1)) return false;
    const bool three = t.Has(i + 2);
    // Oct 2 10:59, Oct 08, 2002 09:47, 3月 2日 15:13
    if (three && (d->month = MonthFromListedName(t[i])) >= 0 &&
        (d->day = DayFromListedToken(t[i + 1])) > 0) {
        if (t[i + 1].back() == ',' && t.Has(i + 3) && YearToken(t[i + 2], &d->year)) {
            d->last = i + 2;
            if (TimeFromListedToken(t[i + 3], &d->hour, &d->minute, &d->second)) d->last = i + 3;
            return true;
        }
        if (TimeOrYear(t[i + 2], d)) {
            d->last = i + 2;
            return true;
        }
    }
    *d = {};
    // 2 Oct 10:59, 2. Okt 10:59
    if (three && (d->day = DayFromListedToken(t[i])) > 0 &&
        (d->month = MonthFromListedName(t[i + 1])) >= 0 && TimeOrYear(t[i + 2], d)) {
        d->last = i + 2;
        return true;
    }
    *d = {};
    // 2005-06-07 21:22, 1999/10/12 17:12, 24-04-2003 17:12, 01-jun-99
    if (DateFromListedToken(t[i], &d->year, &d->month, &d->day)) {
        d->last = i;
        if (three && TimeFromListedToken(t[i + 1], &d->hour, &d->minute, &d->second))
            d->last = i + 1;
        return true;
    }
    *d = {};
    // 3 29 03:26: month and day as numbers, always with a time
    int m, day;
    if (three && t[i].size() <= 2 && AllDigits(t[i]) && (m = ParseDecimalField(t[i])) >= 1 &&
        m <= 12 && AllDigits(t[i + 1]) && (day = DayFromListedToken(t[i + 1])) > 0 &&
        TimeFromListedToken(t[i + 2], &d->hour, &d->minute, &d->second)) {
        d->month = m - 1;
        d->day = day;
        d->last = i + 2;
        return true;
    }
    *d = {};
    return false;
}

// The count column of NetPresenz, which prints "folder" there and no owner column.
bool FolderCount(std::string_view tok) {
    return tok.size() == 6 && tok[0] == 'f';
}

// Finds the size and date columns; nothing when the line has no date we know, or no name
// after the first one found.
ParsedLine ParseByDate(LineParseState& state, std::string_view line, bool directory, bool link) {
    LineTokens t(line);
    if (!t.Has(1)) return std::nullopt;
    const bool folder = FolderCount(t[1]);
    // The size stands after the owner at the earliest, after the count in NetPresenz lines.
    for (std::size_t sizeAt = folder ? 2 : 3; t.Has(sizeAt + 1); ++sizeAt) {
        if (!IsDigit(t[sizeAt][0]) || !AllDigits(t[sizeAt])) continue;
        // Devices print "major, minor" where files print a size.
        if (t[sizeAt - 1].back() == ',') return std::nullopt;
        ListedDate d;
        if (!ReadDateAt(t, sizeAt + 1, &d)) continue;
        ParsedDirLine r;
        r.directory = directory;
        r.link = link;
        r.permissions = t[0];
        r.extra = t[1];
        const std::size_t firstText = 2, lastText = sizeAt;  // [firstText, lastText)
        if (lastText > firstText) {
            if (folder) {
                r.group = t.Join(firstText, lastText - 1);
            } else {
                r.owner = t[firstText];
                if (lastText > firstText + 1) r.group = t.Join(firstText + 1, lastText - 1);
            }
        }
        r.size = ParseDecimal(t[sizeAt]);
        r.modificationTime = MakeListTime(state.clock.local, d.year, d.month, d.day, d.hour,
                                          d.minute, d.second < 0 ? 0 : d.second);
        const std::size_t nameAt = SkipBlanks(line, t.End(d.last));
        r.name = line.substr(nameAt);
        if (link) {
            const std::size_t arrow = r.name.find(" -> ");
            if (arrow != std::string_view::npos) r.name = r.name.substr(0, arrow);
        }
        if (r.name.empty()) return std::nullopt;
        return r;
    }
    return std::nullopt;
}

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

bool LooksLikeUnixLine(std::string_view line) {
    return line.size() >= 2 && IsUnixTypeChar(line[0]) && line[1] != ' ';
}

ParsedLine ParseUnixLine(LineParseState& state, std::string_view line) {
    if (!LooksLikeUnixLine(line)) return std::nullopt;
    const bool directory = line[0] == 'd' || line[0] == 'l';
    const bool link = line[0] == 'l';
    if (ParsedLine byDate = ParseByDate(state, line, directory, link)) return byDate;

    ParsedDirLine r;
    r.directory = directory;
    r.link = link;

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
