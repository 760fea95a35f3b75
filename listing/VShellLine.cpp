// SFTP long names of VShell-style servers: "1024 Mar 14 2019 10:05:33 name", directories
// ending in "/", and the "ls -l" lines of their newer versions.
#include "listing/LineParsers.h"

ParsedLine ParseVShellLine(LineParseState& state, std::string_view line) {
    // Newer servers of this kind print "ls -l" lines ("-rwxr-xr-x 1 user group 9 Oct 08, 2002
    // 09:47 name"). While detecting, the UNIX parser claims them for its own format.
    if (LooksLikeUnixLine(line)) {
        if (state.detecting) return std::nullopt;
        return ParseUnixLine(state, line);
    }
    const std::size_t start = SkipBlanks(line);
    if (start >= line.size() || !IsDigit(line[start])) return std::nullopt;
    TokenReader tokens(line, start);
    std::string_view fields[4];
    for (auto& f : fields) {
        f = tokens.Next();
        if (f.empty() || !tokens.FollowedByBlank()) return std::nullopt;
    }
    ParsedDirLine r;
    r.size = ParseDecimal(fields[0]);
    const int month = MonthFromName(fields[1]);
    // While detecting, the month must be one: other formats' lines begin with a size too.
    if (state.detecting && month < 0) return std::nullopt;
    const int day = ParseDecimalField(fields[2]);
    const int year = ExpandYear(ParseDecimalField(fields[3]));

    std::size_t p = SkipBlanks(line, tokens.Position());
    const std::size_t colon = line.find(':', p);
    if (colon == std::string_view::npos) return std::nullopt;
    const int hour = ParseDecimalField(line.substr(p, colon - p));
    TokenReader rest(line, colon + 1);
    const std::string_view minuteTok = rest.Next();
    if (minuteTok.empty() || !rest.FollowedByBlank()) return std::nullopt;
    const int minute = ParseDecimalField(minuteTok);

    r.name = rest.Rest();
    const std::size_t slash = r.name.find('/');
    if (slash != std::string_view::npos) {
        r.name = r.name.substr(0, slash);
        r.directory = true;
    }
    if (r.name.empty()) return std::nullopt;
    r.modificationTime = MakeListTimeNoSeconds(state.clock.local, year, month, day, hour, minute);
    return r;
}
