// "ls -l" lines: permissions, link count, owner, group, size, date and name, with the
// variants real servers print (no group column, a "folder" count, day before month, owner
// and group names with blanks, other date layouts and locales).
//
// A line is read from its date columns first: the size before them and the name after them
// stand wherever the owner and group end. Lines without a date we know are read column by
// column from the left. Numeric listings (mode, ids, size, seconds) have a reader of their
// own.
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

// A year column as "ls" prints it for old files, "2003" or "2003年".
bool YearToken(std::string_view tok, int* year) {
    const int y = YearFromListedToken(tok);
    if (y < 0) return false;
    *year = y;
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
    // 2005년 1월 6일, 2003年 3月 2日 10:20: the year first, with its sign
    if (three && t[i].size() > 4 && YearToken(t[i], &d->year) &&
        (d->month = MonthFromListedName(t[i + 1])) >= 0 &&
        (d->day = DayFromListedToken(t[i + 2])) > 0) {
        d->last = i + 2;
        if (t.Has(i + 3) && TimeFromListedToken(t[i + 3], &d->hour, &d->minute, &d->second))
            d->last = i + 3;
        return true;
    }
    *d = {};
    // 2005-06-07 21:22, 1999/10/12 17:12, 24-04-2003 17:12, 01-jun-99, 2019.12.31
    if (DateFromListedToken(t[i], &d->year, &d->month, &d->day)) {
        d->last = i;
        if (three && TimeFromListedToken(t[i + 1], &d->hour, &d->minute, &d->second))
            d->last = i + 1;
        return true;
    }
    *d = {};
    // 12-31 2019, 12-31 13:45: month and day as numbers, month first
    if (three && MonthDayFromListedToken(t[i], &d->month, &d->day) && TimeOrYear(t[i + 1], d)) {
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

// A size column: digits, or a size with a unit as "ls -h" prints it ("33.5k", "1.1G").
bool SizeColumn(std::string_view tok, std::int64_t* size) {
    if (!IsDigit(tok[0])) return false;
    if (AllDigits(tok)) {
        *size = ParseDecimal(tok);
        return true;
    }
    return ParseSizeWithUnit(tok, size);
}

// The "major," of a device's "major, minor" pair, printed where files print their size.
bool DeviceMajor(std::string_view tok) {
    return tok.size() >= 2 && tok.back() == ',' && AllDigits(tok.substr(0, tok.size() - 1));
}

// Where a line's columns stand: the owner and group texts are tokens [ownerAt, textEnd), the
// last of them without its final sizeDigits characters when the size is glued to it.
struct Columns {
    std::size_t ownerAt = 2, textEnd = 0, sizeDigits = 0;
    bool folder = false;
    std::string_view extra;  // the count column
    std::int64_t size = 0;
    ListedDate date;
};

// The record of a line whose columns were found; nothing when no name follows the date.
ParsedLine MakeRecord(LineParseState& state, std::string_view line, LineTokens& t, const Columns& c,
                      bool directory, bool link) {
    ParsedDirLine r;
    r.directory = directory;
    r.link = link;
    r.permissions = t[0];
    r.extra = c.extra;
    if (c.textEnd > c.ownerAt) {
        if (c.folder) {
            r.group = t.Join(c.ownerAt, c.textEnd - 1);
        } else {
            r.owner = t[c.ownerAt];
            if (c.textEnd > c.ownerAt + 1) r.group = t.Join(c.ownerAt + 1, c.textEnd - 1);
        }
        r.group.remove_suffix(c.sizeDigits);
    }
    r.size = c.size;
    const ListedDate& d = c.date;
    r.modificationTime = MakeListTime(state.clock.local, d.year, d.month, d.day, d.hour, d.minute,
                                      d.second < 0 ? 0 : d.second);
    r.name = line.substr(SkipBlanks(line, t.End(d.last)));
    if (link) {
        const std::size_t arrow = r.name.find(" -> ");
        if (arrow != std::string_view::npos) r.name = r.name.substr(0, arrow);
    }
    if (r.name.empty()) return std::nullopt;
    return r;
}

// A group name ends in a letter (any script) or "_"; a date or a time ends in a digit.
bool EndsAName(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u >= 0x80 || c == '_';
}

// Lines with fewer columns than "ls" prints, tried when no size column stands before a date:
// an owner and no count or group ("-r--r--r-- 0125039 12 Nov 11 2005 name"), or a size
// glued to the end of a long group name ("staffgroup1234 Jan 5 12:34").
ParsedLine ParseShortColumns(LineParseState& state, std::string_view line, LineTokens& t,
                             bool directory, bool link, bool* dated) {
    Columns c;
    if (t.Has(3) && SizeColumn(t[2], &c.size) && ReadDateAt(t, 3, &c.date)) {
        *dated = true;
        c.ownerAt = 1;
        c.textEnd = 2;
        return MakeRecord(state, line, t, c, directory, link);
    }
    c = {};
    c.extra = t[1];
    for (std::size_t at = 3; t.Has(at + 1); ++at) {
        const std::string_view tok = t[at];
        // Any column of digits before it could be the size: then nothing is glued.
        if (AllDigits(tok)) return std::nullopt;
        std::size_t digits = tok.size();
        while (digits > 0 && IsDigit(tok[digits - 1])) --digits;
        if (digits == 0 || digits == tok.size() || !EndsAName(tok[digits - 1]) ||
            !ReadDateAt(t, at + 1, &c.date))
            continue;
        *dated = true;
        c.size = ParseDecimal(tok.substr(digits));
        c.textEnd = at + 1;
        c.sizeDigits = tok.size() - digits;
        return MakeRecord(state, line, t, c, directory, link);
    }
    return std::nullopt;
}

// Finds the size and date columns; nothing when the line has no date we know, or no name
// after the first one found (then dated is set).
ParsedLine ParseByDate(LineParseState& state, std::string_view line, bool directory, bool link,
                       bool* dated) {
    LineTokens t(line);
    if (!t.Has(1)) return std::nullopt;
    Columns c;
    c.folder = FolderCount(t[1]);
    c.extra = t[1];
    const bool device = line[0] == 'c' || line[0] == 'b';
    // The size stands after the owner at the earliest, after the count in NetPresenz lines.
    for (std::size_t sizeAt = c.folder ? 2 : 3; t.Has(sizeAt + 1); ++sizeAt) {
        if (!SizeColumn(t[sizeAt], &c.size)) continue;
        // Devices print "major, minor" where files print a size; they have none.
        const bool deviceNumbers = device && DeviceMajor(t[sizeAt - 1]);
        if (!deviceNumbers && t[sizeAt - 1].back() == ',') return std::nullopt;
        if (!ReadDateAt(t, sizeAt + 1, &c.date)) continue;
        *dated = true;
        c.textEnd = deviceNumbers ? sizeAt - 1 : sizeAt;
        if (deviceNumbers) c.size = 0;
        return MakeRecord(state, line, t, c, directory, link);
    }
    if (c.folder) return std::nullopt;
    return ParseShortColumns(state, line, t, directory, link, dated);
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

// "perms count owner group size name" with no date at all: the item has no time, as other
// undated items have.
ParsedLine ParseUndated(std::string_view line, bool directory, bool link) {
    TokenReader tokens(line);
    ParsedDirLine r;
    r.directory = directory;
    r.link = link;
    r.permissions = tokens.Next();
    r.extra = tokens.Next();
    r.owner = tokens.Next();
    r.group = tokens.Next();
    const std::string_view size = tokens.Next();
    if (size.empty() || !tokens.FollowedByBlank() || !SizeColumn(size, &r.size))
        return std::nullopt;
    r.name = tokens.Rest();
    // A date or time we cannot read ("13-31", "25:61") is no start of a name.
    const std::string_view first = r.name.substr(0, FindBlank(r.name));
    if (!first.empty() && IsDigit(first[0]) && first.find_first_of("-/:") != first.npos)
        return std::nullopt;
    if (link) {
        const std::size_t arrow = r.name.find(" -> ");
        if (arrow != std::string_view::npos) r.name = r.name.substr(0, arrow);
    }
    if (r.name.empty()) return std::nullopt;
    return r;
}

// The file type bits of a mode, and the types a numeric listing shows.
constexpr unsigned kTypeMask = 0170000, kRegular = 0100000, kFolder = 0040000, kLink = 0120000;
// Seconds of 9999-12-31 23:59:59, the last time an item holds.
constexpr std::int64_t kLastListedSecond = 253402300799;

// Numeric listings: "0100644 500 101 12345 1609459200 name", the mode in octal with its file
// type, user and group ids, the size, and the modification time in seconds since 1970 (UTC).
ParsedLine ParseNumericLine(std::string_view line) {
    TokenReader tokens(line);
    const std::string_view mode = tokens.Next();
    if (mode.size() < 6 || mode.size() > 7 || mode.find_first_not_of("01234567") != mode.npos)
        return std::nullopt;
    unsigned bits = 0;
    for (char c : mode) bits = bits * 8 + static_cast<unsigned>(c - '0');
    const unsigned type = bits & kTypeMask;
    if (type != kRegular && type != kFolder && type != kLink) return std::nullopt;
    std::string_view fields[4];  // uid, gid, size, mtime
    for (auto& f : fields) {
        f = tokens.Next();
        if (!AllDigits(f) || !tokens.FollowedByBlank()) return std::nullopt;
    }
    ParsedDirLine r;
    r.name = tokens.Rest();
    if (r.name.empty()) return std::nullopt;
    r.directory = type != kRegular;
    r.link = type == kLink;
    r.permissions = mode;
    r.owner = fields[0];
    r.group = fields[1];
    r.size = ParseDecimal(fields[2]);
    const std::int64_t mtime = ParseDecimal(fields[3]);
    r.modificationTime = mtime <= kLastListedSecond ? mtime : 0;
    r.timesInUtc = true;
    return r;
}

}  // namespace

bool LooksLikeUnixLine(std::string_view line) {
    return line.size() >= 2 && IsUnixTypeChar(line[0]) && line[1] != ' ';
}

ParsedLine ParseUnixLine(LineParseState& state, std::string_view line) {
    if (!line.empty() && IsDigit(line[0])) return ParseNumericLine(line);
    if (!LooksLikeUnixLine(line)) return std::nullopt;
    const bool directory = line[0] == 'd' || line[0] == 'l';
    const bool link = line[0] == 'l';
    bool dated = false;
    if (ParsedLine byDate = ParseByDate(state, line, directory, link, &dated)) return byDate;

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
    // A date with nothing after it names no entry.
    return dated ? std::nullopt : ParseUndated(line, directory, link);
}
