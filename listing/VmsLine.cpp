// VMS lines: "NAME.TXT;1  12/15  14-MAR-2019 10:05:33.00  [GROUP,USER]  (RWED,RWED,RE,)". A
// long name may stand alone on its line, its data following on the next one.
#include <climits>

#include "listing/LineParsers.h"

namespace {

// "NAME.TXT;1": a version after the last ";".
bool HasVersion(std::string_view name) {
    const std::size_t semi = name.rfind(';');
    return semi != std::string_view::npos && semi + 1 < name.size() && IsDigit(name[semi + 1]);
}

// "NAME.DIR" or "NAME.DIR;1", whatever the version.
bool IsDirectoryName(std::string_view name) {
    const std::size_t semi = name.rfind(';');
    if (semi != std::string_view::npos && AllDigits(name.substr(semi + 1)))
        name = name.substr(0, semi);
    return name.size() >= 4 && name.substr(name.size() - 4) == ".DIR";
}

// The directory a listing shows, as some servers print it over the entries instead of
// "Directory ...": "ANONYMOUS:[PUB]", "DISK$FTP:[ANONYMOUS]", "SYS$ANONFTP:". A file name
// never ends in either character.
bool IsDirectoryPath(std::string_view token) {
    return !token.empty() && (token.back() == ']' || token.back() == ':');
}

// A status message in place of an entry's data: "%RMS-E-PRV, insufficient privilege ..." or,
// in angle brackets, "<%SYSTEM-F-NOPRIV, no privilege for attempted operation>".
bool IsMessage(std::string_view token) {
    return token.starts_with('%') || token.starts_with("<%");
}

// Blocks used, "used/allocated", or "******" when the server cannot tell.
bool IsSizeField(std::string_view f) {
    return !f.empty() && (IsDigit(f[0]) || f.find_first_not_of('*') == std::string_view::npos);
}

std::int64_t ReadSize(std::string_view f) {
    std::int64_t bytes = 0;
    if (ParseSizeWithUnit(f, &bytes)) return bytes;
    const std::int64_t blocks = ParseDecimal(f);
    return blocks > INT64_MAX / 512 ? INT64_MAX : blocks * 512;
}

// "14-MAR-2019": a day, a dash, a month and a dash.
bool LooksLikeDate(std::string_view f) {
    const std::size_t d1 = f.find('-');
    return d1 != std::string_view::npos && d1 > 0 && IsDigit(f[0]) &&
           f.find('-', d1 + 1) != std::string_view::npos;
}

// The month is -1 when its name is not an English one.
void ReadDate(std::string_view f, int* day, int* month, int* year) {
    const std::size_t d1 = f.find('-');
    const std::size_t d2 = f.find('-', d1 + 1);
    *day = ParseDecimalField(f.substr(0, d1));
    *month = MonthFromName(f.substr(d1 + 1, d2 - d1 - 1));
    *year = ExpandYear(ParseDecimalField(f.substr(d2 + 1)));
}

// What follows an entry's name.
struct VmsFields {
    bool sized = false, dated = false, timed = false;
    std::int64_t size = 0;
    int day = -1, month = -1, year = -1, hour = 0, minute = 0;
    std::string_view owner, permissions;
    // The usual order, size first and the date next, is evidence of VMS by itself.
    bool usualOrder = false;
};

// The fields after the name, told apart by their form, since servers print them in more than
// one order: "12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)", "[SUMMARY] 1/3 2-AUG-2006 13:05
// (RWE,,,)", "17-JUN-1994 17:25:37 6308/13 (RWED,,,)", and "7-JAN-2000 [IV2_XXX]" without a
// time. False when the first field is none of a size, a date or an owner: then what follows
// the name is no data (a message such as "no privilege for attempted operation").
bool ReadFields(std::string_view field, TokenReader tokens, VmsFields* f) {
    if (field.empty() || IsMessage(field)) return false;
    bool marked = false;
    for (int index = 0; !field.empty(); field = tokens.Next(), ++index) {
        const bool first = index == 0;
        if (!f->dated && LooksLikeDate(field)) {
            ReadDate(field, &f->day, &f->month, &f->year);
            f->dated = true;
            f->usualOrder = index == 1 && f->sized;
        } else if (f->dated && !f->timed && Contains(field, ":")) {
            // hh:mm:ss.cc, or hh:mm as some servers print it; seconds are not kept.
            const std::size_t colon = field.find(':');
            f->hour = ParseDecimalField(field.substr(0, colon));
            f->minute = ParseDecimalField(field.substr(colon + 1));
            f->timed = true;
        } else if (f->timed && !marked &&
                   (EqualsNoCase(field, "AM") || EqualsNoCase(field, "PM"))) {
            if (f->hour == 12) f->hour = 0;
            if (field[0] == 'P' || field[0] == 'p') f->hour += 12;
            marked = true;
        } else if (!f->sized && IsSizeField(field) && !Contains(field, ":")) {
            f->size = ReadSize(field);
            f->sized = true;
        } else if (field.starts_with('(')) {
            if (f->permissions.empty()) f->permissions = field;
        } else if (field.starts_with('[')) {
            if (f->owner.empty()) f->owner = field;
        } else if (first) {
            return false;
        } else if (f->dated && f->owner.empty() && f->permissions.empty()) {
            f->owner = field;  // an owner without brackets: "PRONAS"
        }
    }
    return true;
}

// "[VMSSERV.FILES]ALARM.DIR;1" (CMU servers) and "USER$DISK:[ANONYMOUS]ETHER.TXT;2" name the
// entry with its directory; the entry is what follows it.
std::string_view WithoutDirectory(std::string_view name) {
    const std::size_t close = name.rfind(']');
    return close == std::string_view::npos || close + 1 == name.size() ? name
                                                                       : name.substr(close + 1);
}

// An entry whose data the server could not show: only its name is known.
ParsedLine NameOnly(const LineParseState& state, std::string_view name) {
    name = WithoutDirectory(name);
    if (state.detecting && !HasVersion(name)) return std::nullopt;
    ParsedDirLine r;
    r.name = name;
    r.directory = IsDirectoryName(name);
    return r;
}

ParsedLine MakeRecord(const LineParseState& state, std::string_view name, const VmsFields& f) {
    ParsedDirLine r;
    r.name = WithoutDirectory(name);
    r.directory = IsDirectoryName(r.name);
    r.size = f.size;
    // A month name we cannot read leaves the entry without a date rather than a wrong one.
    if (f.dated && f.month >= 0)
        r.modificationTime =
            MakeListTimeNoSeconds(state.clock.local, f.year, f.month, f.day, f.hour, f.minute);
    r.owner = f.owner;
    r.permissions = f.permissions;
    // This parser takes nearly any line, so detection wants a sign of VMS.
    if (state.detecting && !HasVersion(r.name) && !(f.usualOrder && f.month >= 0))
        return std::nullopt;
    return r;
}

}  // namespace

ParsedLine ParseVmsLine(LineParseState& state, std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty()) return std::nullopt;
    TokenReader tokens(line, 0, true);
    const std::string_view first = tokens.Next();
    VmsFields fields;
    if (!state.pendingVmsName.empty()) {
        // The name held from the line before, and this line its data.
        state.consumedVmsName = std::move(state.pendingVmsName);
        state.pendingVmsName.clear();
        // Its data could not be read ("<%SYSTEM-F-NOPRIV, ...>"): the entry stays, without.
        if (IsMessage(first)) return NameOnly(state, state.consumedVmsName);
        if (ReadFields(first, tokens, &fields))
            return MakeRecord(state, state.consumedVmsName, fields);
        // What was held was no name waiting for its data: this line stands alone.
        return ParseVmsLine(state, line);
    }
    if (IsMessage(first)) return std::nullopt;
    if (tokens.Rest().empty()) {
        if (IsDirectoryPath(first)) return std::nullopt;
        // The name alone: its data comes on the next line.
        if (state.detecting && !HasVersion(first)) return std::nullopt;
        state.pendingVmsName.assign(first);
        return std::nullopt;
    }
    const std::string_view second = tokens.Next();
    // The header of a further directory in the same listing, and the summaries after each
    // directory and after all of them: "Total of 3 files, 36/54 blocks.", "Grand total of 2
    // directories, 5 files, 40/60 blocks."
    if (first == "Directory" && IsDirectoryPath(second) && tokens.Rest().empty())
        return std::nullopt;
    if ((first == "Total" && second == "of") ||
        (first == "Grand" && second == "total" && tokens.Rest().starts_with("of ")))
        return std::nullopt;
    if (!ReadFields(second, tokens, &fields)) return NameOnly(state, first);
    return MakeRecord(state, first, fields);
}
