#include "listing/ListingCharge.h"

#include <algorithm>
#include <string>

#include "listing/DirItem.h"
#include "listing/NameText.h"
#include "listing/SftpNameRecords.h"

namespace {

// glibc's heap: a block takes its request plus an 8-byte header, rounded up to 16 bytes, and
// at least 32.
constexpr std::uint64_t HeapBlock(std::uint64_t request) {
    return std::max<std::uint64_t>(32, (request + 8 + 15) & ~std::uint64_t(15));
}

// An item's texts: full line, name, Unicode name (when it differs), owner, group,
// permissions and Extra1. A text past its inline room takes one block, whose header,
// rounding, terminator and first growth stay within this beyond the text's own bytes.
constexpr std::uint64_t kTextFields = 7;
constexpr std::uint64_t kTextBlockSlack = 32;

// Item bytes per byte of an FTP line: the full line once, and the name and the other columns
// (UTF-16, or one byte a character) at most twice, or four times for a name that is not
// ASCII, which may be kept as read in the code page and as UTF-8. The columns never overlap.
constexpr std::uint64_t kAsciiLineFactor = 3;
constexpr std::uint64_t kWideLineFactor = 5;
// An SFTP item takes its name from the name record (twice or four times its bytes, as
// above) and its full line and other columns from the long name.
constexpr std::uint64_t kAsciiNameFactor = 2;
constexpr std::uint64_t kWideNameFactor = 4;
constexpr std::uint64_t kLongNameFactor = 3;
constexpr std::uint64_t kSftpLineEnd = 2;
constexpr std::uint64_t kSftpRecordBytes = 4 + SftpNameReader::kAttrRecordSize;

}  // namespace

const std::uint64_t ListingCharge::kItemCost = HeapBlock(sizeof(CDirItem)) + sizeof(CDirItem*) +
                                               HeapBlock(sizeof(std::u16string)) +
                                               kTextFields * kTextBlockSlack;

std::uint64_t ListingCharge::LineCost(std::string_view line, std::size_t lineEnd,
                                      bool* wide) const {
    *wide = !IsAscii(line);
    const std::uint64_t factor = *wide || runWide_ ? kWideLineFactor : kAsciiLineFactor;
    std::uint64_t cost = line.size() + lineEnd + kItemCost + factor * line.size();
    // The ASCII lines joined before this one become part of a wide name: they pay the rest.
    if (*wide && !runWide_) cost += (kWideLineFactor - kAsciiLineFactor) * runAsciiBytes_;
    return cost;
}

bool ListingCharge::AddLine(std::string_view line, std::size_t lineEnd, bool bareLf,
                            std::uint64_t limit) {
    DropHeld();
    // An empty line is no entry; it never ends a run of lines the parser may join.
    if (line.empty()) {
        charged_ += lineEnd;
        return Within(limit);
    }
    bool wide = false;
    charged_ += LineCost(line, lineEnd, &wide);
    ++entries_;
    if (!bareLf) {
        runWide_ = false;
        runAsciiBytes_ = 0;
    } else if (wide || runWide_) {
        runWide_ = true;
        runAsciiBytes_ = 0;
    } else {
        runAsciiBytes_ += line.size();
    }
    return Within(limit);
}

bool ListingCharge::HoldLine(std::string_view held, std::uint64_t limit) {
    bool wide = false;
    held_ = LineCost(held, 0, &wide);
    return Within(limit);
}

bool ListingCharge::AddName(std::string_view name, std::string_view line, std::uint64_t limit) {
    DropHeld();
    // Without a name of its own the entry is named from its long name.
    const std::string_view source = name.empty() ? line : name;
    const std::uint64_t nameFactor = IsAscii(source) ? kAsciiNameFactor : kWideNameFactor;
    charged_ += line.size() + kSftpLineEnd + kSftpRecordBytes + name.size() + kItemCost +
                kLongNameFactor * line.size() + nameFactor * source.size();
    ++entries_;
    return Within(limit);
}

bool ListingCharge::AddDropped(std::uint64_t bytes, std::uint64_t limit) {
    DropHeld();
    charged_ += bytes;
    return Within(limit);
}
