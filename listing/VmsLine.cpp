// VMS lines: "NAME.TXT;1  12/15  14-MAR-2019 10:05:33.00  [GROUP,USER]  (RWED,RWED,RE,)". A
// long name may stand alone on its line, its data following on the next one.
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

// Blocks used, "used/allocated", or "******" when the server cannot tell.
bool IsSizeField(std::string_view f) {
    return Contains(f, "/") || (!f.empty() && IsDigit(f[0])) ||
           (!f.empty() && f.find_first_not_of('*') == std::string_view::npos);
}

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

}  // namespace

ParsedLine ParseVmsLine(LineParseState& state, std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty()) return std::nullopt;
    TokenReader tokens(line, 0, true);
    const std::string_view first = tokens.Next();
    const bool heldBefore = !state.pendingVmsName.empty();
    std::string_view fields[6];
    int next = heldBefore ? 1 : 0;
    if (!heldBefore) {
        fields[next++] = first;
        if (tokens.Rest().empty()) {
            // The name alone: its data comes on the next line.
            if (state.detecting && !HasVersion(first)) return std::nullopt;
            state.pendingVmsName.assign(first);
            return std::nullopt;
        }
    }
    fields[next++] = heldBefore ? first : tokens.Next();
    while (next < 6) fields[next++] = tokens.Next();

    ParsedDirLine r;
    r.name = first;
    bool sizeRead = false;
    if (IsSizeField(fields[1])) {
        sizeRead = true;
        if (heldBefore) {
            state.consumedVmsName = std::move(state.pendingVmsName);
            r.name = state.consumedVmsName;
        }
        r.size = ParseDecimal(fields[1]);
        r.size = r.size > INT64_MAX / 512 ? INT64_MAX : r.size * 512;
    }
    state.pendingVmsName.clear();
    r.directory = IsDirectoryName(r.name);

    int day = -1, month = -1, year = -1;
    const bool dated = ReadDate(fields[2], &day, &month, &year);
    // hh:mm:ss.cc, or hh:mm as some servers print it; seconds are not kept.
    const std::size_t colon = fields[3].find(':');
    if (colon != std::string_view::npos)
        r.modificationTime = MakeListTimeNoSeconds(state.clock.local, year, month, day,
                                                   ParseDecimalField(fields[3].substr(0, colon)),
                                                   ParseDecimalField(fields[3].substr(colon + 1)));
    r.owner = fields[4];
    r.permissions = fields[5];
    // This parser takes nearly any line, so detection wants a sign of VMS.
    if (state.detecting && !HasVersion(r.name) && !(sizeRead && dated && month >= 0))
        return std::nullopt;
    return r;
}
