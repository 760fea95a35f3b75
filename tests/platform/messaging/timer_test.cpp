// Window timers: periods, restarts, coalescing and their rank below posted messages.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "tests/platform/messaging/test_window.h"

using namespace messaging_test;
using namespace std::chrono_literals;

namespace {

// Checks SetTimer, KillTimer and the retrieval of WM_TIMER against short real periods. The usual
// course is to start a timer, let its due time pass, then peek or drain the queue and compare what
// comes out; two tests also dispatch the tick to see who receives it. The fixture empties the
// thread's queue before and after a test, so that leftovers do not count in the next.
class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainQueue(); }
    void TearDown() override { DrainQueue(); }
};

// Waits (without looking at the queue) until at least `d` has passed.
void letTimePass(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

// Takes the tick without dispatching it; messages of other kinds stay queued. `m` holds a tick
// only when the result is true.
bool waitForTimer(HWND hwnd, MSG& m, std::chrono::milliseconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
    }
    return false;
}

TEST_F(TimerTest, TicksAreCoalescedUnderABusyQueueAndRankBelowPostedMessages) {
    TestWindow w;
    ASSERT_EQ(SetTimer(w.hwnd(), 1, 20, nullptr), 1u);
    // Ten periods pass while the thread does not look at its queue, and messages pile up.
    letTimePass(220ms);
    for (int i = 0; i < 50; ++i) PostMessageA(w.hwnd(), WM_USER + 1, i, 0);

    auto all = DrainQueue();
    // 220 ms cover more than ten periods of 20 ms, yet 50 posts plus one tick make 51.
    ASSERT_EQ(all.size(), 51u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(all[i].message, WM_USER + 1);
    EXPECT_EQ(all.back(), (Seen{w.hwnd(), WM_TIMER, 1, 0}));
    // Missed periods are not made up: the next tick is a full period away.
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    ASSERT_TRUE(waitForTimer(w.hwnd(), m));
    EXPECT_EQ(m.wParam, 1u);
}

TEST_F(TimerTest, SetKillAndRestart) {
    TestWindow w;
    struct Case {
        const char* name;
        std::function<void(HWND)> act;  // runs once the 20 ms timer 5 is due
        bool tickPending;
    };
    const std::vector<Case> cases = {
        {"due", [](HWND) {}, true},
        {"killed", [](HWND h) { EXPECT_TRUE(KillTimer(h, 5)); }, false},
        {"restarted with a long period", [](HWND h) { SetTimer(h, 5, 60000, nullptr); }, false},
        {"another id killed", [](HWND h) { EXPECT_FALSE(KillTimer(h, 6)); }, true},
        {"a look without removal",
         [](HWND h) {
             MSG m;
             EXPECT_TRUE(PeekMessageA(&m, h, WM_TIMER, WM_TIMER, PM_NOREMOVE));
         },
         true},
    };
    // The cases share one window and timer id, so the timer is set afresh at the start and killed
    // at the end. That last KillTimer goes unchecked because the "killed" case has already removed
    // the timer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetTimer(w.hwnd(), 5, 20, nullptr), 5u);
        letTimePass(40ms);
        c.act(w.hwnd());
        MSG m;
        EXPECT_EQ(PeekMessageA(&m, w.hwnd(), WM_TIMER, WM_TIMER, PM_REMOVE) != FALSE,
                  c.tickPending);
        // Only one tick per timer, however long it waited.
        EXPECT_FALSE(PeekMessageA(&m, w.hwnd(), WM_TIMER, WM_TIMER, PM_REMOVE));
        KillTimer(w.hwnd(), 5);
    }
}

TEST_F(TimerTest, TimersOfSeveralWindowsComeInDueOrder) {
    TestWindow a, b;
    SetTimer(a.hwnd(), 1, 60, nullptr);
    SetTimer(b.hwnd(), 2, 20, nullptr);
    letTimePass(100ms);
    // At 100 ms both are overdue. Timer 2 first fell due at 20 ms and timer 1 at 60 ms, so 2 comes
    // first although it was set second.
    auto all = DrainQueue();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (Seen{b.hwnd(), WM_TIMER, 2, 0}));
    EXPECT_EQ(all[1], (Seen{a.hwnd(), WM_TIMER, 1, 0}));
    KillTimer(a.hwnd(), 1);
    KillTimer(b.hwnd(), 2);
}

TEST_F(TimerTest, WaitWakesForADueTimerAndDispatchReachesTheWindow) {
    TestWindow w;
    SetTimer(w.hwnd(), 3, 30, nullptr);
    // With a null callback the dispatched tick goes to the window procedure, whose log the
    // condition searches.
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& s : w.seen)
            if (s.message == WM_TIMER && s.wParam == 3) return true;
        return false;
    }));
    KillTimer(w.hwnd(), 3);
}

int timerProcCalls = 0;
void countingTimerProc(HWND, UINT msg, UINT_PTR id, DWORD) {
    if (msg == WM_TIMER && id == 9) ++timerProcCalls;
}
void otherTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    ADD_FAILURE() << "forged callback ran";
}

TEST_F(TimerTest, TimerCallbacksRunOnlyForTheirOwnTimer) {
    TestWindow w;
    timerProcCalls = 0;
    SetTimer(w.hwnd(), 9, 20, countingTimerProc);
    MSG m;
    ASSERT_TRUE(waitForTimer(w.hwnd(), m));
    // The tick carries the callback's address in lParam, and DispatchMessageA then calls that
    // function in place of the window procedure.
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&countingTimerProc));
    DispatchMessageA(&m);
    EXPECT_EQ(timerProcCalls, 1);
    EXPECT_TRUE(w.seen.empty() || w.seen.back().message != WM_TIMER);

    // A message record naming some other function is not a way to call it.
    MSG forged = m;
    // The timer is still running here, so the forged record differs from a genuine one in the
    // callback alone.
    forged.lParam = reinterpret_cast<LPARAM>(&otherTimerProc);
    DispatchMessageA(&forged);
    KillTimer(w.hwnd(), 9);
}

TEST_F(TimerTest, ThreadTimersGetTheirOwnIds) {
    UINT_PTR a = SetTimer(nullptr, 0, 20, nullptr);
    UINT_PTR b = SetTimer(nullptr, 0, 20, nullptr);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    MSG m;
    auto end = std::chrono::steady_clock::now() + 20s;
    // A set, because one timer may tick several times before the other is seen.
    std::set<UINT_PTR> ids;
    while (ids.size() < 2 && std::chrono::steady_clock::now() < end) {
        if (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            EXPECT_EQ(m.hwnd, nullptr);
            ids.insert(m.wParam);
        } else {
            // No timeout is needed: both timers keep running, so a tick wakes the thread and the
            // deadline is looked at again.
            WaitMessage();
        }
    }
    EXPECT_EQ(ids, (std::set<UINT_PTR>{a, b}));
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
}

}  // namespace
