// The IDirItem and IDirItems surface, through the vtable and through IDispatch.
#include <gtest/gtest.h>

#include <string>

#include "component/Module.h"
#include "listing/DirItems.h"
#include "listing_test_util.h"
#include "platform/windows.h"

namespace {

using namespace listing_test;

// Parses the whole text in one call into a new list. Calling ParseListing again on the result adds
// to it, which ItemByIndexAndName relies on.
Held<CDirItems> MakeListing(std::string_view names) {
    Held<CDirItems> items(CDirItems::Create());
    ListingSession session{true, false, false};
    items->ParseListing(names, {}, fmtAuto, session);
    return items;
}

VARIANT I2(SHORT v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I2;
    x.iVal = v;
    return x;
}
VARIANT I4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
// Used as an index of a type that get_Item refuses, even when the value is a whole number.
VARIANT R8(double v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

// The getter hands over a string that the local CComBSTR frees. A failed call is recorded as a
// test failure but does not stop the caller.
std::string NameOf(IDirItem* item) {
    CComBSTR name;
    EXPECT_EQ(item->get_Name(&name), S_OK);
    return Utf8(std::u16string(name.View()));
}

TEST(DirItemCom, SizeHalvesAndTexts) {
    Held<CDirItem> item(CDirItem::Create());
    LONG lo = 0, hi = 0;
    // The 64-bit size is the high half times 2^32 plus the low half: 1 * 4294967296 + 5 =
    // 4294967301.
    item->put_Size(5);
    item->put_SizeHi(1);
    item->get_Size(&lo), item->get_SizeHi(&hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(item->Size, 4294967301LL);
    // The low half counts as unsigned when the halves are joined, so -1 adds 4294967295 and takes
    // nothing from the high half: 4294967296 + 4294967295 = 8589934591.
    item->put_Size(-1);
    item->get_Size(&lo), item->get_SizeHi(&hi);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(item->Size, 8589934591LL);

    // A put keeps the text up to its first NUL; null puts give "" or null by field.
    CComBSTR withNul(std::u16string_view(u"ab\0cd", 5));
    // The explicit length of 5 carries "cd" past the NUL into the BSTR, so the cut to "ab" is made
    // by the put and not by the string's construction.
    item->put_Name(withNul);
    EXPECT_EQ(NameOf(item.get()), "ab");
    item->put_Name(nullptr);
    EXPECT_EQ(NameOf(item.get()), "");
    // Starts as a non-null dummy, so finding nullptr afterwards proves that the getter wrote to
    // it. The same goes for FullLine below.
    BSTR extra = reinterpret_cast<BSTR>(1);
    item->get_Extra1(&extra);
    EXPECT_EQ(extra, nullptr);  // never set
    CComBSTR x(u"x");
    item->put_Extra2(x);
    CComBSTR back;
    item->get_Extra2(&back);
    EXPECT_EQ(std::u16string(back.View()), u"x");
    item->put_Extra2(nullptr);
    item->get_Extra2(&back);
    EXPECT_EQ(back.m_str, nullptr);
    BSTR full = reinterpret_cast<BSTR>(1);
    item->get_FullLine(&full);
    EXPECT_EQ(full, nullptr);

    DirItemTypes type;
    item->get_Type(&type);
    EXPECT_EQ(type, typeUnknown);
    item->put_Type(static_cast<DirItemTypes>(77));  // unchecked
    item->get_Type(&type);
    EXPECT_EQ(type, 77);

    // Tag keeps a copy of what a by-ref argument points at.
    LONG value = 42;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_I4 | VT_BYREF;
    byRef.plVal = &value;
    item->put_Tag(byRef);
    // The variable changes after the put; reading 42 back shows that the value was copied at that
    // moment, and the type comes back as plain VT_I4 without the by-ref flag.
    value = 0;
    CComVariant tag;
    item->get_Tag(&tag);
    EXPECT_EQ(tag.vt, VT_I4);
    EXPECT_EQ(tag.lVal, 42);

    EXPECT_EQ(item->InterfaceSupportsErrorInfo(IID_IDirItem), S_OK);
    // An interface the item does not report errors for is answered with S_FALSE, which is still a
    // success code.
    EXPECT_EQ(item->InterfaceSupportsErrorInfo(IID_IDirItems), S_FALSE);
    EXPECT_EQ(item->get_Name(nullptr), E_POINTER);
}

// Fields kept in a compact form give back exactly what was put, and the name and the
// Unicode name stay two fields however they are stored.
TEST(DirItemCom, TextsComeBackAsPut) {
    Held<CDirItem> item(CDirItem::Create());
    CComVariant tag;
    item->get_Tag(&tag);
    EXPECT_EQ(tag.vt, VT_EMPTY);

    // The texts cover empty, short and long ASCII, Latin-1 letters and characters beyond Latin-1.
    // The last is a lone high surrogate: it has no valid UTF-8 form, so storage that went through
    // strict UTF-8 would not give it back.
    const std::u16string texts[] = {u"",
                                    u"ftp",
                                    u"a rather long owner name",
                                    u"gr\u00fc\u00dfe",
                                    u"\u540d\u524d",
                                    std::u16string(1, char16_t(0xD800))};
    for (const std::u16string& text : texts) {
        // Only the first entry spells out std::pair; it fixes the element type that the brace-only
        // entries convert to. The same item is reused, so each put also has to replace the text
        // before it.
        for (auto [put, get] : {std::pair{&IDirItem::put_Owner, &IDirItem::get_Owner},
                                {&IDirItem::put_Group, &IDirItem::get_Group},
                                {&IDirItem::put_Permissions, &IDirItem::get_Permissions}}) {
            CComBSTR in(text);
            ASSERT_EQ((item.get()->*put)(in), S_OK);
            CComBSTR out;
            ASSERT_EQ((item.get()->*get)(&out), S_OK);
            EXPECT_EQ(std::u16string(out.View()), text);
        }
    }

    // SetName fills both names. The put_Name after it changes the name alone, so the Unicode name
    // still reads "same", and put_UnicodeName in turn leaves "renamed" in place.
    item->SetName(u"same");
    CComBSTR name(u"renamed");
    item->put_Name(name);
    CComBSTR unicode;
    item->get_UnicodeName(&unicode);
    EXPECT_EQ(std::u16string(unicode.View()), u"same");
    CComBSTR other(u"other");
    item->put_UnicodeName(other);
    EXPECT_EQ(NameOf(item.get()), "renamed");
    item->get_UnicodeName(&unicode);
    EXPECT_EQ(std::u16string(unicode.View()), u"other");
}

TEST(DirItemCom, TimesAsDatesThroughTheOwner) {
    // The zone is fixed so that the offsets are known on every machine: one hour ahead of UTC in
    // winter, two in summer.
    ScopedTz tz("Europe/Berlin");
    // Stands in for the object that owns the listing. Items reach it through the link and ask for
    // its time zone, so it has to outlive their use of it.
    struct Owner : IDirItemsOwner {
        LONG zone = ZoneUTC;
        LONG DirItemsTimezone() const override { return zone; }
    } owner;
    auto link = std::make_shared<DirOwnerLink>();
    link->Object = &owner;
    Held<CDirItem> item(CDirItem::Create(link));
    DATE d = -1;
    item->get_ModificationTime(&d);
    EXPECT_EQ(d, 0.0);  // never set
    item->get_AccessTime(&d);
    EXPECT_EQ(d, 0.0);

    SYSTEMTIME st{};
    st.wYear = 2019, st.wMonth = 3, st.wDay = 14, st.wHour = 10, st.wMinute = 5, st.wSecond = 33;
    // The field holds UTC, so under ZoneUTC the getter returns this very time as a DATE.
    item->ModificationTime = st;
    DATE utc;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &utc));
    item->get_ModificationTime(&d);
    EXPECT_DOUBLE_EQ(d, utc);
    // Only the owner's setting changes, not the item: the zone is applied on each get, never
    // stored with the time. Summer time began on 31 March in 2019, so 14 March is still one hour
    // ahead.
    owner.zone = ZoneLocal;
    item->get_ModificationTime(&d);
    EXPECT_NEAR(d - utc, 1.0 / 24, 1e-9);  // an hour ahead in March

    // Under local time a put followed by a get gives what was put.
    const DATE summer = 43631.5;  // 2019-06-15 12:00
    // The put converts from local time to UTC: 12:00 in Berlin in June is stored as 10:00, and the
    // get adds the two hours back.
    item->put_AccessTime(summer);
    item->get_AccessTime(&d);
    EXPECT_NEAR(d, summer, 1e-9);
    EXPECT_EQ(TimeText(item->AccessTime), "2019-06-15 10:00:00");
    item->put_AccessTime(1e10);  // no date: stored as zero
    EXPECT_EQ(item->AccessTime.wYear, 0);
}

TEST(DirItemsCom, ItemByIndexAndName) {
    Held<CDirItems> items = MakeListing("readme.txt\r\nCaf\xC3\xA9\r\nREADME.TXT\r\nnext\r\n");
    ListingSession settled{true, true, true};
    // The second parse appends to the four items above. That makes five, so 5 is the first index
    // past the end in the cases below.
    items->ParseListing("\xC3\xA9t\xC3\xA9\r\n", {}, fmtAuto, settled);
    // Indexes count from zero and may be VT_I2 or VT_I4. Negative ones are refused rather than
    // counted from the end, and a double is refused even when it is 1.0.
    struct {
        VARIANT id;
        HRESULT hr;
        const char* name;
    } cases[] = {
        {I2(0), S_OK, "readme.txt"}, {I4(3), S_OK, "next"},      {I4(5), E_INVALIDARG, ""},
        {I4(-1), E_INVALIDARG, ""},  {I2(-1), E_INVALIDARG, ""}, {R8(1.0), E_INVALIDARG, ""},
    };
    for (auto& c : cases) {
        // Stays null when the lookup fails. On success it carries a reference that the loop has to
        // release.
        IDirItem* item = nullptr;
        EXPECT_EQ(items->get_Item(c.id, &item), c.hr);
        if (item) {
            EXPECT_EQ(NameOf(item), c.name);
            item->Release();
        }
    }
    // Names match without regard to case, for accented letters too. "README.TXT" finds item 0,
    // although item 2 has exactly that spelling, because the search takes the first match in list
    // order.
    struct {
        std::u16string key;
        HRESULT hr;
        const char* name;
    } byName[] = {
        {u"README.TXT", S_OK, "readme.txt"},  // the first of equal names
        {u"CAF\u00C9", S_OK, "Caf\xC3\xA9"},
        {u"\u00C9T\u00C9", S_OK, "\xC3\xA9t\xC3\xA9"},
        {u"missing", E_INVALIDARG, ""},
    };
    for (auto& c : byName) {
        CComBSTR key(c.key);
        VARIANT id;
        VariantInit(&id);
        // The key is passed by reference, as when a caller hands over a string variable; the plain
        // VT_BSTR form is used with the empty list below.
        id.vt = VT_BSTR | VT_BYREF;
        id.pbstrVal = &key.m_str;
        IDirItem* item = nullptr;
        EXPECT_EQ(items->get_Item(id, &item), c.hr) << c.name;
        if (item) {
            EXPECT_EQ(NameOf(item), c.name);
            item->Release();
        }
    }
    // A found item with no place to put it is still a success.
    EXPECT_EQ(items->get_Item(I2(1), nullptr), S_OK);
    VARIANT byRefVariant;
    VariantInit(&byRefVariant);
    byRefVariant.vt = VT_VARIANT | VT_BYREF;
    // The wrapped index 0 would be valid by itself, and a null result pointer is no error, as the
    // call above shows. The refusal therefore comes from the VT_VARIANT wrapper, which is not
    // followed.
    VARIANT inner = I4(0);
    byRefVariant.pvarVal = &inner;
    EXPECT_EQ(items->get_Item(byRefVariant, nullptr), E_INVALIDARG);

    // With no items even index 0 is out of range, and a name lookup fails with the same code.
    Held<CDirItems> empty(CDirItems::Create());
    CComBSTR any(u"x");
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = any;
    EXPECT_EQ(empty->get_Item(I4(0), nullptr), E_INVALIDARG);
    EXPECT_EQ(empty->get_Item(name, nullptr), E_INVALIDARG);
}

TEST(DirItemsCom, CountsWrapAtSixteenBits) {
    std::string text;
    // 40000 does not fit the SHORT of get_Count, which keeps the low 16 bits: 40000 - 65536 =
    // -25536. get_LargeCount returns a LONG and gives the true number.
    for (int i = 0; i < 40000; ++i) text += "n" + std::to_string(i) + "\n";
    Held<CDirItems> items = MakeListing(text);
    SHORT count = 0;
    LONG large = 0;
    items->get_Count(&count);
    items->get_LargeCount(&large);
    EXPECT_EQ(count, -25536);
    EXPECT_EQ(large, 40000);
}

TEST(DirItemsCom, EnumeratorIsASnapshot) {
    Held<CDirItems> items = MakeListing("a\r\nb\r\nc\r\n");
    IUnknown* unk = nullptr;
    ASSERT_EQ(items->get__NewEnum(&unk), S_OK);
    Held<IUnknown> holdUnk(unk);
    IEnumVARIANT* raw = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&raw)), S_OK);
    Held<IEnumVARIANT> e(raw);
    // The list is emptied after the enumerator was made but before anything was read from it; the
    // enumerator must still deliver all three items.
    EXPECT_EQ(items->RemoveAll(), S_OK);
    SHORT count = 1;
    items->get_Count(&count);
    EXPECT_EQ(count, 0);  // at once

    VARIANT got[4];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    // Cloned after two items were read, so the clone starts at the third and then moves
    // independently of e.
    IEnumVARIANT* cloneRaw = nullptr;
    ASSERT_EQ(e->Clone(&cloneRaw), S_OK);
    Held<IEnumVARIANT> clone(cloneRaw);
    // Four are asked for and one is left: S_FALSE reports the shortfall, and fetched says how many
    // entries of the array are filled.
    EXPECT_EQ(e->Next(4, got + 2, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    std::string names;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(got[i].vt, VT_DISPATCH);
        IDirItem* item = nullptr;
        // QueryInterface adds a reference to the one the VARIANT holds, so both the Release and
        // the VariantClear below are needed.
        ASSERT_EQ(got[i].pdispVal->QueryInterface(IID_IDirItem, reinterpret_cast<void**>(&item)),
                  S_OK);
        names += NameOf(item);
        item->Release();
        VariantClear(&got[i]);
    }
    EXPECT_EQ(names, "abc");
    // The fetched count may be null only because a single item is asked for.
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone went on from "c"
    VariantClear(&got[0]);
    // The clone is now at its end, so skipping one more falls short. After Reset, skipping 3 lands
    // exactly on the end and still counts as a full skip.
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(3), S_OK);
    EXPECT_EQ(items->get__NewEnum(nullptr), E_POINTER);
    EXPECT_TRUE(WaitForReleases());
}

TEST(DirItemsCom, ThroughIDispatch) {
    Held<CDirItems> items = MakeListing("first\r\nsecond\r\n");
    IDispatch* disp = nullptr;
    ASSERT_EQ(items->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    Held<IDispatch> hold(disp);
    CComVariant result;
    ASSERT_EQ(DispCallByName(disp, u"LargeCount", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 2);

    // Item is the default member.
    VARIANT arg = I4(1);
    // One positional argument and no named ones.
    DISPPARAMS params{&arg, nullptr, 1, 0};
    CComVariant item;
    ASSERT_EQ(disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                           &params, &item, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(item.vt, VT_DISPATCH);
    CComVariant name;
    ASSERT_EQ(DispCallByName(item.pdispVal, u"Name", DISPATCH_PROPERTYGET, nullptr, 0, &name),
              S_OK);
    EXPECT_EQ(std::u16string(name.bstrVal), u"second");
    CComVariant size;
    VARIANT newSize = I4(7);
    // The value is put as "SizeHi" and read back as "sizehi", so member names are matched without
    // regard to case.
    ASSERT_EQ(DispCallByName(item.pdispVal, u"SizeHi", DISPATCH_PROPERTYPUT, &newSize, 1, nullptr),
              S_OK);
    ASSERT_EQ(DispCallByName(item.pdispVal, u"sizehi", DISPATCH_PROPERTYGET, nullptr, 0, &size),
              S_OK);
    EXPECT_EQ(size.lVal, 7);

    CComVariant enumerator;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // DISPID_NEWENUM is the id automation clients use to start a For Each loop. The object may
    // come back under either interface type.
    ASSERT_EQ(disp->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                           &none, &enumerator, nullptr, nullptr),
              S_OK);
    EXPECT_TRUE(enumerator.vt == VT_UNKNOWN || enumerator.vt == VT_DISPATCH);

    VARIANT bad = R8(0);
    DISPPARAMS badParams{&bad, nullptr, 1, 0};
    CComVariant none2;
    // The double is refused through Invoke as it is in a direct call; any code other than S_OK
    // will do here.
    EXPECT_NE(disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                           &badParams, &none2, nullptr, nullptr),
              S_OK);
}

TEST(DirItemsCom, HostCreatedObjects) {
    // Taken before the first object exists and compared at the very end, so a single reference
    // left unreleased in between fails the test.
    const LONG locksBefore = ModuleLockCount();
    IDirItems* items = nullptr;
    ASSERT_EQ(CreateDirItemsInstance(nullptr, IID_IDirItems, reinterpret_cast<void**>(&items)),
              S_OK);
    LONG count = -1;
    items->get_LargeCount(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(items->RemoveAll(), S_OK);
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(items->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDirItems), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDirItem), S_FALSE);
    // sei and items are two references to one object, and it goes away only when both are
    // released.
    sei->Release();
    items->Release();

    IDirItem* item = nullptr;
    ASSERT_EQ(CreateDirItemInstance(nullptr, IID_IDirItem, reinterpret_cast<void**>(&item)), S_OK);
    item->put_ModificationTime(43631.5);
    DATE d = 0;
    item->get_ModificationTime(&d);
    EXPECT_NEAR(d, 43631.5, 1e-9);  // no owner: no conversion
    item->Release();

    void* p = reinterpret_cast<void*>(1);
    // The outer object is just a non-null address, not a real IUnknown, so the factory has to
    // refuse aggregation without calling through it. p starts as a non-null dummy to show that the
    // failure clears it.
    EXPECT_EQ(CreateDirItemInstance(reinterpret_cast<IUnknown*>(&d), IID_IDirItem, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // The class does not offer this interface. Whatever was created for the attempt must be gone
    // again, or the lock count below would be off.
    EXPECT_EQ(CreateDirItemsInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(ModuleLockCount(), locksBefore);  // every object gone, every lock given back
}

TEST(DirItemsCom, CreatableThroughTheModule) {
    UINT count = 0;
    const ClassEntry* table = ClassTable(&count);
    int found = 0;
    for (UINT i = 0; i < count; ++i) {
        // Entries of other classes are skipped, so additions to the table do not disturb the test.
        // A missing or extra entry for these two makes the total differ from 2.
        if (*table[i].clsid != CLSID_DirItems && *table[i].clsid != CLSID_DirItem) continue;
        ++found;
        ASSERT_NE(table[i].create, nullptr);
        IDispatch* disp = nullptr;
        // Asks for IDispatch, the interface script hosts work through. The one reference returned
        // is given back at once, which ends the object.
        ASSERT_EQ(table[i].create(nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
        disp->Release();
    }
    EXPECT_EQ(found, 2);
}

}  // namespace
