// The generated interface declarations and dispatch tables against hand-written expectations,
// so that a wrong generator or a slip in the definition fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/component/VtableSlot.h"
#include "typelib/zevFtpKyrCom.h"

namespace {

// Widens byte by byte, which is right for ASCII only. The tables hold char16_t names and texts
// while the expectations here are narrow literals, so both sides have to meet as char16_t strings
// before they can be compared.
std::u16string U(const char* s) {
    return std::u16string(s, s + std::strlen(s));
}

// A name alone does not pick a member, because the accessors of one property share it, so the kind
// is part of the key. Returns a pointer into the table itself, or nullptr when nothing matches;
// callers assert on that before they read through it.
const DispMember* Find(const DispInterface& itf, const char* name, INVOKEKIND kind) {
    for (UINT i = 0; i < itf.memberCount; ++i)
        if (itf.members[i].name == U(name) && itf.members[i].kind == kind) return &itf.members[i];
    return nullptr;
}

}  // namespace

// Slots count from zero and include the inherited ones: three from IUnknown and four from
// IDispatch fill 0 to 6, so an interface's own first method sits at 7.
TEST(Typelib, MainInterfaceSlotOrder) {
    struct Case {
        const char* name;
        std::size_t slot;
        std::size_t actual;
    };
    // These are samples spread over the interface, not the full list. Inserting or removing a
    // method shifts each slot behind it, so the next sample after the change fails and shows
    // roughly where the order broke.
    const Case cases[] = {
        {"get_MyIP", 7, VtableSlot(&IzevFtpKyrCom::get_MyIP)},
        {"put_MyIP", 8, VtableSlot(&IzevFtpKyrCom::put_MyIP)},
        {"get_Blocking", 19, VtableSlot(&IzevFtpKyrCom::get_Blocking)},
        {"get_StateText", 26, VtableSlot(&IzevFtpKyrCom::get_StateText)},
        {"putref_Certificate", 48, VtableSlot(&IzevFtpKyrCom::putref_Certificate)},
        {"get_LastError", 51, VtableSlot(&IzevFtpKyrCom::get_LastError)},
        {"Connect", 61, VtableSlot(&IzevFtpKyrCom::Connect)},
        {"AppendFileFrom", 81, VtableSlot(&IzevFtpKyrCom::AppendFileFrom)},
        {"get_ProxyType", 82, VtableSlot(&IzevFtpKyrCom::get_ProxyType)},
        {"put_LastError", 96, VtableSlot(&IzevFtpKyrCom::put_LastError)},
        {"ClearCommandChannel", 97, VtableSlot(&IzevFtpKyrCom::ClearCommandChannel)},
        {"GetAttributes", 103, VtableSlot(&IzevFtpKyrCom::GetAttributes)},
        {"put_ItemSkip", 106, VtableSlot(&IzevFtpKyrCom::put_ItemSkip)},
        {"GetFileAt", 109, VtableSlot(&IzevFtpKyrCom::GetFileAt)},
        {"get_TransferRate", 113, VtableSlot(&IzevFtpKyrCom::get_TransferRate)},
        {"GetDate", 128, VtableSlot(&IzevFtpKyrCom::GetDate)},
        {"Site", 137, VtableSlot(&IzevFtpKyrCom::Site)},
        {"get_ClientName", 145, VtableSlot(&IzevFtpKyrCom::get_ClientName)},
        {"put_FingerprintAlg", 156, VtableSlot(&IzevFtpKyrCom::put_FingerprintAlg)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.slot) << c.name;
    // Ties the dispatch table to the vtable. The last sampled slot is 156, so the vtable has 157
    // entries; less the 7 inherited ones, the table must list 150 members. A method added at the
    // end changes this count although no sampled slot moves.
    EXPECT_EQ(kIzevFtpKyrComDispatch.memberCount, 157u - 7u);
}

TEST(Typelib, OtherInterfacesSlotOrder) {
    struct Case {
        const char* name;
        std::size_t slot;
        std::size_t actual;
    };
    const Case cases[] = {
        {"IzevFtpNotify::Connected", 7, VtableSlot(&IzevFtpNotify::Connected)},
        {"IzevFtpNotify::Attributes", 22, VtableSlot(&IzevFtpNotify::Attributes)},
        {"IzevFtpNotify::Banner", 28, VtableSlot(&IzevFtpNotify::Banner)},
        {"IDirItems::RemoveAll", 11, VtableSlot(&IDirItems::RemoveAll)},
        {"IDirItem::put_UnicodeName", 37, VtableSlot(&IDirItem::put_UnicodeName)},
        {"ICertificate::get_PrivateKey", 38, VtableSlot(&ICertificate::get_PrivateKey)},
        {"ICertificate::get_Data", 42, VtableSlot(&ICertificate::get_Data)},
        {"ICertificate::get_HasPrivateKey", 46, VtableSlot(&ICertificate::get_HasPrivateKey)},
        {"ICertificate::AboutBox", 48, VtableSlot(&ICertificate::AboutBox)},
        {"ICertificate::put_PublicKeyData", 77, VtableSlot(&ICertificate::put_PublicKeyData)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.slot) << c.name;
    // Same sum as for the main interface: put_PublicKeyData is in slot 77, which makes 78 entries,
    // and 78 - 7 = 71.
    EXPECT_EQ(kICertificateDispatch.memberCount, 71u);
    EXPECT_EQ(k_IzevFtpKyrComEventsDispatch.memberCount, 22u);
    // Banner is in slot 28, so 29 - 7 = 22 members. The event interface is held to the same
    // number, though none of its slots are checked above.
    EXPECT_EQ(kIzevFtpNotifyDispatch.memberCount, 22u);
}

TEST(Typelib, DispatchIdsKindsAndTexts) {
    struct Case {
        // A reference and not a copy, because the thunk check in the loop compares the table's
        // address.
        const DispInterface& itf;
        const char* name;
        INVOKEKIND kind;
        DISPID dispid;
        UINT params;
        const char* help;
    };
    // The parameter count includes the return value. StateText as a property get therefore has 2,
    // its argument and the returned string, and RemoteCRC has 5 with the result last, while a put
    // has just the new value. Help texts are compared character for character, so the expected
    // text must follow the definition's exact spelling.
    const Case cases[] = {
        {kIzevFtpKyrComDispatch, "Blocking", INVOKE_PROPERTYPUT, 0, 1,
         "Determines if methods are blocking."},
        {kIzevFtpKyrComDispatch, "Notification", INVOKE_PROPERTYPUTREF, 0x62, 1,
         "Fast notification interface to use instead of events."},
        {kIzevFtpKyrComDispatch, "LastError", INVOKE_PROPERTYPUT, 0x24, 1,
         "Returns last error that occured"},
        {kIzevFtpKyrComDispatch, "StateText", INVOKE_PROPERTYGET, 0xe, 2,
         "Provides string expression of a state."},
        {kIzevFtpKyrComDispatch, "RemoteCRC", INVOKE_FUNC, 0x34, 5,
         "Requests integrity check of remote file."},
        {kIzevFtpKyrComDispatch, "AppendFileFrom", INVOKE_FUNC, 0x67, 3,
         "Appends to remote file, starting at local position."},
        {kIzevFtpKyrComDispatch, "SmartGet", INVOKE_PROPERTYGET, 0x4f, 1,
         "Determines if zevFtpKyr shout try to determine remote filename on GetFile command."},
        {kIzevFtpKyrComDispatch, "FingerprintAlg", INVOKE_PROPERTYGET, 0x6f, 1,
         "Determines finger print algorithm for HostFingerprint event."},
        {k_IzevFtpKyrComEventsDispatch, "Attributes", INVOKE_FUNC, 9, 6,
         "Fires when zevFtpKyr retrieves file or directory attributes."},
        {k_IzevFtpKyrComEventsDispatch, "Banner", INVOKE_FUNC, 0x2b, 1,
         "Fires when remote server provides banner text."},
        {kIzevFtpNotifyDispatch, "LoopItem", INVOKE_FUNC, 0xe, 5,
         "Called before zevFtpKyr performs operation on item from the "
         "GetFiles/PutFiles/DeleteFiles/LoopFiles sequence."},
        {kIDirItemsDispatch, "_NewEnum", INVOKE_PROPERTYGET, DISPID_NEWENUM, 1,
         "Enumerates the items."},
        {kICertificateDispatch, "VarHandle", INVOKE_PROPERTYPUT, 0x32, 1,
         "Handle of the certificate context."},
        {kICertificateDispatch, "AboutBox", INVOKE_FUNC, -552, 0,
         "Shows information about the component."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DispMember* m = Find(c.itf, c.name, c.kind);
        // The fatal form is needed because the lines below dereference m. It also leaves the test,
        // so cases after a missing member are not checked in that run.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->dispid, c.dispid);
        EXPECT_EQ(m->paramCount, c.params);
        EXPECT_EQ(std::u16string(m->helpString), U(c.help));
        // Compares two conditions, so it demands a null thunk for members of the event table and a
        // non-null one for all other tables. For Banner both sides are true; for Blocking both are
        // false.
        EXPECT_EQ(m->thunk == nullptr, &c.itf == &k_IzevFtpKyrComEventsDispatch);
    }
}

TEST(Typelib, ParameterShapes) {
    const DispMember* crc = Find(kIzevFtpKyrComDispatch, "RemoteCRC", INVOKE_FUNC);
    ASSERT_NE(crc, nullptr);
    // Parameters are indexed in declaration order, with the return value as the last entry: index
    // 4 of 5 here.
    EXPECT_EQ(crc->params[0].vt, VT_I4);
    EXPECT_EQ(crc->params[1].vt, VT_BSTR);
    EXPECT_EQ(crc->params[2].vt, VT_VARIANT);
    // Optional parameters are tested by their bit alone, so other flags may be present. The return
    // value below is compared whole, so an extra flag there fails.
    EXPECT_TRUE(crc->params[2].flags & PARAMFLAG_FOPT);
    EXPECT_EQ(crc->params[4].vt, VT_BYREF | VT_BSTR);
    EXPECT_EQ(crc->params[4].flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);

    const DispMember* attrs = Find(kIzevFtpKyrComDispatch, "GetAttributes", INVOKE_FUNC);
    ASSERT_NE(attrs, nullptr);
    EXPECT_EQ(attrs->params[1].vt, VT_BOOL);
    EXPECT_TRUE(attrs->params[1].flags & PARAMFLAG_FHASDEFAULT);
    // The default carries its own type beside its value; a plain integer 0 would not do for a
    // VT_BOOL parameter.
    EXPECT_EQ(attrs->params[1].def.vt, VT_BOOL);
    EXPECT_EQ(attrs->params[1].def.integer, 0);

    // Asking for the by-reference put matters, since other accessors of the same property would
    // carry the same name.
    const DispMember* cert = Find(kIzevFtpKyrComDispatch, "Certificate", INVOKE_PROPERTYPUTREF);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->params[0].vt, VT_DISPATCH);
    ASSERT_NE(cert->params[0].iid, nullptr);
    // Compares the identifiers by value, so the table may point at its own copy of the IID.
    EXPECT_TRUE(IsEqualIID(*cert->params[0].iid, IID_ICertificate));

    const DispMember* data = Find(k_IzevFtpKyrComEventsDispatch, "FileTransferData", INVOKE_FUNC);
    ASSERT_NE(data, nullptr);
    // A byte SAFEARRAY passed by reference and flagged both in and out, so an event handler can
    // hand data back as well as read it.
    EXPECT_EQ(data->params[0].vt, VT_BYREF | VT_ARRAY | VT_UI1);
    EXPECT_EQ(data->params[0].flags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
}

// A property's get and put share an id; no two members share one otherwise.
TEST(Typelib, IdsAreUniquePerMember) {
    for (const DispInterface* itf :
         {&kIzevFtpKyrComDispatch, &kIDirItemsDispatch, &kIDirItemDispatch, &kICertificateDispatch,
          &kIzevFtpNotifyDispatch, &k_IzevFtpKyrComEventsDispatch}) {
        // The table name is char16_t text, which has to be narrowed before the trace can print it.
        // This is right for ASCII names.
        SCOPED_TRACE(
            std::string(itf->name, itf->name + std::char_traits<char16_t>::length(itf->name)));
        // Starting j at i + 1 visits each pair once and keeps a member from being compared with
        // itself.
        for (UINT i = 0; i < itf->memberCount; ++i)
            for (UINT j = i + 1; j < itf->memberCount; ++j)
                if (itf->members[i].dispid == itf->members[j].dispid) {
                    // Two members with one id must agree in name and differ in kind. A get, a put
                    // and a putref of one property pass, as each pair among them differs in kind;
                    // the same accessor listed twice fails on the kind.
                    EXPECT_EQ(std::u16string(itf->members[i].name),
                              std::u16string(itf->members[j].name));
                    EXPECT_NE(itf->members[i].kind, itf->members[j].kind);
                }
    }
}

TEST(Typelib, RegistryScriptsBelongToTheirClasses) {
    // Scripts are looked up by class name, and a name the library does not know gives nullptr, as
    // the last line of the test checks.
    const char* main = zevFtpKyrComLibRegistryScript("zevFtpKyrCom");
    ASSERT_NE(main, nullptr);
    EXPECT_NE(std::strstr(main, "{FE5B9A96-B1A7-4E8B-9713-115F51088981}"), nullptr);
    EXPECT_NE(std::strstr(main, "'Apartment'"), nullptr);
    EXPECT_NE(std::strstr(main, "CurVer = s 'Quendrix.zevFtpKyrCom.1'"), nullptr);
    for (const char* name : {"DirItems", "DirItem"}) {
        const char* script = zevFtpKyrComLibRegistryScript(name);
        ASSERT_NE(script, nullptr) << name;
        // The threading model is searched with its quotes and exact case: 'both' here against
        // 'Apartment' for the main class.
        EXPECT_NE(std::strstr(script, "'both'"), nullptr) << name;
    }
    EXPECT_EQ(zevFtpKyrComLibRegistryScript("Nothing"), nullptr);
}
