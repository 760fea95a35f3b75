/*
 * Calls the object's event methods directly and checks what listeners receive, what they may
 * change and what is left of the object afterwards. ObjectRef holds the object and attaches
 * TestEventSink listeners through its connection point; a Notify installed on the object takes the
 * events in their place. A sink records its call and then runs its action, where a test plays the
 * host: it unadvises, releases, renames or swaps arguments in mid-event. The bool from a Fire
 * method or SetState tells whether the object outlived the event, so it matters before any further
 * use of the object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "tests/component/EventSink.h"
#include "tests/component/HostNotify.h"

namespace {

// Holds one reference to a fresh object. itf owns that reference, while obj is the same object
// seen as its class and counts for nothing, so obj is valid only as long as somebody holds the
// object. Setting itf to null passes the reference on: the destructor then releases nothing.
struct ObjectRef {
    ObjectRef() {
        void* p = nullptr;
        EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        itf = static_cast<IzevFtpKyrCom*>(p);
        obj = static_cast<CzevFtpKyrCom*>(itf);
    }
    ~ObjectRef() {
        if (itf) itf->Release();
    }
    // Connects the way a host does, through the container and the connection point of the event
    // interface. Both helper references are given back here, and the returned cookie is what
    // Unadvise needs to end the connection.
    DWORD Advise(IUnknown* sink) {
        IConnectionPointContainer* cpc = nullptr;
        EXPECT_EQ(
            itf->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)),
            S_OK);
        IConnectionPoint* cp = nullptr;
        EXPECT_EQ(cpc->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &cp), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
        cp->Release();
        cpc->Release();
        return cookie;
    }
    // Also called from within a running event, where the sink being called is the one that is
    // removed.
    void Unadvise(DWORD cookie) {
        IConnectionPointContainer* cpc = nullptr;
        itf->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        IConnectionPoint* cp = nullptr;
        cpc->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &cp);
        EXPECT_EQ(cp->Unadvise(cookie), S_OK);
        cp->Release();
        cpc->Release();
    }
    IzevFtpKyrCom* itf = nullptr;
    CzevFtpKyrCom* obj = nullptr;
};

// A host's fast notification interface: records which notifications came.
class Notify final : public HostNotify {
  public:
    // FireDone is still expected to return true after this E_FAIL: its result speaks of the
    // object's life, not of the handler's success.
    STDMETHODIMP Done(IzevFtpKyrCom* owner, LONG code, BSTR text) override {
        seen.push_back("Done " + std::to_string(code));
        EXPECT_EQ(owner, expectedOwner);
        EXPECT_EQ(std::u16string(text ? text : u""), u"Component busy.");
        return E_FAIL;  // ignored
    }
    STDMETHODIMP StateChange(IzevFtpKyrCom*, StatesEnum old) override {
        seen.push_back("StateChange " + std::to_string(old));
        return S_OK;
    }
    STDMETHODIMP HostFingerprint(IzevFtpKyrCom*, BSTR, VARIANT_BOOL* accept) override {
        *accept = 1;  // a C host's idea of true
        return S_OK;
    }
    // Borrowed, with no reference taken, so that it cannot keep the object alive and disturb the
    // count checks.
    IzevFtpKyrCom* expectedOwner = nullptr;
    std::vector<std::string> seen;
};

TEST(ObjectEvents, SinksInCookieOrderOrTheNotificationInterfaceInstead) {
    std::vector<std::string> journal;
    TestEventSink first(&journal, "first"), second(&journal, "second");
    Notify notify;
    {
        // The inner scope ends the object before the reference counts are read below. The sinks
        // and notify are declared outside it because the object still points to them until it
        // goes.
        ObjectRef o;
        o.Advise(&first);
        o.Advise(&second);
        CComBSTR busy(u"Component busy.");
        EXPECT_TRUE(o.obj->FireDone(30003, busy));
        EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(o.obj->LastError, 30003);
        EXPECT_EQ(o.obj->LastErrorText.View(), u"Component busy.");

        notify.expectedOwner = o.itf;
        ASSERT_EQ(o.itf->putref_Notification(&notify), S_OK);
        // Emptied so that an entry found later can only come from an event sent after the
        // interface was set.
        journal.clear();
        EXPECT_TRUE(o.obj->FireDone(30003, busy));
        EXPECT_TRUE(o.obj->SetState(Connecting));
        EXPECT_TRUE(o.obj->SetState(Connecting));  // unchanged: no event
        EXPECT_TRUE(journal.empty());
        EXPECT_EQ(notify.seen, (std::vector<std::string>{"Done 30003", "StateChange 0"}));
        VARIANT_BOOL accept = VARIANT_FALSE;
        CComBSTR fp(u"aa:bb");
        EXPECT_TRUE(o.obj->FireHostFingerprint(fp, &accept));
        // The handler stored 1, while VARIANT_TRUE is -1. The object has to convert it, or a
        // caller comparing with VARIANT_TRUE would take the answer for a refusal.
        EXPECT_EQ(accept, VARIANT_TRUE);
        IzevFtpNotify* back = nullptr;
        ASSERT_EQ(o.itf->get_Notification(&back), S_OK);
        EXPECT_EQ(back, &notify);
        // get_Notification hands out a counted reference; without this Release the check of
        // notify.refs at the end would fail.
        back->Release();
        EXPECT_EQ(o.itf->get_Notification(nullptr), S_OK);

        ASSERT_EQ(o.itf->putref_Notification(nullptr), S_OK);
        EXPECT_TRUE(o.obj->SetState(Connected));
        // The sinks stayed connected while the interface was set, so they get events again without
        // a new Advise.
        EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));
        ASSERT_EQ(second.calls.back().numbers, std::vector<LONG>{Connecting});  // the state left
    }
    EXPECT_EQ(notify.refs, 0u);
    EXPECT_EQ(first.m_refs, 0u);  // the sinks went with the object
}

TEST(ObjectEvents, ASinkThatUnadvisesItselfStillLetsTheOthersRun) {
    std::vector<std::string> journal;
    TestEventSink leaver(&journal, "leaver"), stayer(&journal, "stayer");
    ObjectRef o;
    const DWORD cookie = o.Advise(&leaver);
    o.Advise(&stayer);
    // The sink removes its own entry while the event is still going round. The first event reaches
    // both sinks, the second only the stayer, which makes three journal entries.
    leaver.action = [&](DISPID, DISPPARAMS*) { o.Unadvise(cookie); };
    CComBSTR text(u"x");
    EXPECT_TRUE(o.obj->FireListItems(text));
    EXPECT_TRUE(o.obj->FireListItems(text));
    EXPECT_EQ(journal, (std::vector<std::string>{"leaver", "stayer", "stayer"}));
}

TEST(ObjectEvents, ReleasingTheObjectInsideAnEventIsReportedAndNothingTouchesIt) {
    struct Case {
        const char* what;
        std::function<bool(CzevFtpKyrCom*)> fire;
    } cases[] = {
        {"Done",
         [](CzevFtpKyrCom* o) {
             CComBSTR t(u"done");
             return o->FireDone(0, t);
         }},
        {"StateChange", [](CzevFtpKyrCom* o) { return o->SetState(Connecting); }},
        {"ListItems in Done",
         [](CzevFtpKyrCom* o) {
             // A listing line left over here gives FireDone a list event to send before its own.
             // The object is released in that first event, so each sink must count one call and no
             // Done may follow.
             o->ListingLineCarry.AppendCStr("-rw-r--r-- 1 a b 1 Jan 1 00:00 f\r\n");
             CComBSTR t(u"");
             return o->FireDone(0, t);
         }},
        {"FileTransferData",
         [](CzevFtpKyrCom* o) {
             CByteBuffer data;
             data.AppendCStr("bytes");
             return o->FireFileTransferDataBuffer(data, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEventSink releaser, next;
        void* p = nullptr;
        ASSERT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        ObjectRef view;  // only for its Advise helper
        // Gives up the object that ObjectRef made for itself, so that the one created above can
        // take its place without a leak.
        view.itf->Release();
        view.itf = static_cast<IzevFtpKyrCom*>(p);
        view.obj = static_cast<CzevFtpKyrCom*>(view.itf);
        view.Advise(&releaser);
        view.Advise(&next);
        IzevFtpKyrCom* last = view.itf;
        view.itf = nullptr;  // the sink holds the host's last reference now
        // Runs in the first sink, while the second is still waiting for the same event. The
        // pointer is captured by value in effect through last, since view.itf is already null.
        releaser.action = [&](DISPID, DISPPARAMS*) { last->Release(); };
        // False means the object is gone. From here on view.obj dangles, and the checks below look
        // only at the sinks.
        EXPECT_FALSE(c.fire(view.obj));
        EXPECT_EQ(releaser.calls.size(), 1u);
        // The event still reached every sink (the object lives until the wrapper lets go),
        // then the object went and with it the sink list.
        EXPECT_EQ(next.calls.size(), 1u);
        EXPECT_EQ(next.m_refs, 0u);
    }
}

TEST(ObjectEvents, DisconnectedComesOnceAfterTheBusyDone) {
    std::vector<std::string> journal;
    TestEventSink sink(&journal, "sink");
    // The sink has already added its name when the action runs, so this replaces that entry with
    // the event's id.
    sink.action = [&](DISPID id, DISPPARAMS*) { journal.back() = std::to_string(id); };
    ObjectRef o;
    o.Advise(&sink);
    // Pretends that an operation is running when the connection drops. FireDisconnected must first
    // finish it with a Done (8) carrying code 30029, then send Disconnected (2); the second call
    // sends nothing.
    o.obj->OperationPending = 1;
    EXPECT_TRUE(o.obj->FireDisconnected());
    EXPECT_TRUE(o.obj->FireDisconnected());
    EXPECT_EQ(journal, (std::vector<std::string>{"8", "2"}));
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0].numbers, std::vector<LONG>{30029});
    EXPECT_EQ(sink.calls[0].texts,
              std::vector<std::u16string>{u"Component was busy while disconnected by the server."});
    EXPECT_EQ(o.obj->OperationPending, 0);
}

TEST(ObjectEvents, LoopItemTakesRenamesAndTheItemSkipMark) {
    TestEventSink sink;
    ObjectRef o;
    o.Advise(&sink);
    EXPECT_EQ(o.itf->put_ItemSkip(VARIANT_TRUE), E_FAIL);  // outside the event
    sink.action = [&](DISPID, DISPPARAMS* p) {
        // rgvarg reversed: Skip, ItemType, RemoteFile, LocalFile.
        SysFreeString(*p->rgvarg[3].pbstrVal);
        *p->rgvarg[3].pbstrVal = SysAllocString(u"/tmp/renamed");
        EXPECT_EQ(o.itf->put_ItemSkip(VARIANT_FALSE), E_FAIL);
        EXPECT_EQ(o.itf->put_ItemSkip(VARIANT_TRUE), S_OK);
    };
    // Plain BSTRs, because the handler frees and replaces the string in place. After the event,
    // local points to the handler's string, and the SysFreeString below frees that one.
    BSTR local = SysAllocString(u"/tmp/a.txt");
    BSTR remote = SysAllocString(u"/pub/a.txt");
    VARIANT_BOOL skip = VARIANT_FALSE;
    EXPECT_TRUE(o.obj->FireLoopItem(&local, &remote, typeFile, &skip));
    EXPECT_EQ(std::u16string(local), u"/tmp/renamed");
    // The handler never wrote to the Skip argument; the mark set through
    // put_ItemSkip(VARIANT_TRUE) arrives here.
    EXPECT_EQ(skip, VARIANT_TRUE);
    EXPECT_EQ(o.obj->LoopItemLocal.View(), u"/tmp/a.txt");  // as it was before the event
    // The mark for being inside the event is taken back, which is why the next put_ItemSkip fails
    // again.
    EXPECT_EQ(o.obj->InsideLoopItem, 0);
    EXPECT_EQ(o.itf->put_ItemSkip(VARIANT_TRUE), E_FAIL);
    SysFreeString(local);
    SysFreeString(remote);

    // LoopError carries the last item's names; the handler may clear the code.
    sink.action = [](DISPID, DISPPARAMS* p) { *p->rgvarg[1].plVal = 0; };
    LONG code = 40550;
    CComBSTR text(u"No such file");
    EXPECT_TRUE(o.obj->FireLoopError(&code, text));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sink.calls.back().texts,
              (std::vector<std::u16string>{u"/tmp/a.txt", u"/pub/a.txt", u"No such file"}));
}

// The array is passed by reference, so a handler may destroy it and store another. Only a VT_UI1
// vector is copied back; a null pointer or a vector of another type leaves the data empty rather
// than restoring the old bytes.
TEST(ObjectEvents, FileTransferDataWritesBackOnlyByteVectors) {
    struct Case {
        const char* what;
        std::function<void(SAFEARRAY**)> handler;
        std::string want;
    } cases[] = {
        {"untouched", [](SAFEARRAY**) {}, "payload"},
        {"replaced",
         [](SAFEARRAY** a) {
             SafeArrayDestroy(*a);
             *a = SafeArrayCreateVector(VT_UI1, 0, 3);
             void* d = nullptr;
             // The access locks the array, and a locked array cannot be destroyed, so it has to be
             // undone before the handler returns.
             SafeArrayAccessData(*a, &d);
             std::memcpy(d, "new", 3);
             SafeArrayUnaccessData(*a);
         },
         "new"},
        {"emptied",
         [](SAFEARRAY** a) {
             SafeArrayDestroy(*a);
             *a = SafeArrayCreateVector(VT_UI1, 0, 0);
         },
         ""},
        {"destroyed",
         [](SAFEARRAY** a) {
             SafeArrayDestroy(*a);
             *a = nullptr;
         },
         ""},
        {"words",
         [](SAFEARRAY** a) {
             SafeArrayDestroy(*a);
             *a = SafeArrayCreateVector(VT_I4, 0, 2);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEventSink sink;
        ObjectRef o;
        o.Advise(&sink);
        sink.action = [&](DISPID, DISPPARAMS* p) { c.handler(p->rgvarg[0].pparray); };
        CByteBuffer data;
        data.AppendCStr("payload");
        EXPECT_TRUE(o.obj->FireFileTransferDataBuffer(data, true));
        EXPECT_EQ(std::string(data.GetText(), data.GetLength()), c.want);
        // Each row has a fresh object, whose first cookie is 1.
        o.Unadvise(1);
    }
}

// Event 16 replaces 6 as soon as one of the high halves, the second and fourth arguments, is not
// zero. Event 17 replaces 9 only in the row where AttrMask is 1, the second argument is neither 0
// nor 0xFFFFFFFF and the first is not 0x00FFFFFF.
TEST(ObjectEvents, ProgressAndAttributesPickTheirWidth) {
    TestEventSink sink;
    ObjectRef o;
    o.Advise(&sink);
    struct Case {
        std::function<void()> fire;
        DISPID want;
    } cases[] = {
        {[&] { o.obj->NotifyProgress(100, 0, 200, 0); }, 6},
        {[&] { o.obj->NotifyProgress(5, 1, 5, 1); }, 16},
        {[&] { o.obj->NotifyProgress(5, 0, 5, 1); }, 16},
        {[&] {
             // Set in each attribute row, since all rows share one object and the value would
             // otherwise carry over.
             o.obj->AttrMask = 1;
             o.obj->NotifyAttributes(0, 1, 0, 0, 0, 0, 0);
         },
         17},
        {[&] {
             o.obj->AttrMask = 1;
             o.obj->NotifyAttributes(0x00FFFFFF, 1, 0, 0, 0, 0, 0);
         },
         9},
        {[&] {
             o.obj->AttrMask = 1;
             o.obj->NotifyAttributes(7, 0xFFFFFFFF, 0, 0, 0, 0, 0);
         },
         9},
        {[&] {
             o.obj->AttrMask = 0;
             o.obj->NotifyAttributes(0, 1, 0, 0, 0, 0, 0);
         },
         9},
        {[&] {
             o.obj->AttrMask = 1;
             o.obj->NotifyAttributes(9, 0, 0, 0, 0, 0, 0);
         },
         9},
    };
    for (const Case& c : cases) {
        c.fire();
        EXPECT_EQ(sink.calls.back().dispid, c.want);
    }
    EXPECT_NE(o.obj->TransferLastTick, 0u);
}

TEST(ObjectEvents, DebugLogCarriesTheEventLines) {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so the path must be a modifiable
    // string.
    std::string dir = (fs::temp_directory_path() / "zev-events-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/debug.log";
    {
        ObjectRef o;
        CComBSTR name(std::u16string(path.begin(), path.end()));
        ASSERT_EQ(o.itf->put_DebugFile(name), S_OK);
        CComBSTR pass(u"hunter2-secret");
        ASSERT_EQ(o.itf->put_Password(pass), S_OK);
        o.obj->SetState(Connecting);
        CComBSTR none(u"");
        o.obj->FireConnected(0, none);
        o.obj->FireDone(0, none);
        o.obj->FireDisconnected();
        // The text after PASS must be cut before it reaches the log. The 21 is a separate argument
        // and stays, although fewer characters are written.
        o.obj->DebugLog("*** Sending %d bytes: %s\r\n", 21, "PASS hunter2-secret\r\n");
    }
    // Read only after the scope above has ended the object, so no further line can be added.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(),
              "----------- NEW SESSION STARTED ------------\r\n"
              "FireStateChange to 1\r\n"
              "FireConnected\r\n"
              "FireDone\r\n"
              "FireDisconnected\r\n"
              "*** Sending 21 bytes: PASS\r\n");
    EXPECT_EQ(s.str().find("hunter2"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
