// What a listing will hold in memory once the host reads its items, counted while it
// arrives: its text, its SFTP name records and an upper bound of what each entry's item
// takes. Items are made only when the host first reads them, so this is where a server's
// listing meets the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A listing line, SFTP name or long name longer than this gives no entry; its bytes still
// count toward the bound.
inline constexpr std::size_t kMaxListingLine = 65536;

class ListingCharge {
  public:
    // What one item takes beyond the bytes of its texts: the object, its slot in the
    // collection and the heap blocks its texts may need.
    static const std::uint64_t kItemCost;

    void Reset() { *this = ListingCharge(); }

    // Each returns false when the listing has passed limit.
    // One FTP line (without its line end) kept with lineEnd bytes of line end; bareLf when
    // that end is an LF alone, which the parser may join to the lines after it.
    bool AddLine(std::string_view line, std::size_t lineEnd, bool bareLf, std::uint64_t limit);
    // The FTP line still arriving, charged as if it ended now; its next charge replaces this.
    bool HoldLine(std::string_view held, std::uint64_t limit);
    // One SFTP name with the text line written for it (its record is stored beside).
    bool AddName(std::string_view name, std::string_view line, std::uint64_t limit);
    // Bytes that give no entry: a line or name too long to keep.
    bool AddDropped(std::uint64_t bytes, std::uint64_t limit);

    std::uint64_t Charged() const { return charged_ + held_; }
    // No listing gives more items than this.
    std::size_t Entries() const { return entries_ + (held_ != 0); }

  private:
    std::uint64_t LineCost(std::string_view line, std::size_t lineEnd, bool* wide) const;
    bool Within(std::uint64_t limit) const { return Charged() <= limit; }
    void DropHeld() { held_ = 0; }

    std::uint64_t charged_ = 0;
    std::uint64_t held_ = 0;
    std::size_t entries_ = 0;
    // Lines ended by a bare LF since the last CR LF: the parser may read them as one line
    // with the next, and once one of them is not ASCII, all of that line's names are wide.
    std::uint64_t runAsciiBytes_ = 0;
    bool runWide_ = false;
};
