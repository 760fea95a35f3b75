// The main object's construction, identity, aggregation, module locks, session reset and
// release of the connection's objects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component/BstrAnsi.h"
#include "component/CzevFtpKyrCom.h"
#include "component/Exports.h"

namespace fs = std::filesystem;

namespace {

// Every caller gives the string away here: none frees or reads its BSTR after the call. The text
// is built from the returned length, so a zero character inside it would not cut it short.
std::string Utf8(BSTR b) {
    CBstrAnsi value;
    value.Attach(b);
    DWORD n = 0;
    const char* t = value.ToUtf8(&n);
    return std::string(t, n);
}

// Copies first because the BSTR overload takes over what it is handed, while these strings are
// fields that the object under test still owns.
std::string Utf8(const CComBSTR& b) {
    return Utf8(b.Copy());
}

// Holds one reference to a fresh object for the length of a scope. Creation is checked with EXPECT
// because gtest's ASSERT macros return from the function and cannot be used in a constructor; a
// failed creation therefore leaves itf null, which the destructor allows for.
struct Object {
    Object() {
        EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom,
                                                reinterpret_cast<void**>(&itf)),
                  S_OK);
    }
    ~Object() {
        if (itf != nullptr) itf->Release();
    }
    // Two ways in: o.itf-> calls through the COM interface as a host would, while o-> reaches the
    // fields and methods of the class itself. The cast is unchecked, so itf must come from
    // CzevFtpKyrCom::CreateInstance.
    CzevFtpKyrCom* operator->() const { return static_cast<CzevFtpKyrCom*>(itf); }
    IzevFtpKyrCom* itf = nullptr;
};

// The command goes through the shell, so the caller must quote it. Only standard output is
// collected. A failed run is not dropped but marked in front, so the comparison in the test fails
// with the output visible.
std::string RunProbe(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    // This is the raw wait status, not the exit code: a program that exits with 1 shows up as
    // "<exit 256>".
    const int status = pclose(pipe);
    return status == 0 ? out : "<exit " + std::to_string(status) + ">" + out;
}

}  // namespace

// The table pins the rule down: take what follows the last slash, cut it at the first dot and turn
// spaces into underscores, so "my app.beta.exe" gives "my_app". When nothing is left, as with
// ".hidden.exe" or a path ending in a slash, the name falls back to "zevFtpKyr". Bytes outside
// ASCII pass through unchanged.
TEST(MainObject, ClientNameFromExecutablePath) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/opt/app/my app.beta.exe", "my_app"},
        {"/opt/app/setup.exe", "setup"},
        {"/opt/app/.hidden.exe", "zevFtpKyr"},
        {"/usr/bin/plain", "plain"},
        {"/usr/bin/a b c", "a_b_c"},
        {"relative name.x", "relative_name"},
        {"/trailing/", "zevFtpKyr"},
        {"", "zevFtpKyr"},
        {"/opt/caf\xc3\xa9.bin", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(CzevFtpKyrCom::ClientNameFromPath(c.path)), c.name) << c.path;
}

TEST(MainObject, ConstructorFindsLocalHostAndDefaults) {
    Object o;
    char host[1024] = {};
    // One byte is held back because gethostname need not terminate a name it had to truncate; the
    // zeroed array then still ends the string.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    BSTR b = nullptr;
    ASSERT_EQ(o.itf->get_MyHostname(&b), S_OK);
    EXPECT_EQ(Utf8(b), host);

    std::vector<ws::ResolvedAddress> addresses;
    // Stays empty when this machine's name has no IPv4 address, which is also what the object must
    // report, so the test does not depend on the network setup.
    std::string expectedIp;
    if (ws::Resolve(host, AF_INET, addresses) == 0 && !addresses.empty()) {
        const unsigned char* a = addresses[0].bytes;
        expectedIp = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                     std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    // The previous string was given away to Utf8, so the pointer is cleared before it serves as an
    // out parameter again.
    b = nullptr;
    ASSERT_EQ(o.itf->get_MyIP(&b), S_OK);
    EXPECT_EQ(Utf8(b), expectedIp);

    b = nullptr;
    ASSERT_EQ(o.itf->get_ClientName(&b), S_OK);
    // The name derived from the running test executable; renaming that binary changes this
    // expectation and the one in TwoObjectsLiveApart.
    EXPECT_EQ(Utf8(b), "component_tests");

    EXPECT_EQ(o->Port, 21);
    EXPECT_EQ(o->Timeout, 120);
    EXPECT_EQ(Utf8(o->ListParams), "-al");
    EXPECT_EQ(o->State, Disconnected);
    EXPECT_EQ(o->SftpState, 1);
    // The buffer has its full size from construction on, before any transfer has asked for it.
    EXPECT_EQ(o->TransferBuffer.GetCapacity(), CzevFtpKyrCom::kLargestTransferBuffer);
    EXPECT_NE(o->ModeZBuffer, nullptr);
    EXPECT_EQ(o->Tag.vt, VT_EMPTY);
    const std::string ciphers = Utf8(o->EncryptionList);
    const std::string macs = Utf8(o->HMacList);
    EXPECT_FALSE(ciphers.empty());
    EXPECT_FALSE(macs.empty());
    // A substring search, so any MAC name that merely contains "none" would fail it too.
    EXPECT_EQ(macs.find("none"), std::string::npos);
}

// ClientName of executables under other names, each run as a process of its own.
TEST(MainObject, ClientNameOfTheRunningExecutable) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/zevprobe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    struct Case {
        const char* exe;
        const char* clientName;
    };
    for (const Case c : {Case{"my app.beta.exe", "my_app"}, Case{"setup.exe", "setup"},
                         Case{".hidden.exe", "zevFtpKyr"}}) {
        const fs::path copy = dir / c.exe;
        fs::copy_file(ZEV_LOCALHOST_PROBE, copy);
        // The quotes keep "my app.beta.exe" together as one shell word.
        const std::string out = RunProbe("'" + copy.string() + "'");
        // Finds the start of the last line by searching from just before the closing newline. For
        // "a\nsetup\n", 8 characters, the search starts at index 6 and finds the newline at 1,
        // leaving "setup\n". With a single line rfind gives npos, and npos + 1 wraps to 0, which
        // keeps the whole text.
        const std::size_t last = out.rfind('\n', out.size() - 2);
        EXPECT_EQ(out.substr(last + 1), std::string(c.clientName) + "\n") << out;
    }
    fs::remove_all(dir);
}

// MyIP is the first IPv4 address the host name resolves to, and stays empty when it resolves
// to none.
TEST(MainObject, MyIpFollowsTheResolver) {
    struct Case {
        const char* name;
        int result;
        std::vector<std::vector<unsigned char>> addresses;
        const char* myIp;
    };
    // The last row succeeds without an address, so a zero result alone must not be taken to mean
    // that there is one to read.
    const Case cases[] = {
        {"first of several", 0, {{192, 0, 2, 7}, {198, 51, 100, 1}}, "192.0.2.7"},
        {"not found", WSAHOST_NOT_FOUND, {}, ""},
        {"no addresses", 0, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char host[1024] = {};
        ASSERT_EQ(ws::gethostname(host, sizeof host - 1), 0);
        const std::string own = host;
        std::string asked;
        // The resolver is replaced for the whole process, so the earlier one is kept and put back
        // at the end of each round. The lambda refers to locals of this round and must not stay
        // installed beyond it.
        ws::Resolver before = ws::SetResolver(
            [&](const std::string& name, int, std::vector<ws::ResolvedAddress>& out) {
                asked = name;
                for (const auto& bytes : c.addresses) {
                    ws::ResolvedAddress a;
                    std::copy(bytes.begin(), bytes.end(), a.bytes);
                    out.push_back(a);
                }
                return c.result;
            });
        {
            // Built only after the replacement is installed, and gone again before the old
            // resolver returns.
            Object o;
            BSTR b = nullptr;
            ASSERT_EQ(o.itf->get_MyIP(&b), S_OK);
            EXPECT_EQ(Utf8(b), c.myIp);
            b = nullptr;
            ASSERT_EQ(o.itf->get_MyHostname(&b), S_OK);
            EXPECT_EQ(Utf8(b), own);
        }
        ws::SetResolver(before);
        // Shows that the replacement was really consulted, and with this machine's own name;
        // without a lookup the text would still be empty.
        EXPECT_EQ(asked, own);
    }
}

// Two objects share the process lock; one going leaves the other working.
TEST(MainObject, TwoObjectsLiveApart) {
    // Held by pointer so that it can be destroyed while the later object lives, against the usual
    // order of a scope.
    auto first = std::make_unique<Object>();
    Object second;
    first.reset();
    BSTR b = nullptr;
    ASSERT_EQ(second.itf->get_MyHostname(&b), S_OK);
    EXPECT_FALSE(Utf8(b).empty());
    // Created after a release, so shared state that went away with the first object would show up
    // here.
    Object third;
    EXPECT_EQ(Utf8(third->ClientName), "component_tests");
}

TEST(MainObject, InterfacesAndIdentity) {
    Object o;
    struct Case {
        const char* name;
        const IID& iid;
        bool answered;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, true},
        {"IDispatch", IID_IDispatch, true},
        {"IzevFtpKyrCom", IID_IzevFtpKyrCom, true},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, true},
        {"IDirItems", IID_IDirItems, false},
        {"IClassFactory", IID_IClassFactory, false},
    };
    // COM identity: asking any interface of an object for IUnknown must give this same pointer.
    IUnknown* identity = nullptr;
    ASSERT_EQ(o.itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy so that a refused query is seen to write null itself.
        void* p = reinterpret_cast<void*>(1);
        const HRESULT hr = o.itf->QueryInterface(c.iid, &p);
        EXPECT_EQ(hr, c.answered ? S_OK : E_NOINTERFACE);
        if (!c.answered) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        auto* unk = static_cast<IUnknown*>(p);
        IUnknown* again = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(again, identity);
        again->Release();
        unk->Release();
    }
    identity->Release();

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(o.itf->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)),
              S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IzevFtpKyrCom), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDirItems), S_FALSE);
    support->Release();
}

// An outer object that records what reaches it through the inner object's interfaces.
struct Outer : IUnknown {
    // Answers IUnknown itself and passes other requests to the inner object's own IUnknown. The
    // counter shows which queries took the way through the outer object.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    IUnknown* inner = nullptr;
    // The one reference stands for the test's own. The object lives on the stack, so reaching zero
    // deletes nothing.
    ULONG refs = 1;
    int queries = 0;
};

TEST(MainObject, AggregationDelegatesToTheOuterObject) {
    Outer outer;
    void* p = reinterpret_cast<void*>(1);
    // An aggregated object may be created only through IUnknown, since the outer object needs the
    // inner one's own, non-delegating IUnknown.
    EXPECT_EQ(CzevFtpKyrCom::CreateInstance(&outer, IID_IzevFtpKyrCom, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);

    const LONG locks = ModuleLockCount();
    ASSERT_EQ(
        CzevFtpKyrCom::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
        S_OK);
    EXPECT_EQ(ModuleLockCount(), locks + 1);
    IzevFtpKyrCom* itf = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IzevFtpKyrCom, reinterpret_cast<void**>(&itf)), S_OK);
    // The interface's reference counting and queries go to the outer object.
    EXPECT_EQ(outer.refs, 2u);
    itf->AddRef();
    EXPECT_EQ(outer.refs, 3u);
    itf->Release();
    IUnknown* unk = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(unk, &outer);
    // Only the query made through itf counts; the earlier one went straight to the inner IUnknown
    // and bypassed the outer object.
    EXPECT_EQ(outer.queries, 1);
    unk->Release();
    itf->Release();
    EXPECT_EQ(outer.refs, 1u);
    // The inner object keeps a separate count for its own IUnknown, untouched by the outer's, so
    // this single release ends it and gives the module lock back.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(ModuleLockCount(), locks);
}

TEST(MainObject, ClassObjectAndModuleLocks) {
    // Holds only if earlier tests in the same process have released all their objects.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_zevFtpKyrCom, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    IzevFtpKyrCom* object = nullptr;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IzevFtpKyrCom, reinterpret_cast<void**>(&object)),
        S_OK);
    factory->Release();
    // The object alone now keeps the module loaded, as the factory did before it.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ASSERT_EQ(DllGetClassObject(CLSID_zevFtpKyrCom, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    ASSERT_EQ(DllGetClassObject(CLSID_zevFtpKyrCom, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock belongs to the module, not to the factory that set it: it outlived that factory's
    // release and is undone through one fetched anew.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(IID_IzevFtpKyrCom, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
}

TEST(MainObject, ResetSessionSetsBackTheConnectionOnly) {
    Object o;
    // Each field gets a value different from the one expected after the reset, hence 0 for
    // ClearDataChannel, which goes back to 1.
    o->LastError = 30029;
    o->WakeFlags = 4;
    o->SftpState = 6;
    o->UTF8Encoding = 1;
    o->Utf8Settled = 1;
    o->RestartOffset = 1234;
    o->OperationPending = 1;
    o->ClearDataChannel = 0;
    ASSERT_TRUE(o->ListingBuffer.Append("drwx listing", 12));
    ASSERT_TRUE(o->ListingLineCarry.Append("carry", 5));
    o->GreetingText = CComBSTR(u"220 hello");
    o->Hostname = CComBSTR(u"ftp.example");
    o->Port = 2121;
    o->LastCommand = CComBSTR(u"RETR x");
    o->ResetSession();
    EXPECT_EQ(o->LastError, 0);
    EXPECT_EQ(o->WakeFlags, 0);
    EXPECT_EQ(o->SftpState, 1);
    EXPECT_EQ(o->UTF8Encoding, 0);
    EXPECT_EQ(o->Utf8Settled, 0);
    EXPECT_EQ(o->RestartOffset, 0);
    EXPECT_EQ(o->OperationPending, 0);
    EXPECT_EQ(o->ClearDataChannel, 1);
    EXPECT_EQ(o->ListingBuffer.GetLength(), 0u);
    EXPECT_EQ(o->ListingLineCarry.GetLength(), 0u);
    // The string must be a null pointer, not merely empty.
    EXPECT_EQ(o->GreetingText.m_str, nullptr);
    // Properties and the texts the reset leaves alone.
    EXPECT_EQ(Utf8(o->Hostname), "ftp.example");
    EXPECT_EQ(o->Port, 2121);
    EXPECT_EQ(Utf8(o->LastCommand), "RETR x");
    // Request ids stay inside 31 bits.
    EXPECT_LT(o->SftpRequestId, 0x80000000u);
}

TEST(MainObject, ReleaseConnectionDeletesTheTemporaryFile) {
    Object o;
    char name[] = "/tmp/zevtemp-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the descriptor is closed; the file stays on disk for ReleaseConnection to delete by
    // name.
    close(fd);
    const std::u16string wide(name, name + sizeof name - 1);  // ASCII: one unit a byte
    wide.copy(o->TempFileName, wide.size());
    // u16string::copy writes no terminator, and the range above left out the one in the array, so
    // it is set by hand.
    o->TempFileName[wide.size()] = 0;
    o->BannerFired = 1;
    o->ReleaseConnection();
    struct stat st;
    EXPECT_NE(stat(name, &st), 0);
    EXPECT_EQ(o->TempFileName[0], 0);
    EXPECT_EQ(o->BannerFired, 0);
    // Nothing was ever connected here, so the release must also cope with sockets and a file that
    // were never opened.
    EXPECT_EQ(o->ControlSocket, nullptr);
    EXPECT_EQ(o->DataSocket, nullptr);
    EXPECT_EQ(o->UploadFile, INVALID_HANDLE_VALUE);
}

// The dispatch table drives the object: a member reached by name through IDispatch.
TEST(MainObject, DispatchReachesTheVtable) {
    Object o;
    VARIANT result;
    VariantInit(&result);
    // The capitals differ from the property's spelling, so the lookup by name has to ignore case.
    ASSERT_EQ(DispCallByName(o.itf, u"MYHOSTNAME", DISPATCH_PROPERTYGET, nullptr, 0, &result),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // Utf8 takes over the string in the result, which is why no VariantClear follows.
    EXPECT_EQ(Utf8(result.bstrVal), Utf8(o->MyHostname));
}
