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
bool IsDirectorySpec(std::string_view token) {
    return !token.empty() && (token.back() == ']' || token.back() == ':');
}

// A status message in place of an entry's data: "%RMS-E-PRV, insufficient privilege ..." or,
// in angle brackets, "<%SYSTEM-F-NOPRIV, no privilege for attempted operation>".
bool IsMessage(std::string_view token) {
    return token.starts_with('%') || token.starts_with("<%");
}

// Blocks used, "used/allocated", or "******" when the server cannot tell.
bool IsSizeField(std::string_view f) {
    return Contains(f, "/") || (!f.empty() && IsDigit(f[0])) ||
           (!f.empty() && f.find_first_not_of('*') == std::string_view::npos);
}

std::int64_t Saturated(std::int64_t value, std::int64_t factor) {
    return value > INT64_MAX / factor ? INT64_MAX : value * factor;
}

// Some servers print the size in bytes with a unit, "2KB" or "1.5MB"; false for anything else.
bool ReadSizeWithUnit(std::string_view f, std::int64_t* bytes) {
    std::size_t i = 0;
    while (i < f.size() && IsDigit(f[i])) ++i;
    const std::string_view whole = f.substr(0, i);
    std::string_view fraction;
    if (i < f.size() && f[i] == '.') {
        const std::size_t start = ++i;
        while (i < f.size() && IsDigit(f[i])) ++i;
        fraction = f.substr(start, i - start);
    }
    std::string_view unit = f.substr(i);
    if (whole.empty() || unit.empty()) return false;
    if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit = unit.substr(0, 1);
    if (unit.size() != 1) return false;
    static constexpr std::string_view kUnits = "kmgt";
    const std::size_t power = kUnits.find(static_cast<char>(unit[0] | 0x20));
    if (power == std::string_view::npos) return false;
    std::int64_t factor = 1;
    for (std::size_t p = 0; p <= power; ++p) factor *= 1024;
    std::int64_t value = Saturated(ParseDecimal(whole), factor);
    // Tenths and hundredths are enough for a size printed this roughly.
    const std::string_view digits = fraction.substr(0, 2);
    if (!digits.empty()) {
        std::int64_t scale = 1;
        for (std::size_t d = 0; d < digits.size(); ++d) scale *= 10;
        const std::int64_t part = ParseDecimal(digits) * factor / scale;
        value = value > INT64_MAX - part ? INT64_MAX : value + part;
    }
    *bytes = value;
    return true;
}

std::int64_t ReadSize(std::string_view f) {
    std::int64_t bytes = 0;
    if (ReadSizeWithUnit(f, &bytes)) return bytes;
    return Saturated(ParseDecimal(f), 512);
}

// "14-MAR-2019"; the month is -1 when its name is not an English one.
bool ReadDate(std::string_view f, int* day, int* month, int* year) {
    const std::size_t d1 = f.find('-');
    if (d1 == std::string_view::npos) return false;
    const std::size_t d2 = f.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    *day = ParseDecimalField(f.substr(0, d1));
    *month = MonthFromName(f.substr(d1 + 1, d2 - d1 - 1));
    *year = ExpandYear(ParseDecimalField(f.substr(d2 + 1)));
    return true;
}

// An entry whose data the server could not show: only its name is known.
ParsedLine NameOnly(const LineParseState& state, std::string_view name) {
    if (state.detecting && !HasVersion(name)) return std::nullopt;
    ParsedDirLine r;
    r.name = name;
    r.directory = IsDirectoryName(name);
    return r;
}

}  // namespace

ParsedLine ParseVmsLine(LineParseState& state, std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty()) return std::nullopt;
    TokenReader tokens(line, 0, true);
    const std::string_view first = tokens.Next();
    const bool heldBefore = !state.pendingVmsName.empty();
    if (heldBefore) {
        if (IsMessage(first)) {
            state.consumedVmsName = std::move(state.pendingVmsName);
            state.pendingVmsName.clear();
            return NameOnly(state, state.consumedVmsName);
        }
        if (!IsSizeField(first)) {
            // The token held before was no name waiting for its data: read this line alone.
            state.pendingVmsName.clear();
            return ParseVmsLine(state, line);
        }
    } else {
        if (IsMessage(first)) return std::nullopt;
        if (tokens.Rest().empty()) {
            if (IsDirectorySpec(first)) return std::nullopt;
            // The name alone: its data comes on the next line.
            if (state.detecting && !HasVersion(first)) return std::nullopt;
            state.pendingVmsName.assign(first);
            return std::nullopt;
        }
        if (first == "Directory") {
            // The header of a further directory in the same listing.
            TokenReader rest = tokens;
            if (IsDirectorySpec(rest.Next()) && rest.Rest().empty()) return std::nullopt;
        }
    }

    std::string_view fields[6];
    int next = heldBefore ? 1 : 0;
    if (!heldBefore) fields[next++] = first;
    fields[next++] = heldBefore ? first : tokens.Next();
    while (next < 6) fields[next++] = tokens.Next();

    if (!IsSizeField(fields[1])) {
        // A message or other text after the name ("%RMS-E-PRV, insufficient privilege ...")
        // is no data of the entry.
        return NameOnly(state, first);
    }
    ParsedDirLine r;
    r.name = first;
    if (heldBefore) {
        state.consumedVmsName = std::move(state.pendingVmsName);
        r.name = state.consumedVmsName;
    }
    state.pendingVmsName.clear();
    r.directory = IsDirectoryName(r.name);
    r.size = ReadSize(fields[1]);

    int day = -1, month = -1, year = -1;
    const bool dated = ReadDate(fields[2], &day, &month, &year);
    // hh:mm:ss.cc, or hh:mm as some servers print it; seconds are not kept. Some servers
    // print the date alone, and the owner follows it at once.
    const std::size_t colon = fields[3].find(':');
    const bool timed = colon != std::string_view::npos;
    const int hour = timed ? ParseDecimalField(fields[3].substr(0, colon)) : 0;
    const int minute = timed ? ParseDecimalField(fields[3].substr(colon + 1)) : 0;
    // A month name we cannot read leaves the entry without a date rather than a wrong one.
    if ((timed || dated) && !(dated && month < 0))
        r.modificationTime =
            MakeListTimeNoSeconds(state.clock.local, year, month, day, hour, minute);
    const int ownerField = dated && !timed ? 3 : 4;
    r.owner = fields[ownerField];
    r.permissions = fields[ownerField + 1];
    // This parser takes nearly any line, so detection wants a sign of VMS.
    if (state.detecting && !HasVersion(r.name) && !(dated && month >= 0)) return std::nullopt;
    return r;
}
