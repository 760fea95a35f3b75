#include "listing/DirItem.h"

#include <algorithm>
#include <new>

#include "component/TimeHelpers.h"
#include "listing/NameText.h"

// The explicit length keeps a NUL inside the field. An empty field gives an allocated empty BSTR,
// distinct from the null of an absent one.
BSTR FieldToBstr(const std::u16string& field) {
    return SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
}

BSTR FieldToBstr(const std::optional<std::u16string>& field) {
    return field ? FieldToBstr(*field) : nullptr;
}

BSTR FieldToBstr(const std::unique_ptr<std::u16string>& field) {
    return field ? FieldToBstr(*field) : nullptr;
}

// Null and an empty BSTR both give an empty string, which is why PutNullable tests for null
// itself. The text "ab", NUL, "c" gives "ab"; with no NUL, find returns npos and substr takes it
// all.
std::u16string BstrToField(BSTR value) {
    if (!value) return {};
    const std::u16string_view v(value, SysStringLen(value));
    return std::u16string(v.substr(0, v.find(u'\0')));
}

namespace {

HRESULT GetText(const std::u16string& field, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = FieldToBstr(field);
    return S_OK;
}

// Serves the optional and unique_ptr fields. An absent field succeeds with a null BSTR, so null
// alone does not mean failure.
template <class Nullable>
HRESULT GetText(const Nullable& field, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = FieldToBstr(field);
    return S_OK;
}

// Absent stays absent for the fields a BSTR may leave null.
void PutNullable(std::optional<std::u16string>* field, BSTR value) {
    if (value)
        *field = BstrToField(value);
    else
        field->reset();
}

void PutNullable(std::unique_ptr<std::u16string>* field, BSTR value) {
    if (value)
        *field = std::make_unique<std::u16string>(BstrToField(value));
    else
        field->reset();
}

}  // namespace

CDirItem* CDirItem::Create(DirOwnerRef owner) {
    return new (std::nothrow) IDirItemBarrier<CDirItem>(std::move(owner));
}

STDMETHODIMP CDirItem::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IUnknown and IDispatch go through IDirItem because the object has two interface bases, and
    // COM requires one and the same IUnknown pointer for each query.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDirItem) {
        *ppv = static_cast<IDirItem*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
        *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CDirItem::Release() {
    // The new count is kept in a local because m_refs is gone once the object is deleted.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CDirItem::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IDirItem ? S_OK : S_FALSE;
}

STDMETHODIMP CDirItem::get_Name(BSTR* pVal) {
    return GetText(Name, pVal);
}
STDMETHODIMP CDirItem::put_Name(BSTR v) {
    // The shared UnicodeName keeps the value it had.
    if (!unicodeName_) unicodeName_ = std::make_unique<std::u16string>(Name);
    Name = BstrToField(v);
    return S_OK;
}
void CDirItem::SetNames(std::u16string name, std::u16string unicodeName) {
    if (name == unicodeName) return SetName(std::move(name));
    unicodeName_ = std::make_unique<std::u16string>(std::move(unicodeName));
    Name = std::move(name);
}
void CDirItem::SetName(std::u16string both) {
    unicodeName_.reset();
    Name = std::move(both);
}
void CDirItem::SetFullLine(std::string_view line, bool utf8) {
    fullLine_ = std::make_unique_for_overwrite<char[]>(line.size() + 1);
    std::copy(line.begin(), line.end(), fullLine_.get());
    fullLineSize_ = line.size();
    fullLineUtf8_ = utf8;
}
std::optional<std::u16string> CDirItem::FullLineText() const {
    if (!fullLine_) return std::nullopt;
    return DecodeText(std::string_view(fullLine_.get(), fullLineSize_), fullLineUtf8_);
}

STDMETHODIMP CDirItem::get_FullLine(BSTR* pVal) {
    return GetText(FullLineText(), pVal);
}
STDMETHODIMP CDirItem::get_Owner(BSTR* pVal) {
    return GetText(Owner.Text(), pVal);
}
STDMETHODIMP CDirItem::put_Owner(BSTR v) {
    Owner.Assign(BstrToField(v));
    return S_OK;
}
STDMETHODIMP CDirItem::get_Group(BSTR* pVal) {
    return GetText(Group.Text(), pVal);
}
STDMETHODIMP CDirItem::put_Group(BSTR v) {
    Group.Assign(BstrToField(v));
    return S_OK;
}
STDMETHODIMP CDirItem::get_Permissions(BSTR* pVal) {
    return GetText(Permissions.Text(), pVal);
}
STDMETHODIMP CDirItem::put_Permissions(BSTR v) {
    Permissions.Assign(BstrToField(v));
    return S_OK;
}
STDMETHODIMP CDirItem::get_AdditionalName(BSTR* pVal) {
    return GetText(AdditionalName, pVal);
}
STDMETHODIMP CDirItem::put_AdditionalName(BSTR v) {
    PutNullable(&AdditionalName, v);
    return S_OK;
}
STDMETHODIMP CDirItem::get_Extra1(BSTR* pVal) {
    return GetText(Extra1, pVal);
}
STDMETHODIMP CDirItem::put_Extra1(BSTR v) {
    PutNullable(&Extra1, v);
    return S_OK;
}
STDMETHODIMP CDirItem::get_Extra2(BSTR* pVal) {
    return GetText(Extra2, pVal);
}
STDMETHODIMP CDirItem::put_Extra2(BSTR v) {
    PutNullable(&Extra2, v);
    return S_OK;
}
STDMETHODIMP CDirItem::get_Extra3(BSTR* pVal) {
    return GetText(Extra3, pVal);
}
STDMETHODIMP CDirItem::put_Extra3(BSTR v) {
    PutNullable(&Extra3, v);
    return S_OK;
}
STDMETHODIMP CDirItem::get_UnicodeName(BSTR* pVal) {
    return GetText(UnicodeName(), pVal);
}
STDMETHODIMP CDirItem::put_UnicodeName(BSTR v) {
    unicodeName_ = std::make_unique<std::u16string>(BstrToField(v));
    return S_OK;
}

STDMETHODIMP CDirItem::get_Size(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = LowWord32(Size);
    return S_OK;
}
// Replaces the low half and keeps the high one, so Size and SizeHi can be set in either order. A
// size of 5368709120 bytes is 1 in SizeHi and 1073741824 in Size.
STDMETHODIMP CDirItem::put_Size(LONG v) {
    Size = MakeInt64(v, HighWord32(Size));
    return S_OK;
}
STDMETHODIMP CDirItem::get_SizeHi(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = HighWord32(Size);
    return S_OK;
}
STDMETHODIMP CDirItem::put_SizeHi(LONG v) {
    Size = MakeInt64(LowWord32(Size), v);
    return S_OK;
}

STDMETHODIMP CDirItem::get_Type(DirItemTypes* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<DirItemTypes>(Type);
    return S_OK;
}
STDMETHODIMP CDirItem::put_Type(DirItemTypes v) {
    Type = v;
    return S_OK;
}

STDMETHODIMP CDirItem::get_Tag(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    if (Tag) VariantCopy(pVal, Tag.get());
    return S_OK;
}
STDMETHODIMP CDirItem::put_Tag(VARIANT v) {
    if (!Tag) {
        Tag = std::make_unique<CComVariant>();
        if (!Tag) return E_OUTOFMEMORY;
    }
    // A by-ref argument points into the caller's frame: keep what it points at.
    VariantCopyInd(Tag.get(), &v);
    return S_OK;
}

// Asked again at each access, so a changed Timezone also applies to items already handed out.
// Without an owner, or once the link is cleared, times stay in UTC.
bool CDirItem::ConvertsToLocal() const {
    return OwnerObject && OwnerObject->Object &&
           OwnerObject->Object->DirItemsTimezone() == ZoneLocal;
}

SYSTEMTIME CDirItem::HostTime(const SYSTEMTIME& stored) const {
    SYSTEMTIME t = stored;
    if (ConvertsToLocal()) UtcToLocalTimeAnyYear(&t);  // a failed conversion leaves UTC
    return t;
}

void CDirItem::PutHostTime(SYSTEMTIME* stored, SYSTEMTIME value) const {
    if (ConvertsToLocal()) LocalToUtcTimeAnyYear(&value);
    *stored = value;
}

HRESULT CDirItem::GetTime(const SYSTEMTIME& stored, DATE* pVal) const {
    if (!pVal) return E_POINTER;
    SYSTEMTIME t = HostTime(stored);
    *pVal = 0.0;
    if (!SystemTimeToVariantTime(&t, pVal)) *pVal = 0.0;  // a time never set reads 0.0
    return S_OK;
}

HRESULT CDirItem::PutTime(SYSTEMTIME* stored, DATE value) const {
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(value, &t)) t = SYSTEMTIME{};
    PutHostTime(stored, t);
    return S_OK;
}

STDMETHODIMP CDirItem::get_AccessTime(DATE* pVal) {
    return GetTime(AccessTime, pVal);
}
STDMETHODIMP CDirItem::put_AccessTime(DATE v) {
    return PutTime(&AccessTime, v);
}
STDMETHODIMP CDirItem::get_ModificationTime(DATE* pVal) {
    return GetTime(ModificationTime, pVal);
}
STDMETHODIMP CDirItem::put_ModificationTime(DATE v) {
    return PutTime(&ModificationTime, v);
}

HRESULT CreateDirItemInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CDirItem* item = CDirItem::Create();
    if (!item) return E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference and Release drops the creator's. For an
    // unsupported interface that Release is the last one and deletes the item.
    const HRESULT hr = item->QueryInterface(riid, ppv);
    item->Release();
    return hr;
}
