// No C++ exception leaves an interface method: with the n-th allocation of a call failing, for
// every n, the call answers E_OUTOFMEMORY (or succeeds where it needed nothing more), and the
// object still works afterwards; an operation running meanwhile ends with 8. This program
// replaces the global operator new so that an allocation fails on demand; it runs on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "listing/DirItems.h"
#include "tests/component/CertificateRegistration.h"
#include "tests/component/EventSink.h"
#include "tests/component/HostNotify.h"
#include "tests/ftp/DirItemsSummary.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/harness.h"
#include "tests/net/socket_test_support.h"

namespace {

// Allocations of this thread still to succeed before one fails; negative: none fails. Other
// threads (the listing's release threads, the resolver) are never failed.
thread_local long t_allocationsBeforeFailure = -1;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
    if (t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0) {
        t_failed = true;
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

// Out of line, so that the compiler does not pair the free() with an operator new it inlined.
[[gnu::noinline]] void Free(void* p) noexcept {
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}

namespace {

using zev::test::Arg;
using zev::test::Wide;
using Ev = _IzevFtpKyrComEventsIds;

// Runs call with its n-th allocation failing, for n = 0, 1, ... until a run needs no failure;
// returns how many runs answered E_OUTOFMEMORY.
int EveryFailure(const std::function<HRESULT()>& call) {
    int outOfMemory = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        HRESULT hr = S_OK;
        t_failed = false;
        t_allocationsBeforeFailure = n;
        try {
            hr = call();
        } catch (...) {
            t_allocationsBeforeFailure = -1;
            ADD_FAILURE() << "an exception left the call";
            return outOfMemory;
        }
        t_allocationsBeforeFailure = -1;
        if (!t_failed) {
            EXPECT_EQ(hr, S_OK) << "with every allocation granted";
            return outOfMemory;
        }
        EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << std::hex << hr;
        outOfMemory += hr == E_OUTOFMEMORY;
        if (n > 10000) {
            ADD_FAILURE() << "the call never ran out of allocations";
            return outOfMemory;
        }
    }
}

IzevFtpKyrCom* NewObject() {
    void* p = nullptr;
    EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
    return static_cast<IzevFtpKyrCom*>(p);
}

TEST(InterfaceBarrier, EachObjectsMethodsAnswerOutOfMemory) {
    CertificateClassRegistration registration;
    IzevFtpKyrCom* object = NewObject();
    ASSERT_NE(object, nullptr);

    CDirItem* item = CDirItem::Create();
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->put_Name(CComBSTR(u"A Name Too Long For Inline Text.txt")), S_OK);
    CDirItems* items = CDirItems::Create();
    ASSERT_NE(items, nullptr);
    item->AddRef();
    items->Items.push_back(item);

    ICertificate* certificate = nullptr;
    ASSERT_EQ(CoCreateInstance(CertificateClassId, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate,
                               reinterpret_cast<void**>(&certificate)),
              S_OK);

    const std::u16string longName = u"another name that no inline buffer holds.bin";
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
    };
    const std::vector<Case> cases = {
        {"main object, a text property",
         [&] {
             BSTR version = nullptr;
             const HRESULT hr = object->get_Version(&version);
             SysFreeString(version);
             return hr;
         }},
        {"main object, through IDispatch",
         [&] {
             VARIANT result;
             VariantInit(&result);
             const HRESULT hr =
                 DispCallByName(object, u"Version", DISPATCH_PROPERTYGET, nullptr, 0, &result);
             VariantClear(&result);
             return hr;
         }},
        {"DirItems, an item by name",
         [&] {
             IDirItem* found = nullptr;
             const HRESULT hr =
                 items->get_Item(Arg(u"a name too long for inline text.TXT"), &found);
             if (found) found->Release();
             return hr;
         }},
        {"DirItem, a name", [&] { return item->put_Name(CComBSTR(longName)); }},
        {"Certificate, a name", [&] { return certificate->put_FriendlyName(CComBSTR(longName)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(EveryFailure(c.call), 0) << "no allocation of the call could fail";
        // Still sound afterwards.
        EXPECT_EQ(c.call(), S_OK);
    }
    BSTR name = nullptr;
    ASSERT_EQ(item->get_Name(&name), S_OK);
    EXPECT_EQ(std::u16string(name, SysStringLen(name)), longName);
    SysFreeString(name);

    certificate->Release();
    items->Release();
    item->Release();
    object->Release();
}

// A call that runs out of memory while an operation runs ends the operation with 8; the object
// then takes a new session.
TEST(InterfaceBarrier, OutOfMemoryEndsTheRunningOperationWithEight) {
    zev::harness::Vsftpd server;
    server.AddFile("big.bin", std::string(4 << 20, 'x'));
    zev::harness::TempDir local("zev-barrier");
    const std::u16string target = Wide((local.path() / "big.bin").string());

    zev::test::ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    s.itf->put_Blocking(VARIANT_FALSE);
    const size_t donesBefore = s.Count(Ev::Done);
    ASSERT_EQ(s.itf->GetFile(Arg(target), Arg(u"big.bin")), S_OK);

    // The first allocation of the getter fails.
    BSTR version = nullptr;
    t_allocationsBeforeFailure = 0;
    const HRESULT hr = s.itf->get_Version(&version);
    t_allocationsBeforeFailure = -1;
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    SysFreeString(version);

    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    ASSERT_EQ(s.Count(Ev::Done), donesBefore + 1);
    const RecordedCall done = s.Last(Ev::Done);
    EXPECT_EQ(done.numbers.at(0), 8);
    EXPECT_EQ(done.texts.at(0), u"Not enough memory is available to complete this operation.");

    // A new session runs as any other.
    s.itf->put_Blocking(VARIANT_TRUE);
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    EXPECT_EQ(s.itf->GetFile(Arg(target), Arg(u"big.bin")), S_OK);
}

// A host that records what ends an operation without allocating, so that the failures armed
// in the loop hit the component alone.
class QuietHost final : public HostNotify {
  public:
    STDMETHODIMP Done(IzevFtpKyrCom*, LONG code, BSTR) override {
        ++dones;
        lastCode = code;
        return S_OK;
    }
    STDMETHODIMP Disconnected(IzevFtpKyrCom*) override {
        ++disconnects;
        return S_OK;
    }
    int dones = 0;
    int disconnects = 0;
    LONG lastCode = -1;
};

// Pumps until done() or a generous bound, with the n-th allocation of the handlers the loop
// calls failing.
bool PumpWithFailure(long n, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long left = n;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MSG message;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        t_allocationsBeforeFailure = left;
        DispatchMessageA(&message);
        left = t_allocationsBeforeFailure;
        t_allocationsBeforeFailure = -1;
    }
    return true;
}

// Allocations that fail inside the handlers the message loop calls (replies, listings, data):
// the operation ends with a Done, as a success only where nothing was lost, and the session
// (or a new one) goes on.
TEST(InterfaceBarrier, FailuresInsideTheMessageLoopEndTheOperationSoundly) {
    zev::harness::Vsftpd server;
    for (int i = 0; i < 40; ++i) server.AddFile("list/file" + std::to_string(i) + ".txt", "x");
    server.AddFile("big.bin", std::string(1 << 20, 'y'));
    zev::harness::TempDir local("zev-barrier-loop");
    const std::u16string target = Wide((local.path() / "big.bin").string());
    for (const bool listing : {true, false})
        for (const long n : {0L, 1L, 3L, 10L, 30L, 100L, 300L}) {
            SCOPED_TRACE(std::string(listing ? "ListDir" : "GetFile") + ", allocation " +
                         std::to_string(n) + " of the loop fails");
            zev::test::ObjectSession s;
            ASSERT_EQ(s.ConnectAndWait(server), 0);
            QuietHost host;
            ASSERT_EQ(s.itf->putref_Notification(&host), S_OK);
            s.itf->put_Blocking(VARIANT_FALSE);
            ASSERT_EQ(listing ? s.itf->ListDir(Arg(u"list"))
                              : s.itf->GetFile(Arg(target), Arg(u"big.bin")),
                      S_OK);
            ASSERT_TRUE(PumpWithFailure(n, [&] { return host.dones > 0; })) << "no Done";
            EXPECT_EQ(host.dones, 1);
            if (host.lastCode == 0) {
                if (listing) {
                    EXPECT_EQ(zev::test::DirItemsSummary(s).size(), 40u);
                } else {
                    EXPECT_EQ(std::filesystem::file_size(local.path() / "big.bin"), 1u << 20);
                }
            }
            // Whatever ended, the object takes the next call.
            ASSERT_EQ(s.itf->putref_Notification(nullptr), S_OK);
            s.itf->put_Blocking(VARIANT_TRUE);
            if (s.obj->State == Disconnected) {
                ASSERT_EQ(s.ConnectAndWait(server), 0);
            }
            EXPECT_EQ(s.itf->ListDir(Arg(u"list")), S_OK);
            EXPECT_EQ(zev::test::DirItemsSummary(s).size(), 40u);
            EXPECT_EQ(host.refs, 0u);
        }
}

}  // namespace
