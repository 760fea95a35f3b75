// MLSD and MLST fact lines (RFC 3659): "type=file;size=1024;modify=20190314100533; name".
#include "listing/LineParsers.h"

namespace {

constexpr std::string_view kParentName = "..";

// Hexadecimal with an optional "0x"; false without a digit.
bool ParseHex(std::string_view v, unsigned long long* out) {
    if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
    return ParseHexDigits(v, out) > 0;
}

// Reads YYYYMMDDHHMMSS as far as the value goes; missing fields are 0.
std::int64_t ModifyTime(const std::tm& nowUtc, std::string_view v) {
    const auto at = [&](std::size_t pos, std::size_t n, std::size_t needLonger) {
        return v.size() > needLonger ? ParseDecimalField(v.substr(pos), n) : 0;
    };
    const int year = at(0, 4, 3);
    int month = at(4, 2, 5) - 1;
    if (month < 0) month = 0;
    int day = at(6, 2, 7);
    if (day < 1) day = 1;  // a value without its day still names its month
    const int hour = at(8, 2, 9), minute = at(10, 2, 11), second = at(12, 2, 13);
    // Four digits are the year itself: 0100 is the year 100, not 2000, and 0000 no year a
    // date can have.
    if (v.size() > 3) return MakeListTimeAsWritten(year, month, day, hour, minute, second);
    return MakeListTime(nowUtc, year, month, day, hour, minute, second);
}

// Applies one type value; a later type fact replaces an earlier one.
void ApplyType(ParsedDirLine* r, std::string_view v, bool* parentEntry) {
    r->directory = false;
    r->link = false;
    *parentEntry = false;
    if (EqualsNoCase(v, "file")) return;
    if (EqualsNoCase(v, "cdir") || EqualsNoCase(v, "pdir")) {
        // Listed under "." or the parent's path; a walker must never descend into either.
        r->directory = true;
        *parentEntry = true;
        return;
    }
    if (EqualsNoCase(v, "dir") || (!v.empty() && EqualsNoCase(v.substr(1), "dir"))) {
        r->directory = true;
        return;
    }
    // OS.unix=slink:/target and OS.unix=symlink are links; any other type is an entry too.
    if (ContainsNoCase(v, "slink") || ContainsNoCase(v, "symlink")) r->link = true;
}

// Where the facts end and the name begins: at "; " (or ";" and a TAB), or, in the form of
// servers older than the RFC, at the first blank when the text before it holds facts. A line
// that begins with its blank has no facts at all.
bool SplitFacts(std::string_view line, std::string_view* facts, std::string_view* name) {
    for (std::size_t semi = line.find(';'); semi != std::string_view::npos;
         semi = line.find(';', semi + 1)) {
        if (semi + 1 < line.size() && (line[semi + 1] == ' ' || line[semi + 1] == '\t')) {
            *facts = line.substr(0, semi + 1);
            *name = line.substr(semi + 2);
            return true;
        }
    }
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    *facts = line.substr(0, blank);
    *name = line.substr(blank + 1);
    return blank == 0 || facts->find('=') != std::string_view::npos;
}

}  // namespace

ParsedLine ParseMlsdLine(LineParseState& state, std::string_view line) {
    std::string_view facts;
    ParsedDirLine r;
    if (!SplitFacts(line, &facts, &r.name)) return std::nullopt;
    bool parentEntry = false;

    std::size_t p = 0;
    while (p < facts.size()) {
        std::size_t semi = facts.find(';', p);
        if (semi == std::string_view::npos) semi = facts.size();  // the older form's last fact
        std::string_view fact = facts.substr(p, semi - p);
        p = semi + 1;
        if (p < facts.size() && facts[p] == ' ') ++p;
        fact = fact.substr(SkipBlanks(fact));
        const std::size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;  // a fact without a value says nothing
        const std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
        if (EqualsNoCase(key, "size")) {
            r.size = ParseDecimal(value);
        } else if (EqualsNoCase(key, "type")) {
            ApplyType(&r, value, &parentEntry);
        } else if (EqualsNoCase(key, "modify")) {
            r.modificationTime = ModifyTime(state.clock.utc, value);
        } else if (EqualsNoCase(key, "win32.ea")) {
            unsigned long long attributes;
            if (ParseHex(value, &attributes)) {
                r.directory = (attributes & 0x10) != 0;
                r.permissions = r.directory ? "drwxrwxrwx" : "-rwxrwxrwx";
            }
        } else if (EqualsNoCase(key, "perm") || EqualsNoCase(key, "UNIX.mode")) {
            r.permissions = value;
        }
    }
    if (parentEntry) r.name = kParentName;
    if (r.name.empty()) return std::nullopt;
    return r;
}
