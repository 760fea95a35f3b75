// The line parsers of every listing format and the table the driver picks them from. Each
// takes one line (without its line end) and gives its record, or nothing when the line is not
// of its format. No parser changes the line.
#pragma once

#include <string>
#include <string_view>

#include "listing/ListHelpers.h"
#include "listing/ParsedDirLine.h"
#include "platform/wintypes.h"

// What the parsers keep between the lines of one listing.
struct LineParseState {
    ListClock clock = ListClock::Now();
    // Automatic detection is trying formats: parsers that accept almost any line insist on
    // evidence of their format.
    bool detecting = false;
    // A VMS name printed alone on its line, waiting for the line with its data.
    std::string pendingVmsName;
    // The held name a record took, kept alive until the next line.
    std::string consumedVmsName;
};

using LineParser = ParsedLine (*)(LineParseState& state, std::string_view line);

ParsedLine ParseUnixLine(LineParseState& state, std::string_view line);
ParsedLine ParseWindowsLine(LineParseState& state, std::string_view line);
ParsedLine ParseVShellLine(LineParseState& state, std::string_view line);
ParsedLine ParseMlsdLine(LineParseState& state, std::string_view line);
ParsedLine ParseOs2Line(LineParseState& state, std::string_view line);
ParsedLine ParseAs400Line(LineParseState& state, std::string_view line);
ParsedLine ParseNovellLine(LineParseState& state, std::string_view line);
ParsedLine ParseIbmLine(LineParseState& state, std::string_view line);
ParsedLine ParseVmsLine(LineParseState& state, std::string_view line);
ParsedLine ParseTandemLine(LineParseState& state, std::string_view line);
ParsedLine ParseOs9Line(LineParseState& state, std::string_view line);
ParsedLine ParseMvsDatasetLine(LineParseState& state, std::string_view line);
ParsedLine ParseMvsMemberLine(LineParseState& state, std::string_view line);
ParsedLine ParseMvsLoadModuleLine(LineParseState& state, std::string_view line);
ParsedLine ParseGxsTypeLine(LineParseState& state, std::string_view line);
ParsedLine ParseGxsSenderLine(LineParseState& state, std::string_view line);

// Whether a line begins as "ls -l" prints it: a file type letter, then no blank.
bool LooksLikeUnixLine(std::string_view line);

// A record whose name is the whole line.
ParsedDirLine MakeNameOnlyLine(std::string_view line);

struct LineParserEntry {
    LONG format;
    LineParser parse;
};

// The parser of an explicit format (fmtMVS by its header-chosen variant 1, 2 or 3, fmtGXS
// by its variant 1 or 2), or null when there is none.
LineParser ParserForFormat(LONG format, int variant);
// The automatic order; detection stops at the first parser that accepts a line.
const LineParserEntry* AutoDetectOrder(std::size_t* count);
