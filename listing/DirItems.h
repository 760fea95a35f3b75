// The collection of items of one parsed listing, and the listing parser that fills it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "listing/DirItem.h"
#include "listing/LineParsers.h"

class CDirItems {
  public:
    explicit CDirItems(DirOwnerRef owner = nullptr) : OwnerObject(std::move(owner)) {}
    ~CDirItems();
    CDirItems(const CDirItems&) = delete;
    CDirItems& operator=(const CDirItems&) = delete;

    // Turns one listing into items: text is the LIST, NLST or MLSD text (or the SFTP lines),
    // nameRecords the SFTP name records beside it (empty for FTP), format a DirFormats value
    // or fmtMlsd. May settle the session's UTF-8 switch.
    void ParseListing(std::string_view text, std::span<const BYTE> nameRecords, LONG format,
                      ListingSession& session);
    // Copies a parsed record into an item; noZone says the record's times are UTC already.
    void FillDirItem(CDirItem& item, const ParsedDirLine& record, bool noZone,
                     ListingSession& session);
    // One MLSD or MLST fact line. The record's texts view the line or constant texts.
    ParsedLine ParseMlsdLine(std::string_view line) { return ::ParseMlsdLine(state_, line); }

    std::size_t Count() const { return Items.size(); }
    CDirItem* At(std::size_t i) const { return Items[i]; }
    // Empties the collection at once; the items are released on a worker thread.
    void RemoveAll();
    // Release threads still running (for a clean shutdown and for tests).
    static int PendingReleaseThreads();

    // The clock the parsers read "now" from; set when the collection is made.
    void SetClock(const ListClock& clock) { state_.clock = clock; }

    DirOwnerRef OwnerObject;
    bool HeaderExpected = true;
    std::vector<CDirItem*> Items;

  private:
    LineParseState state_;
};
