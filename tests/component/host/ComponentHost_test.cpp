// A host process that knows the component only through the registry: it registers the library
// with regsvr, creates the three classes by ProgID, checks their interfaces, every member's
// DISPID and the vtable order, then unregisters and finds that creation fails.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

extern char** environ;

namespace {

// Gives the exit code, 128 plus the signal number if a signal ended the program (signal 9 gives
// 137), or -1 if it could not be started. The list must not be empty, since its first entry is the
// program's path.
int RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is this call's own copy, so args must stay
    // unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH. Passing environ hands the child ZEV_REGISTRY_FILE, so
    // regsvr works on the same registry file as this process.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Keeps the low byte of each unit, so it too suits ASCII only. The length is passed in because a
// BSTR may hold NULs.
std::string Narrow(const OLECHAR* s, UINT n) {
    std::string out;
    for (UINT i = 0; i < n; ++i) out += char(s[i]);
    return out;
}

// Reads a text from HKEY_CLASSES_ROOT; without a value name it reads the key's default value. A
// missing key and a missing value give different markers, so a test can tell an absent key from
// one that is merely empty.
std::string RegText(const std::string& key, const char* value = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<no key>";
    char buf[4096] = {};
    DWORD size = sizeof buf, type = 0;
    const LSTATUS rc =
        RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

// A raw call through vtable slot `slot`, as a host that only knows the slot order makes it.
template <class R, class... A>
R CallSlot(void* itf, std::size_t slot, A... args) {
    using Fn = R (*)(void*, A...);
    // The first word of a COM object points to its vtable, and the object itself goes in as the
    // hidden first argument. Nothing checks R and A against the slot's real signature, so the
    // caller must spell them out exactly.
    void** vtable = *static_cast<void***>(itf);
    return reinterpret_cast<Fn>(vtable[slot])(itf, args...);
}

// Every member of a dispatch table: the object's IDispatch must give the definition's DISPID.
void CheckAllNames(IDispatch* dispatch, const DispInterface& itf) {
    for (UINT i = 0; i < itf.memberCount; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(itf.members[i].name);
        // A start value that the table is not expected to hold, so an id left unwritten shows up
        // as a mismatch.
        DISPID id = 12345;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, itf.members[i].dispid)
            << Narrow(itf.members[i].name, UINT(std::char_traits<char16_t>::length(name)));
    }
}

// Gives each test an empty folder with a registry file of its own, so registrations neither reach
// another test nor depend on one.
class ComponentHost : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zevhost-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Must come before the first registry access and before regsvr is started, which inherits
        // the variable.
        setenv("ZEV_REGISTRY_FILE", (dir_ + "/registry").c_str(), 1);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        // Unused libraries go while COM is still initialized; the folder with the registry file is
        // removed last.
        CoFreeUnusedLibraries();
        CoUninitialize();
        unsetenv("ZEV_REGISTRY_FILE");
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

// Both forms of each ProgID, with and without the version, which must all stop resolving after
// unregistration.
const char* const kProgIds[] = {"Quendrix.zevFtpKyrCom", "Quendrix.zevFtpKyrCom.1",
                                "Quendrix.DirItems",     "Quendrix.DirItems.1",
                                "Quendrix.DirItem",      "Quendrix.DirItem.1"};

}  // namespace

TEST_F(ComponentHost, RegisterCreateUnregister) {
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/s", ZEV_COMPONENT_LIBRARY}), 0);

    // What registration wrote.
    const std::string clsid = "CLSID\\{FE5B9A96-B1A7-4E8B-9713-115F51088981}";
    EXPECT_EQ(RegText(clsid), "zevFtpKyrCom Class");
    // Registration stores the library's path with links resolved, hence the canonical form here.
    EXPECT_EQ(RegText(clsid + "\\InprocServer32"),
              std::filesystem::canonical(ZEV_COMPONENT_LIBRARY).string());
    EXPECT_EQ(RegText(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(RegText(clsid + "\\ProgID"), "Quendrix.zevFtpKyrCom.1");
    EXPECT_EQ(RegText(clsid + "\\VersionIndependentProgID"), "Quendrix.zevFtpKyrCom");
    EXPECT_EQ(RegText(clsid + "\\TypeLib"), "{76250C3E-F846-4991-B2C9-8AA5718B3526}");
    // Only the key's presence counts, so "<no value>" passes as well.
    EXPECT_NE(RegText(clsid + "\\Programmable"), "<no key>");
    EXPECT_EQ(RegText("Quendrix.zevFtpKyrCom\\CurVer"), "Quendrix.zevFtpKyrCom.1");
    EXPECT_EQ(
        RegText("CLSID\\{90454B05-70C6-49C8-A225-BFC9DBC33F13}\\InprocServer32", "ThreadingModel"),
        "both");
    EXPECT_EQ(RegText("TypeLib\\{76250C3E-F846-4991-B2C9-8AA5718B3526}\\1.0\\0\\win32"),
              RegText(clsid + "\\InprocServer32"));

    // The class id and the member table are held by reference; both are globals that outlive the
    // array.
    struct Class {
        const char* progId;
        const CLSID& clsid;
        std::vector<const IID*> interfaces;
        const DispInterface& table;
    };
    const Class classes[] = {
        {"Quendrix.zevFtpKyrCom",
         CLSID_zevFtpKyrCom,
         {&IID_IDispatch, &IID_IzevFtpKyrCom, &IID_ISupportErrorInfo},
         kIzevFtpKyrComDispatch},
        {"Quendrix.DirItems", CLSID_DirItems, {&IID_IDispatch, &IID_IDirItems}, kIDirItemsDispatch},
        {"Quendrix.DirItem", CLSID_DirItem, {&IID_IDispatch, &IID_IDirItem}, kIDirItemDispatch},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.progId);
        // The plain ProgID and the one ending in ".1" must lead to the same class id.
        for (const std::string& versioned : {std::string(c.progId), std::string(c.progId) + ".1"}) {
            CLSID found{};
            EXPECT_EQ(CLSIDFromProgID(U(versioned).c_str(), &found), S_OK) << versioned;
            EXPECT_TRUE(IsEqualCLSID(found, c.clsid)) << versioned;
        }
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(U(c.progId).c_str(), &found), S_OK);
        IUnknown* unk = nullptr;
        // Creation uses the id just looked up rather than the constant, so the whole path from
        // ProgID to object is exercised.
        ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&unk)),
                  S_OK);
        for (const IID* iid : c.interfaces) {
            IUnknown* p = nullptr;
            EXPECT_EQ(unk->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
            // A successful QueryInterface adds a reference, which has to be given back before the
            // library can be unloaded.
            if (p) p->Release();
        }
        IDispatch* dispatch = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        CheckAllNames(dispatch, c.table);
        dispatch->Release();
        unk->Release();
    }
    // The loop has released its objects by now, so their library can be dropped before it is
    // unregistered.
    CoFreeUnusedLibraries();

    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/u", "/s", ZEV_COMPONENT_LIBRARY}), 0);
    EXPECT_EQ(RegText(clsid), "<no key>");
    EXPECT_EQ(RegText("TypeLib\\{76250C3E-F846-4991-B2C9-8AA5718B3526}"), "<no key>");
    for (const char* progId : kProgIds) {
        SCOPED_TRACE(progId);
        CLSID found{};
        EXPECT_TRUE(FAILED(CLSIDFromProgID(U(progId).c_str(), &found)));
    }
    // Goes by class id, since failing ProgID lookups alone would not show that the class itself is
    // gone.
    IUnknown* unk = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_zevFtpKyrCom, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)),
              REGDB_E_CLASSNOTREG);
    // The CLSID root itself stays.
    EXPECT_NE(RegText("CLSID"), "<no key>");
}

// Names and ids written out from the interface's description, and members called through
// their vtable slots: a generated table that drifted from either fails here.
TEST_F(ComponentHost, DispatchIdsAndSlotsAsDocumented) {
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/s", ZEV_COMPONENT_LIBRARY}), 0);
    // Asks for the full interface but keeps it as IDispatch, which its vtable begins with. Slots 0
    // to 2 belong to IUnknown and 3 to 6 to IDispatch, so the interface's own members start at
    // slot 7.
    IDispatch* main = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_zevFtpKyrCom, nullptr, CLSCTX_INPROC_SERVER, IID_IzevFtpKyrCom,
                               reinterpret_cast<void**>(&main)),
              S_OK);
    struct Name {
        const char16_t* name;
        DISPID id;
    };
    // The last entry repeats RemoteCRC in lower case and expects the same id, because name lookup
    // ignores case.
    const Name names[] = {
        {u"Blocking", 0},          {u"Connect", 1},
        {u"Disconnect", 2},        {u"Hostname", 3},
        {u"MyHostname", 5},        {u"MyIP", 6},
        {u"Password", 7},          {u"Port", 8},
        {u"GetFile", 9},           {u"PutFile", 0xa},
        {u"State", 0xd},           {u"StateText", 0xe},
        {u"Certificate", 0x13},    {u"DirItems", 0x21},
        {u"LastError", 0x24},      {u"ErrorText", 0x25},
        {u"Notification", 0x62},   {u"RemoteCRC", 0x34},
        {u"GetAttributes", 0x39},  {u"ProxyType", 0x54},
        {u"Site", 0x64},           {u"AppendFileFrom", 0x67},
        {u"FingerprintAlg", 0x6f}, {u"remotecrc", 0x34},
    };
    for (const auto& n : names) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 12345;
        EXPECT_EQ(main->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, n.id) << Narrow(n.name, UINT(std::char_traits<char16_t>::length(n.name)));
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(u"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(main->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);

    // Slot 9 is get_MyHostname and slot 145 get_ClientName.
    char host[256] = {};
    // One byte less than the zeroed buffer, so a name that is cut short still ends with a NUL.
    gethostname(host, sizeof host - 1);
    BSTR text = nullptr;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ((CallSlot<HRESULT, BSTR*>(main, 9, &text)), S_OK);
    EXPECT_EQ(Narrow(text, SysStringLen(text)), host);
    SysFreeString(text);
    text = nullptr;
    // A slot this far down also catches a member added or lost anywhere before it, as that would
    // shift the slot.
    ASSERT_EQ((CallSlot<HRESULT, BSTR*>(main, 145, &text)), S_OK);
    EXPECT_EQ(Narrow(text, SysStringLen(text)), "component_registry_host_tests");
    SysFreeString(text);
    main->Release();

    // DirItem: slot 8 is put_Name, read back through IDispatch by DISPID 0.
    IDispatch* item = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirItem, nullptr, CLSCTX_INPROC_SERVER, IID_IDirItem,
                               reinterpret_cast<void**>(&item)),
              S_OK);
    BSTR name = SysAllocString(u"file.txt");
    EXPECT_EQ((CallSlot<HRESULT, BSTR>(item, 8, name)), S_OK);
    // Freed before the name is read back, so the item must have kept a copy of its own.
    SysFreeString(name);
    // A property read passes no arguments, but Invoke still takes a DISPPARAMS, here an empty one.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(item->Invoke(0, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                           nullptr, nullptr),
              S_OK);
    // Stops the test on any other type, because bstrVal has a meaning only for VT_BSTR.
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Narrow(result.bstrVal, SysStringLen(result.bstrVal)), "file.txt");
    VariantClear(&result);
    item->Release();

    // DirItems: slot 10 is get_LargeCount, slot 11 RemoveAll.
    IDispatch* items = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirItems, nullptr, CLSCTX_INPROC_SERVER, IID_IDirItems,
                               reinterpret_cast<void**>(&items)),
              S_OK);
    // Starts at -1 so that the 0 of an empty list must have been written by the call.
    LONG count = -1;
    EXPECT_EQ((CallSlot<HRESULT, LONG*>(items, 10, &count)), S_OK);
    EXPECT_EQ(count, 0);
    // Clearing a list that is already empty still answers S_OK.
    EXPECT_EQ((CallSlot<HRESULT>(items, 11)), S_OK);
    items->Release();
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/u", "/s", ZEV_COMPONENT_LIBRARY}), 0);
}

// The Certificate component, registered on its own and created by its class id, as the main
// object creates it.
TEST_F(ComponentHost, CertificateComponentByClassId) {
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/s", ZEV_CERTIFICATE_LIBRARY}), 0);
    const std::string pem = dir_ + "/c.pem";
    // Key and certificate go into the same file, so one Load can find both. The key is left
    // unencrypted (-nodes), so no password is needed, and CN=host.test is the name read back
    // below.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=host.test "
                           "-keyout " +
                           pem + " -out " + pem + " 2>/dev/null")
                              .c_str()),
              0);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Quendrix.Certificate", &clsid), S_OK);
    ICertificate* cert = nullptr;
    // The mask allows every kind of server; the one registered here is an in-process library.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr,
                               CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                   CLSCTX_REMOTE_SERVER,
                               IID_ICertificate, reinterpret_cast<void**>(&cert)),
              S_OK);
    BSTR file = SysAllocString(U(pem).c_str());
    VARIANT none;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how COM marks an optional argument as left out, here
    // the second one of Load.
    none.vt = VT_ERROR;
    none.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(cert->Load(file, none), S_OK);
    SysFreeString(file);
    VARIANT_BOOL has = 0;
    EXPECT_EQ(cert->get_HasPrivateKey(&has), S_OK);
    // VARIANT_TRUE is -1, so the flag is compared with the constant and not with 1 or true.
    EXPECT_EQ(has, VARIANT_TRUE);
    BSTR cn = nullptr;
    EXPECT_EQ(cert->get_CommonName(&cn), S_OK);
    EXPECT_EQ(Narrow(cn, SysStringLen(cn)), "host.test");
    SysFreeString(cn);
    // The last reference has to go first, or the library would still be in use when the next call
    // tries to unload it.
    cert->Release();
    CoFreeUnusedLibraries();
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/u", "/s", ZEV_CERTIFICATE_LIBRARY}), 0);
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Quendrix.Certificate", &clsid)));
}
