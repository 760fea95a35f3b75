// MVS data set lists (after the "Volume ... Dsname" header), member lists (after the
// "VV.MM Created Changed ..." header) and load-module member lists (after the "Name Size TTR
// Alias-of ..." header).
#include "listing/LineParsers.h"

namespace {

// Leaves the outputs untouched unless both slashes are there. The month comes out zero-based, so
// 2019/03/14 gives 2019, 2 and 14.
bool ReadDate(std::string_view t, int* year, int* month, int* day) {
    int y, m, d;
    if (!SplitThreeNumbers(t, '/', &y, &m, &d)) return false;
    *year = ExpandYear(y);
    *month = m - 1;
    *day = d;
    return true;
}

// A data set organisation as the Dsorg column prints it.
bool IsOrganisation(std::string_view tok) {
    for (std::string_view dsorg : {"PS", "PO", "PO-E", "DA", "IS", "VS", "VSAM"})
        if (EqualsNoCase(tok, dsorg)) return true;
    return false;
}

// "Migrated" and the name, the columns between them blanks or TABs.
std::string_view MigratedName(std::string_view line) {
    constexpr std::string_view kMigrated = "Migrated";
    if (!line.starts_with(kMigrated) || line.size() == kMigrated.size()) return {};
    const char after = line[kMigrated.size()];
    if (after != ' ' && after != '\t') return {};
    return TrimChars(line.substr(kMigrated.size()), " \t");
}

}  // namespace

ParsedLine ParseMvsDatasetLine(LineParseState& state, std::string_view line) {
    ParsedDirLine r;
    if (const std::string_view migrated = MigratedName(line); !migrated.empty()) {
        // Migrated data sets show only their name.
        r.name = migrated;
        r.extra = "Migrated";
        r.link = true;
        return r;
    }
    TokenReader tokens(line);
    const std::string_view first = tokens.Next();
    if (first.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    r.name = first;
    const std::tm& now = state.clock.local;
    // Data sets without the full column set (VSAM clusters, some partitioned ones, tapes)
    // print volume, unit, sometimes a date, then their organisation and name: the name is the
    // last column, the organisation the one before it. Nine columns are the full set without
    // its name unless the last one is no organisation; then one column before the name is
    // missing and the block size stands before the organisation.
    std::string_view columns[10];
    std::size_t count = 0;
    for (TokenReader all(line); count < 10;) {
        const std::string_view tok = all.Next();
        if (tok.empty()) break;
        columns[count++] = tok;
    }
    const bool tape = count == 3 && EqualsNoCase(columns[1], "Tape");
    const bool nameAfterNine = count == 9 && !IsOrganisation(columns[8]);
    if ((count >= 4 && count <= 8) || tape || nameAfterNine) {
        r.name = columns[count - 1];
        r.extra = columns[1];
        r.directory = ContainsNoCase(columns[count - 2], "po");
        if (nameAfterNine) r.size = ParseDecimal(columns[count - 3]);
        int year, month, day;
        if (count > 3 && ReadDate(columns[2], &year, &month, &day))
            r.accessTime = MakeListTimeNoSeconds(now, year, month, day, 0, 0);
        return r;
    }
    bool modifiedDated = false;
    int year = 0, month = 0, day = 0;
    for (int column = 2; column <= 10 && tokens.FollowedByBlank(); ++column) {
        const std::string_view tok = tokens.Next();
        if (tok.empty()) break;
        switch (column) {
            case 2:
                r.extra = tok;
                break;
            case 3:
                if (ReadDate(tok, &year, &month, &day))
                    r.accessTime = MakeListTimeNoSeconds(now, year, month, day, 0, 0);
                break;
            case 4:
                if (ReadDate(tok, &year, &month, &day)) {
                    modifiedDated = true;
                    r.modificationTime = MakeListTimeNoSeconds(now, year, month, day, 0, 0);
                }
                break;
            case 5:
                if (modifiedDated) {
                    const std::size_t colon = tok.find(':');
                    const int hour = ParseDecimalField(tok.substr(0, colon));
                    const int minute = colon == std::string_view::npos
                                           ? 0
                                           : ParseDecimalField(tok.substr(colon + 1));
                    r.modificationTime = MakeListTimeNoSeconds(now, year, month, day, hour, minute);
                }
                break;
            case 8:
                r.size = ParseDecimal(tok);
                break;
            case 9:
                r.directory = ContainsNoCase(tok, "po");
                break;
            // The data set name is the last column; the first one is the volume.
            case 10:
                r.name = tok;
                break;
            default:
                break;
        }
    }
    return r;
}

// Only the name is required; a line that stops early keeps the defaults for what it lacks.
ParsedLine ParseMvsMemberLine(LineParseState& state, std::string_view line) {
    line = TrimBlanks(line);
    TokenReader tokens(line, 0, true);
    ParsedDirLine r;
    r.name = tokens.Next();
    if (r.name.empty()) return std::nullopt;
    tokens.Next();  // the version
    std::string_view rest = tokens.Rest();
    const std::tm& now = state.clock.local;
    // After the version, "2003/01/17 2003/02/05 18:53 42" fills v[0] to v[2] with the first date,
    // v[3] to v[7] with the second and its time, and v[8] with 42.
    int v[9] = {};
    for (int i = 0; i < 9 && !rest.empty(); ++i) {
        std::size_t n = 0;
        while (n < rest.size() && IsDigit(rest[n])) ++n;
        v[i] = ParseDecimalField(rest.substr(0, n));
        // Drops the one character that ended the number, be it slash, colon or blank, then any
        // blanks. Here n is below the size, so n + 1 is still a valid offset.
        if (n == rest.size())
            rest = {};
        else
            rest = rest.substr(SkipBlanks(rest, n + 1));
        // Month 0 stays 0, because -1 would mean "not given" to MakeListTime and bring in the
        // current month.
        const auto month = [](int m) { return m > 0 ? m - 1 : m; };
        if (i == 2)
            r.modificationTime =
                MakeListTimeNoSeconds(now, ExpandYear(v[0]), month(v[1]), v[2], 0, 0);
        if (i == 7)
            r.accessTime =
                MakeListTimeNoSeconds(now, ExpandYear(v[3]), month(v[4]), v[5], v[6], v[7]);
        if (i == 8) r.size = v[8];
    }
    return r;
}

ParsedLine ParseMvsLoadModuleLine(LineParseState&, std::string_view line) {
    // "MEMBER01 00B308 000411 00 FO 31 ANY": the name, then the size in hexadecimal.
    TokenReader tokens(line);
    ParsedDirLine r;
    r.name = tokens.Next();
    if (r.name.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    const std::string_view size = tokens.Next();
    unsigned long long bytes = 0;
    // Fifteen digits at most keep the size a signed 64-bit number.
    if (size.empty() || size.size() > 15 || ParseHexDigits(size, &bytes) != size.size())
        return std::nullopt;
    r.size = static_cast<std::int64_t>(bytes);
    return r;
}
