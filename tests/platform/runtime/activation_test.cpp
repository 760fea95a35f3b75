// Activation: registering a component library through regsvr, creating it by ProgID from a
// separate host process and from this one, and the errors of each step.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/comruntime.h"
#include "platform/dispatch.h"
#include "platform/registry.h"
#include "temp_registry.h"

// POSIX leaves the declaration of this variable to the program itself, so it stands here.
extern char** environ;

namespace {

// The code stays at -1 when the pipe or the spawn fails. No finished child can give that value,
// since its result is 0 to 255 or 128 plus a signal number.
struct Result {
    int code = -1;
    std::string out;
};

// Runs a program with this process's environment (and so its registry file).
Result RunProgram(std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output alone goes into the pipe. Error output still goes wherever this process
    // sends its own, so it does not show up in Result.out.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is a by-value parameter and stays
    // unchanged until the function returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // This is posix_spawn and not posix_spawnp, so argv[0] has to be a path; PATH is not searched.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading. While it stays open, read never reports
    // end of file and the loop below would hang.
    close(pipeFds[1]);
    Result r;
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    // The output is drained before waitpid. In the other order, a child that writes more than the
    // pipe holds would block while the parent waits for it to exit.
    close(pipeFds[0]);
    // After a failed spawn there is no child and pid was not set, so waitpid must not run.
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a death by signal 11 gives 128 + 11 = 139, as shells report it.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The same id is spelled as text in SetServerPath; the two must change together.
constexpr CLSID CLSID_SampleCounter{
    0x3C2E5A10, 0x7D4B, 0x4E21, {0x9A, 0x55, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50}};

// Brackets each test with COM initialisation inside the registry fixture, and undoes the two in
// reverse order. TearDown uninitialises once, so a test that calls CoUninitialize itself has to
// initialise again before it ends.
class Activation : public TempRegistry {
  protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // A repeated initialisation would return S_FALSE, so asking for S_OK also shows that COM
        // was not already initialised on this thread.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        TempRegistry::TearDown();
    }
    // Points the sample class's InprocServer32 at another file.
    void SetServerPath(const std::string& path) {
        HKEY k;
        // RegCreateKeyExA opens the key or creates it along with its parents, so this works with
        // or without an earlier registration. A failed ASSERT leaves this helper but not the test
        // that called it.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                                  "CLSID\\{3C2E5A10-7D4B-4E21-9A55-0B1C2D3E4F50}\\InprocServer32",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The null name selects the key's default value, and the size counts the terminating NUL,
        // as REG_SZ data does.
        ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 DWORD(path.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
};

}  // namespace

// Registration, creation and removal run as separate processes, so one step can pass its result to
// the next through the registry file but not through memory.
TEST_F(Activation, RegisterCreateAndCallByProgIdFromAnotherProcess) {
    Result reg = RunProgram({ZEV_REGSVR, ZEV_SAMPLE_COUNTER});
    ASSERT_EQ(reg.code, 0) << reg.out;
    Result host = RunProgram({ZEV_SAMPLE_HOST, "Zev.SampleCounter"});
    EXPECT_EQ(host.code, 0) << host.out;
    EXPECT_NE(host.out.find("total 6"), std::string::npos) << host.out;
    Result versioned = RunProgram({ZEV_SAMPLE_HOST, "Zev.SampleCounter.1"});
    EXPECT_EQ(versioned.code, 0) << versioned.out;

    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/u", "/s", ZEV_SAMPLE_COUNTER}).code, 0);
    Result gone = RunProgram({ZEV_SAMPLE_HOST, "Zev.SampleCounter"});
    // This 3 is the host's exit code. The 3 expected further down comes from the registration
    // program and means something else.
    EXPECT_EQ(gone.code, 3) << gone.out;  // the ProgID is no longer known
    // 0x800401F3 is CO_E_CLASSSTRING, the same code that CLSIDFromProgID gives for an unknown name
    // in EachFailureHasItsCode.
    EXPECT_NE(gone.out.find("0x800401F3"), std::string::npos) << gone.out;

    // The registration program tells its failures apart by exit code: 4 for this library, 3 for a
    // path where the test put no file, 1 when no library is named.
    EXPECT_EQ(RunProgram({ZEV_REGSVR, ZEV_NO_EXPORTS}).code, 4);
    EXPECT_EQ(RunProgram({ZEV_REGSVR, dir + "/missing.so"}).code, 3);
    EXPECT_EQ(RunProgram({ZEV_REGSVR}).code, 1);
}

TEST_F(Activation, CreateInThisProcessAndUnloadWhenUnused) {
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/s", ZEV_SAMPLE_COUNTER}).code, 0);
    CLSID clsid{};
    // The lower-case spelling shows that the lookup ignores case.
    ASSERT_EQ(CLSIDFromProgID(u"zev.samplecounter", &clsid), S_OK);  // through CurVer
    EXPECT_EQ(clsid, CLSID_SampleCounter);
    // CLSIDFromString takes a ProgID as well as the braced form. It overwrites clsid, and this
    // result is the one used for the creations below.
    ASSERT_EQ(CLSIDFromString(u"Zev.SampleCounter.1", &clsid), S_OK);
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_SampleCounter, &progid), S_OK);
    // The way back from the class gives the versioned name, not the plain one used for the first
    // lookup.
    EXPECT_EQ(std::u16string(progid), u"Zev.SampleCounter.1");
    CoTaskMemFree(progid);

    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    CComVariant result;
    // The first Add on a new object is called without arguments and returns 1.
    ASSERT_EQ(DispCallByName(d, u"Add", DISPATCH_METHOD, nullptr, 0, &result), S_OK);
    EXPECT_EQ(result.lVal, 1);
    // The library stays while an object lives, and goes once it can.
    CoFreeUnusedLibraries();
    // RTLD_NOLOAD loads nothing; it gives a handle only if the library is already in memory.
    void* loaded = dlopen(ZEV_SAMPLE_COUNTER, RTLD_NOLOAD | RTLD_LAZY);
    EXPECT_NE(loaded, nullptr);
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the library
    // would stay loaded and the check for its unloading would fail.
    if (loaded) dlclose(loaded);
    // The last reference has to go before the next CoFreeUnusedLibraries, because a living object
    // keeps the library in memory.
    d->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(dlopen(ZEV_SAMPLE_COUNTER, RTLD_NOLOAD | RTLD_LAZY), nullptr);
    // ... and comes back when needed again.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    d->Release();

    IUnknown* outer = reinterpret_cast<IUnknown*>(d);  // never called
    // A non-null outer object asks for aggregation, which this class refuses; the output pointer
    // must come back null.
    EXPECT_EQ(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(d, nullptr);
}

TEST_F(Activation, EachFailureHasItsCode) {
    // Starting from a non-null value proves that the failing call itself writes null to the
    // output.
    void* p = reinterpret_cast<void*>(1);
    CLSID clsid;
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CLSIDFromProgID(u"Zev.Nothing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);

    // Writing InprocServer32 alone is enough for the class to count as registered, so the error
    // moves from the registry lookup to loading the file.
    SetServerPath(dir + "/missing.so");
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              CO_E_DLLNOTFOUND);
    SetServerPath(ZEV_NO_EXPORTS);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);  // there are no out-of-process servers

    {
        // The inner block closes the stream, which puts the damaged content on disk before the
        // next lookup reads it. SetServerPath has to come earlier, while the registry can still be
        // read.
        std::ofstream out(file, std::ios::trunc);
        out << "garbage\n";
    }
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              REGDB_E_READREGDB);
    EXPECT_EQ(CLSIDFromProgID(u"Zev.SampleCounter", &clsid), REGDB_E_READREGDB);

    CoUninitialize();
    // The registry file is still damaged here, yet the result is not REGDB_E_READREGDB, so the
    // initialisation check comes first.
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // Two calls balance the S_OK and the S_FALSE above. The attempt refused with
    // RPC_E_CHANGED_MODE does not count.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
}

namespace {

// A class object registered in the process, as tests and built-in classes do.
class LocalFactory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Nothing is deleted at zero, because the test keeps this object on its stack. The count
    // starts at 1 for that owner.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        ++created;
        // Handing out the factory itself lets the test compare the created pointer with the
        // address of its local object.
        return QueryInterface(riid, ppv);  // the factory stands in for an object
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    ULONG refs = 1;
    int created = 0;
};

}  // namespace

TEST_F(Activation, ClassesRegisteredInTheProcessComeFirst) {
    // The library is registered first so that both sources know the class; otherwise the order
    // between them would not be tested.
    ASSERT_EQ(RunProgram({ZEV_REGSVR, "/s", ZEV_SAMPLE_COUNTER}).code, 0);
    LocalFactory local;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_SampleCounter, &local, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    IUnknown* obj = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&obj)),
              S_OK);
    EXPECT_EQ(obj, &local);
    EXPECT_EQ(local.created, 1);
    obj->Release();
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A count back at 1 shows that the registration gave up the references it took on the factory.
    EXPECT_EQ(local.refs, 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    // Now the registered library answers.
    ASSERT_EQ(CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&obj)),
              S_OK);
    EXPECT_NE(obj, &local);
    obj->Release();
}
