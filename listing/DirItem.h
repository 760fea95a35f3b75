// One directory entry of a parsed listing: a plain record of texts, two UTC times, a 64-bit
// size and a type, every property writable by the host.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "component/CallBarrier.h"
#include "component/Module.h"
#include "listing/CompactText.h"
#include "listing/DirItemsOwner.h"
#include "listing/ListingTypes.h"
#include "platform/dispatch.h"
#include "platform/errorinfo.h"
#include "platform/windows.h"

// Made as IDirItemBarrier<CDirItem> (Create), so that no exception leaves a member.
class CDirItem : public IDispatchImpl<IDirItem, kIDirItemDispatch>, public ISupportErrorInfo {
  public:
    // A new item holding one reference (null when memory ran out), its times governed by
    // owner's Timezone.
    static CDirItem* Create(DirOwnerRef owner = nullptr);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // The count may change on the thread that releases a removed listing while the host
    // still holds the item.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    STDMETHODIMP get_Name(BSTR* pVal) override;
    STDMETHODIMP put_Name(BSTR newVal) override;
    STDMETHODIMP get_FullLine(BSTR* pVal) override;
    STDMETHODIMP get_Size(LONG* pVal) override;
    STDMETHODIMP put_Size(LONG newVal) override;
    STDMETHODIMP get_Owner(BSTR* pVal) override;
    STDMETHODIMP put_Owner(BSTR newVal) override;
    STDMETHODIMP get_Group(BSTR* pVal) override;
    STDMETHODIMP put_Group(BSTR newVal) override;
    STDMETHODIMP get_Permissions(BSTR* pVal) override;
    STDMETHODIMP put_Permissions(BSTR newVal) override;
    STDMETHODIMP get_AccessTime(DATE* pVal) override;
    STDMETHODIMP put_AccessTime(DATE newVal) override;
    STDMETHODIMP get_ModificationTime(DATE* pVal) override;
    STDMETHODIMP put_ModificationTime(DATE newVal) override;
    STDMETHODIMP get_AdditionalName(BSTR* pVal) override;
    STDMETHODIMP put_AdditionalName(BSTR newVal) override;
    STDMETHODIMP get_Tag(VARIANT* pVal) override;
    STDMETHODIMP put_Tag(VARIANT newVal) override;
    STDMETHODIMP get_Extra1(BSTR* pVal) override;
    STDMETHODIMP put_Extra1(BSTR newVal) override;
    STDMETHODIMP get_Extra2(BSTR* pVal) override;
    STDMETHODIMP put_Extra2(BSTR newVal) override;
    STDMETHODIMP get_Extra3(BSTR* pVal) override;
    STDMETHODIMP put_Extra3(BSTR newVal) override;
    STDMETHODIMP get_Type(DirItemTypes* pVal) override;
    STDMETHODIMP put_Type(DirItemTypes newVal) override;
    STDMETHODIMP get_SizeHi(LONG* pVal) override;
    STDMETHODIMP put_SizeHi(LONG newVal) override;
    STDMETHODIMP get_UnicodeName(BSTR* pVal) override;
    STDMETHODIMP put_UnicodeName(BSTR newVal) override;

    // Times as the host sees them: local time when the owner's Timezone says so.
    SYSTEMTIME HostTime(const SYSTEMTIME& stored) const;
    std::optional<std::u16string> FullLineText() const;
    void PutHostTime(SYSTEMTIME* stored, SYSTEMTIME value) const;

    // A null BSTR field is empty. Extra1 is filled for most entries; the others, which only
    // a host sets, take a pointer's room until then.
    std::optional<std::u16string> Extra1;
    std::unique_ptr<std::u16string> Extra2, Extra3;
    std::unique_ptr<CComVariant> Tag;  // none: VT_EMPTY
    std::unique_ptr<std::u16string> AdditionalName;
    std::u16string Name;
    // UnicodeName differs from Name only where the name was not UTF-8 or a host set one of
    // them; until then it is Name itself and takes no room of its own.
    const std::u16string& UnicodeName() const { return unicodeName_ ? *unicodeName_ : Name; }
    void SetNames(std::u16string name, std::u16string unicodeName);
    void SetName(std::u16string both);
    SYSTEMTIME ModificationTime{};  // UTC
    SYSTEMTIME AccessTime{};        // UTC
    CompactText Permissions, Group, Owner;
    LONGLONG Size = 0;
    // The listing line as the server sent it, decoded when the host asks: a listing keeps
    // one per entry, and half the memory of a decoded copy.
    void SetFullLine(std::string_view line, bool utf8);
    LONG Type = typeUnknown;
    DirOwnerRef OwnerObject;
    // The SFTP file name bytes of the entry while the parser fills the item; none otherwise.
    std::unique_ptr<std::string> RawName;

  protected:
    explicit CDirItem(DirOwnerRef owner) : OwnerObject(std::move(owner)) {}
    virtual ~CDirItem() = default;
    static HRESULT HostCallFailed() noexcept { return CurrentExceptionResult(); }

  private:
    bool ConvertsToLocal() const;
    HRESULT GetTime(const SYSTEMTIME& stored, DATE* pVal) const;
    HRESULT PutTime(SYSTEMTIME* stored, DATE value) const;

    std::unique_ptr<std::u16string> unicodeName_;
    std::unique_ptr<char[]> fullLine_;  // none: no line
    std::size_t fullLineSize_ = 0;
    bool fullLineUtf8_ = false;
    ModuleLockHolder m_moduleLock;  // the library stays loaded while the object lives
    std::atomic<ULONG> m_refs{1};
};

// A BSTR copy of a field (null for an absent one), and the text of an argument up to its
// first NUL character.
BSTR FieldToBstr(const std::u16string& field);
BSTR FieldToBstr(const std::optional<std::u16string>& field);
BSTR FieldToBstr(const std::unique_ptr<std::u16string>& field);
std::u16string BstrToField(BSTR value);

// The class object's creator of the module's class table.
HRESULT CreateDirItemInstance(IUnknown* outer, REFIID riid, void** ppv);
