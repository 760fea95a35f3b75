// The DirItems property: the buffered listing parsed into a collection, made once per listing.
#include <new>

#include "component/CzevFtpKyrCom.h"
#include "listing/DirItems.h"
#include "listing/ListingTypes.h"

HRESULT CzevFtpKyrCom::BuildDirItems() {
    if (!DirOwner) DirOwner = std::make_shared<DirOwnerLink>(DirOwnerLink{this});
    CDirItems* items = CDirItems::Create(DirOwner);
    if (!items) return E_OUTOFMEMORY;
    if (ListingBuffer.GetLength() != 0) {
        // Room for every entry the listing was charged for, so the collection never doubles.
        try {
            items->Items.reserve(ListingCharged.Entries());
        } catch (const std::bad_alloc&) {
            items->Release();
            return E_OUTOFMEMORY;
        }
        ListingSession session{ListNamesMode != 0, UTF8Encoding != 0, Utf8Settled != 0};
        // A server that announced MLST sends fact lines.
        const LONG format = (DirFormat == fmtAuto && ServerHasMlst) ? fmtMlsd : LONG(DirFormat);
        items->ParseListing(
            std::string_view(ListingBuffer.GetText(), ListingBuffer.GetLength()),
            std::span<const BYTE>(SftpNameEntries.GetData(), SftpNameEntries.GetLength()), format,
            session);
        UTF8Encoding = session.Utf8Encoding;
        Utf8Settled = session.Utf8Settled;
    }
    DirItems = items;  // the reference Create made is the object's own
    return S_OK;
}

void CzevFtpKyrCom::ClearListingText() {
    ListingBuffer.Clear();
    SftpNameEntries.Clear();
    ListingLineCarry.Clear();
    ListingLineTooLong = 0;
    ListingCharged.Reset();
}
