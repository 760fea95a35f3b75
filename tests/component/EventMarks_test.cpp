/*
 * Runs a CzevFtpKyrCom object against real CzevWinSocket windows and checks how fired events,
 * posted messages, blocking waits and timeouts affect each other. Object creates the COM object,
 * and a TestEventSink connected through Advise runs its action inside a fired event, which is
 * where the socket's mark can be seen. The tests write fields such as State, Timeout and WakeFlags
 * directly, so no connection is needed to reach a given situation.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "component/CzevFtpKyrCom.h"
#include "component/MessagePump.h"
#include "net/win_socket.h"
#include "tests/component/EventSink.h"

namespace {

// Holds the single reference CreateInstance returned and gives it back in the destructor. obj is
// the same object seen through its class and carries no reference of its own. Tests that attach a
// socket or sink declare it before the Object, so it is destroyed after it.
struct Object {
    Object() {
        void* p = nullptr;
        EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        itf = static_cast<IzevFtpKyrCom*>(p);
        obj = static_cast<CzevFtpKyrCom*>(itf);
    }
    ~Object() {
        obj->ActiveControlSocket = nullptr;  // the test owns its socket
        itf->Release();
    }
    // The cookie is dropped and nothing here unadvises, so the sink has to outlive the Object. A
    // failing ASSERT leaves only this function, not the calling test.
    void Advise(IUnknown* sink) {
        IConnectionPoint* cp = nullptr;
        ASSERT_EQ(obj->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &cp), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(sink, &cookie), S_OK);
        cp->Release();
    }
    IzevFtpKyrCom* itf;
    CzevFtpKyrCom* obj;
};

bool ReplayQueued(HWND window) {
    MSG msg;
    // PM_NOREMOVE leaves the replay message in the queue, so asking does not consume it.
    return PeekMessageA(&msg, window, WM_SOCKET_REPLAY, WM_SOCKET_REPLAY, PM_NOREMOVE) != 0;
}

TEST(EventMarks, TheControlSocketHoldsBackDuringTheEventAndIsReplayedAfter) {
    CzevWinSocket socket;
    ASSERT_NE(socket.GetWindow(), nullptr);
    TestEventSink sink;
    bool markedInside = false;
    Object o;
    o.obj->ActiveControlSocket = &socket;
    o.Advise(&sink);
    sink.action = [&](DISPID, DISPPARAMS*) { markedInside = socket.InEvent(); };
    CComBSTR text(u"220 ready");
    // Every wrapper marks the control socket, the three SSH/TLS-side ones included.
    struct Case {
        const char* what;
        // The StateChange case picks whichever of Connecting and Connected is not current, so
        // SetState is always handed a different state.
        std::function<bool()> fire;
    } cases[] = {
        {"Done", [&] { return o.obj->FireDone(0, text); }},
        {"StateChange",
         [&] { return o.obj->SetState(o.obj->State == Connecting ? Connected : Connecting); }},
        {"Banner", [&] { return o.obj->FireBanner(text); }},
        {"SiteReply", [&] { return o.obj->FireSiteReply(200, text); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset, a true left by the previous case would hide an event that never
        // reached the sink.
        markedInside = false;
        ASSERT_TRUE(c.fire());
        EXPECT_TRUE(markedInside);
        EXPECT_FALSE(socket.InEvent());
        // Nothing arrived during the event, so nothing waits for a replay.
        EXPECT_FALSE(ReplayQueued(socket.GetWindow()));
        FlushSocketMessages(socket.GetWindow());
    }
    o.obj->State = Disconnected;
}

TEST(EventMarks, APumpInsideAnEventRunsNoNotificationOfTheMarkedSocket) {
    CzevWinSocket socket;
    TestEventSink sink;
    Object o;
    o.obj->ActiveControlSocket = &socket;
    o.Advise(&sink);
    size_t heldInside = 0;
    sink.action = [&](DISPID, DISPPARAMS*) {
        // A notification arrives while the host's handler pumps.
        PostMessageA(socket.GetWindow(), WM_SOCKET_NOTIFY, 0, MAKELPARAM(FD_READ, 0));
        int quit = 0;
        // The pump runs while the event is still open, so the posted FD_READ is counted as held
        // back instead of being handled.
        PumpThreadMessages(socket.GetWindow(), &quit);
        heldInside = socket.HeldBackCount();
    };
    CComBSTR text(u"x");
    ASSERT_TRUE(o.obj->FireFTPReply(text, 200, text));
    EXPECT_EQ(heldInside, 1u);
    EXPECT_EQ(socket.HeldBackCount(), 1u);
    // The replay message hands it on once the event is over.
    int quit = 0;
    // The pass limit turns a replay that never comes into a failed check below rather than an
    // endless loop.
    for (int pass = 0; pass < 100 && socket.HeldBackCount() != 0; ++pass)
        ASSERT_TRUE(PumpThreadMessages(socket.GetWindow(), &quit));
    EXPECT_EQ(socket.HeldBackCount(), 0u);
}

TEST(EventMarks, ABlockingWaitEndsOnQuitAndPostsItAgainForTheHost) {
    CzevWinSocket socket;
    Object o;
    o.obj->ActiveControlSocket = &socket;
    o.obj->Blocking = 1;
    o.obj->State = Receiving;
    // The quit is queued before the wait starts, so FinishOperation meets it with the state still
    // Receiving.
    PostQuitMessage(9);
    EXPECT_EQ(o.obj->FinishOperation(), S_OK);
    EXPECT_EQ(o.obj->State, Receiving);  // the operation goes on; only the wait ended
    MSG msg;
    bool sawQuit = false;
    // Draining the whole thread queue also keeps a leftover quit from ending a wait in a later
    // test.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT && msg.wParam == 9) sawQuit = true;
    EXPECT_TRUE(sawQuit);

    // Set wake flags keep the pump from waiting or dispatching at all.
    o.obj->WakeFlags = 4;
    // This message is the probe: finding it still queued after PumpMessages shows that nothing was
    // dispatched.
    PostMessageA(socket.GetWindow(), WM_APP, 0, 0);
    EXPECT_TRUE(o.obj->PumpMessages());
    EXPECT_TRUE(PeekMessageA(&msg, socket.GetWindow(), WM_APP, WM_APP, PM_REMOVE));
    o.obj->State = Disconnected;
}

// A timer callback gets no context pointer, so the object reaches it through this global, set
// before the timer starts.
CzevFtpKyrCom* g_ender = nullptr;
void CALLBACK EndWithReset(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    // A window timer repeats until killed, so this tick removes it first. LastError is written
    // before SetState leaves Receiving, so the error is in place when the wait finds the operation
    // over.
    KillTimer(hwnd, id);
    g_ender->LastError = 10054;
    g_ender->SetState(Connected);
}

TEST(EventMarks, ABlockingWaitEndsWithTheErrorItsOperationEndedWith) {
    CzevWinSocket socket;
    Object o;
    o.obj->ActiveControlSocket = &socket;
    o.obj->Blocking = 1;
    o.obj->State = Receiving;
    o.obj->LastError = 0;
    // A timer stands in for the network: its tick ends the operation with an error.
    g_ender = o.obj;
    SetTimer(socket.GetWindow(), 5, 10, &EndWithReset);
    // The error number sits in the low word: 10054 is 0x2746, giving 0x800A2746.
    EXPECT_EQ(o.obj->FinishOperation(), static_cast<HRESULT>(0x800A0000 + 10054));
    EXPECT_EQ(o.obj->LastErrorText.View(), u"The current socket connection has been reset.");
    o.obj->State = Disconnected;
}

}  // namespace

namespace {

// With Timeout 3, three ticks pass quietly and the fourth finds the counter at 3 and acts; with
// Timeout 1 the second tick acts. A Timeout of 0 stays quiet for 50 ticks, and so does a
// Disconnected object for 10.
TEST(Timeout, ActsOnTheTickThatFindsTheCounterAtTimeout) {
    struct Case {
        SHORT timeout;
        StatesEnum state;
        int ticks;
        bool acts;
    } cases[] = {
        {3, Connected, 3, false},     {3, Connected, 4, true}, {0, Connected, 50, false},
        {3, Disconnected, 10, false}, {1, Receiving, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + " " + std::to_string(c.ticks));
        CzevWinSocket socket;
        TestEventSink sink;
        Object o;
        o.Advise(&sink);
        o.obj->ActiveControlSocket = &socket;
        o.obj->State = c.state;
        o.obj->Timeout = c.timeout;
        o.obj->IdleSeconds = 0;
        for (int i = 0; i < c.ticks; ++i) ASSERT_TRUE(o.obj->CheckTimeout(&socket));
        if (c.acts) {
            // Done(10060), then the session is closed at once: Disconnected comes last.
            ASSERT_GE(sink.calls.size(), 2u);
            EXPECT_EQ(sink.calls.back().dispid, 2);
            auto doneAt = std::find_if(sink.calls.begin(), sink.calls.end(),
                                       [](const RecordedCall& call) { return call.dispid == 8; });
            ASSERT_NE(doneAt, sink.calls.end());
            const RecordedCall& done = *doneAt;
            EXPECT_EQ(done.numbers, std::vector<LONG>{10060});
            EXPECT_EQ(done.texts,
                      std::vector<std::u16string>{u"The current connection has timeout."});
            EXPECT_EQ(o.obj->State, Disconnected);
            // This is the same flag value with which PumpMessages, in the blocking test above,
            // returns without dispatching.
            EXPECT_EQ(o.obj->WakeFlags & 4, 4);
        } else {
            EXPECT_TRUE(sink.calls.empty());
            EXPECT_EQ(o.obj->LastError, 0);
        }
        o.obj->State = Disconnected;
    }
}

}  // namespace

namespace {

TEST(FipsProperty, RefusedWhileAnySocketOfTheProcessLivesAndKeptOnFailure) {
    Object mine;
    CComBSTR pair(u"/opt/fips/lib/libcrypto.so.3");
    {
        // This socket is never attached to mine, yet its mere existence gets the call refused. The
        // block ends its life before the next attempt, which then fails with a different number,
        // 33016 instead of 33019.
        CzevWinSocket someoneElses;  // another object's live session
        EXPECT_EQ(mine.itf->put_FIPS(pair), static_cast<HRESULT>(0x800A0000 + 33019));
    }
    // Nothing alive: the pair is tried, and its absence leaves the linked library and FIPS as
    // they were.
    EXPECT_EQ(mine.itf->put_FIPS(pair), static_cast<HRESULT>(0x800A0000 + 33016));
    BSTR now = nullptr;
    mine.itf->get_FIPS(&now);
    EXPECT_EQ(SysStringLen(now), 0u);
    SysFreeString(now);
    CComBSTR none(u"");
    EXPECT_EQ(mine.itf->put_FIPS(none), S_OK);
    mine.itf->get_Version(&now);
    EXPECT_EQ(std::u16string(now), u"3.5.5.757");
    SysFreeString(now);
    // Clears the thread's COM error object so that nothing set by the failed calls carries over
    // into later tests.
    SetErrorInfo(0, nullptr);
}

}  // namespace

namespace {

// The allowance is a tenth of the rate in whole numbers: 50000 gives 5000, while 5 gives 0. Both
// budgets start at the new allowance, and the getter returns the rate as it was set, so 5 reads
// back as 5.
TEST(MaxTransferRate, ReachesTheLiveControlSocketAsATickAllowance) {
    struct Case {
        ProtocolsEnum protocol;
        LONG rate, allowance;
    } cases[] = {{SFTP, 50000, 5000}, {SFTP, 0, 0}, {SFTP, 5, 0}, {FTP, 0, 0}, {FTP, 1000, 100}};
    for (const Case& c : cases) {
        CzevWinSocket socket;
        Object o;
        o.obj->ActiveControlSocket = &socket;
        o.obj->Protocol = c.protocol;
        ASSERT_EQ(o.itf->put_MaxTransferRate(c.rate), S_OK);
        EXPECT_EQ(socket.m_tickAllowance, c.allowance);
        EXPECT_EQ(socket.m_sendBudget, c.allowance);
        EXPECT_EQ(socket.m_receiveBudget, c.allowance);
        // No case uses -1, so a getter that leaves its output untouched fails the comparison.
        LONG back = -1;
        o.itf->get_MaxTransferRate(&back);
        EXPECT_EQ(back, c.rate);
    }
}

}  // namespace
