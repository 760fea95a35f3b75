// The collection of items of one parsed listing, and the listing parser that fills it.
#pragma once

#include <atomic>
#include <span>
#include <string_view>
#include <vector>

#include "component/CallBarrier.h"
#include "component/Module.h"
#include "listing/DirItem.h"
#include "listing/LineParsers.h"
#include "listing/LocalTimeCache.h"

// Made as IDirItemsBarrier<CDirItems> (Create), so that no exception leaves a member.
class CDirItems : public IDispatchImpl<IDirItems, kIDirItemsDispatch>, public ISupportErrorInfo {
  public:
    // A new, empty collection holding one reference (null when memory ran out).
    static CDirItems* Create(DirOwnerRef owner = nullptr);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    STDMETHODIMP get_Item(VARIANT ID, IDirItem** pVal) override;
    STDMETHODIMP get_Count(SHORT* pVal) override;
    STDMETHODIMP get__NewEnum(IUnknown** pVal) override;
    STDMETHODIMP get_LargeCount(LONG* pVal) override;
    // Empties the collection at once; the items are released on a worker thread.
    STDMETHODIMP RemoveAll() override;

    // Turns one listing into items: text is the LIST, NLST or MLSD text (or the SFTP lines),
    // nameRecords the SFTP name records beside it (empty for FTP), format a DirFormats value
    // or fmtMlsd. May settle the session's UTF-8 switch.
    void ParseListing(std::string_view text, std::span<const BYTE> nameRecords, LONG format,
                      ListingSession& session);
    // Copies a parsed record into an item; noZone says the record's times are UTC already.
    void FillDirItem(CDirItem& item, const ParsedDirLine& record, bool noZone,
                     ListingSession& session);
    // One MLSD or MLST fact line. The record's texts view the line or constant texts, never
    // the collection, so they stay valid after it is released.
    ParsedLine ParseMlsdLine(std::string_view line) { return ::ParseMlsdLine(state_, line); }

    std::size_t Count() const { return Items.size(); }
    CDirItem* At(std::size_t i) const { return Items[i]; }
    // Release threads still running (for a clean shutdown and for tests).
    static int PendingReleaseThreads();

    // The clock the parsers read "now" from; set when the collection is made.
    void SetClock(const ListClock& clock) { state_.clock = clock; }

    DirOwnerRef OwnerObject;
    bool HeaderExpected = true;
    std::vector<CDirItem*> Items;

  protected:
    explicit CDirItems(DirOwnerRef owner) : OwnerObject(std::move(owner)) {}
    virtual ~CDirItems();
    static HRESULT HostCallFailed() noexcept { return CurrentExceptionResult(); }

  private:
    LineParseState state_;
    LocalTimeCache localTimes_;
    ModuleLockHolder m_moduleLock;  // the library stays loaded while the object lives
    std::atomic<ULONG> m_refs{1};
};

// The class object's creator of the module's class table.
HRESULT CreateDirItemsInstance(IUnknown* outer, REFIID riid, void** ppv);
