// Feeds arbitrary bytes to every listing line parser and to the listing driver, in every
// format, with and without SFTP name records.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "listing/DirItems.h"

namespace {

constexpr LineParser kParsers[] = {
    ParseUnixLine,      ParseWindowsLine,       ParseVShellLine,  ParseMlsdLine,
    ParseOs2Line,       ParseAs400Line,         ParseNovellLine,  ParseIbmLine,
    ParseVmsLine,       ParseTandemLine,        ParseOs9Line,     ParseMvsDatasetLine,
    ParseMvsMemberLine, ParseMvsLoadModuleLine, ParseGxsTypeLine, ParseGxsSenderLine};

// Touches every text of a record so that a view past its line shows up.
std::size_t Touch(const ParsedLine& r) {
    if (!r) return 0;
    std::size_t sum = 0;
    for (std::string_view t : {r->name, r->owner, r->group, r->extra, r->permissions})
        for (char c : t) sum += static_cast<unsigned char>(c);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0], flags = data[1];
    data += 2, size -= 2;

    // Optionally the first part of the input is a block of SFTP name records.
    std::span<const BYTE> records;
    if ((flags & 1) && size >= 2) {
        const std::size_t cut = (std::size_t(data[0]) << 8 | data[1]) % (size - 1);
        records = std::span<const BYTE>(data + 2, cut > size - 2 ? size - 2 : cut);
        data += 2 + records.size();
        size -= 2 + records.size();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Every parser on every line, detecting and not.
    LineParseState state;
    volatile std::size_t sink = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        for (LineParser parse : kParsers) {
            state.detecting = (flags & 2) != 0;
            sink = sink + Touch(parse(state, line));
        }
        start = end + 1;
    }

    // The driver in the chosen format.
    CDirItems* items = CDirItems::Create();
    if (!items) return 0;
    ListingSession session;
    session.ListNamesMode = (flags & 4) != 0;
    session.Utf8Encoding = (flags & 8) != 0;
    session.Utf8Settled = (flags & 16) != 0;
    const LONG format = static_cast<LONG>(mode % 15) - 1;  // fmtMlsd, fmtAuto .. fmtOS9000, 13
    items->ParseListing(text, records, format, session);
    for (std::size_t i = 0; i < items->Count(); ++i) {
        CDirItem* item = items->At(i);
        BSTR name = nullptr;
        item->get_FullLine(&name);
        SysFreeString(name);
        DATE d;
        item->get_ModificationTime(&d);
        item->get_AccessTime(&d);
    }
    items->Release();
    return 0;
}
