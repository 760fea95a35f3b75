#include <iterator>

#include "listing/LineParsers.h"
#include "listing/ListingTypes.h"

namespace {

// Most common formats first; the MVS and GXS variants are only chosen by their headers.
constexpr LineParserEntry kAutoOrder[] = {
    {fmtVShell, ParseVShellLine}, {fmtUNIX, ParseUnixLine},   {fmtWindows, ParseWindowsLine},
    {fmtOS2, ParseOs2Line},       {fmtAS400, ParseAs400Line}, {fmtNovell, ParseNovellLine},
    {fmtIBM, ParseIbmLine},       {fmtVMS, ParseVmsLine},     {fmtTandem, ParseTandemLine},
    {fmtOS9000, ParseOs9Line},
};

}  // namespace

LineParser ParserForFormat(LONG format, int variant) {
    switch (format) {
        case fmtMlsd:
            return ParseMlsdLine;
        case fmtMVS:
            switch (variant) {
                case 1:
                    return ParseMvsDatasetLine;
                case 2:
                    return ParseMvsMemberLine;
                case 3:
                    return ParseMvsLoadModuleLine;
                default:
                    return nullptr;
            }
        case fmtGXS:
            return variant == 1 ? ParseGxsTypeLine : variant == 2 ? ParseGxsSenderLine : nullptr;
        default:
            for (const auto& e : kAutoOrder)
                if (e.format == format) return e.parse;
            return nullptr;
    }
}

const LineParserEntry* AutoDetectOrder(std::size_t* count) {
    *count = std::size(kAutoOrder);
    return kAutoOrder;
}

// The name views the caller's line, which must outlive the record.
ParsedDirLine MakeNameOnlyLine(std::string_view line) {
    ParsedDirLine r;
    r.name = line;
    return r;
}
