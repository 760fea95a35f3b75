// Posted messages: order, filters, thread messages, WM_QUIT and destroyed windows.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/kernel.h"
#include "tests/platform/messaging/test_window.h"

using namespace messaging_test;

namespace {

// As the window argument of PeekMessageA, -1 matches only messages whose hwnd is null. The cast
// through LONG_PTR widens the value to pointer size first, so every bit of the handle is set.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// The queue belongs to the thread, and the tests in one process share that thread. The tests
// compare the exact contents of the queue, so a leftover message would fail the next one. It is
// therefore emptied before each body and again after the body's windows are gone.
class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainQueue(); }
    void TearDown() override { DrainQueue(); }
};

TEST_F(QueueTest, PostedMessagesComeOutInPostingOrderAcrossWindows) {
    TestWindow a, b;
    ASSERT_TRUE(a.hwnd() && b.hwnd());
    ASSERT_NE(a.hwnd(), b.hwnd());
    ASSERT_TRUE(PostMessageA(a.hwnd(), WM_USER + 1, 1, 10));
    ASSERT_TRUE(PostMessageA(b.hwnd(), WM_USER + 1, 2, 20));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 3, 30));  // a thread message
    ASSERT_TRUE(PostMessageA(a.hwnd(), WM_USER + 3, 4, 40));
    // The id is that of the thread that made the window, which is this one, so the message joins
    // the same queue. It is addressed to the thread and not to the window, hence the null hwnd
    // expected for entry 5.
    ASSERT_TRUE(
        PostThreadMessageA(GetWindowThreadProcessId(a.hwnd(), nullptr), WM_USER + 4, 5, 50));
    ASSERT_TRUE(PostMessageA(b.hwnd(), WM_USER + 1, 6, 60));

    std::vector<Seen> expected = {
        {a.hwnd(), WM_USER + 1, 1, 10}, {b.hwnd(), WM_USER + 1, 2, 20},
        {nullptr, WM_USER + 2, 3, 30},  {a.hwnd(), WM_USER + 3, 4, 40},
        {nullptr, WM_USER + 4, 5, 50},  {b.hwnd(), WM_USER + 1, 6, 60},
    };
    EXPECT_EQ(DrainQueue(), expected);
}

TEST_F(QueueTest, FiltersSelectByWindowAndRange) {
    TestWindow a, b;
    // A min and max of 0 mean no range limit. Otherwise both ends are included: "window and range"
    // runs from WM_USER + 2 to WM_APP and takes a message at each end.
    struct Case {
        const char* name;
        HWND filter;
        UINT min, max;
        std::vector<Seen> taken;  // in order
    };
    HWND A = a.hwnd(), B = b.hwnd();
    // Each wParam from 1 to 5 is unique, so a result shows exactly which post it came from, even
    // where two posts share a message number.
    auto fill = [&] {
        PostMessageA(A, WM_USER + 1, 1, 0);
        PostMessageA(B, WM_USER + 2, 2, 0);
        PostMessageA(nullptr, WM_USER + 1, 3, 0);
        PostMessageA(A, WM_USER + 3, 4, 0);
        PostMessageA(B, WM_APP, 5, 0);
    };
    const std::vector<Case> cases = {
        {"any",
         nullptr,
         0,
         0,
         {{A, WM_USER + 1, 1, 0},
          {B, WM_USER + 2, 2, 0},
          {nullptr, WM_USER + 1, 3, 0},
          {A, WM_USER + 3, 4, 0},
          {B, WM_APP, 5, 0}}},
        {"one window", A, 0, 0, {{A, WM_USER + 1, 1, 0}, {A, WM_USER + 3, 4, 0}}},
        {"range",
         nullptr,
         WM_USER + 1,
         WM_USER + 2,
         {{A, WM_USER + 1, 1, 0}, {B, WM_USER + 2, 2, 0}, {nullptr, WM_USER + 1, 3, 0}}},
        {"window and range", B, WM_USER + 2, WM_APP, {{B, WM_USER + 2, 2, 0}, {B, WM_APP, 5, 0}}},
        {"single message", nullptr, WM_USER + 3, WM_USER + 3, {{A, WM_USER + 3, 4, 0}}},
        {"thread messages only", kThreadOnly, 0, 0, {{nullptr, WM_USER + 1, 3, 0}}},
        {"nothing in range", nullptr, WM_USER + 10, WM_USER + 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill();
        // A look without removal sees the first match and leaves it in place.
        MSG m;
        BOOL found = PeekMessageA(&m, c.filter, c.min, c.max, PM_NOREMOVE);
        ASSERT_EQ(found != FALSE, !c.taken.empty());
        if (found) {
            EXPECT_EQ((Seen{m.hwnd, m.message, m.wParam, m.lParam}), c.taken.front());
        }
        EXPECT_EQ(DrainQueue(c.filter, c.min, c.max), c.taken);
        // What the filter left stays queued, in order.
        size_t rest = DrainQueue().size();
        // The unfiltered drain also empties the queue, so the next case fills it from nothing.
        // "one window" takes 2 of the 5, which leaves 3.
        EXPECT_EQ(rest, 5 - c.taken.size());
    }
}

TEST_F(QueueTest, DestroyedWindowsGetNoMessages) {
    TestWindow keep;
    auto gone = std::make_unique<TestWindow>();
    HWND g = gone->hwnd();
    // Messages posted from inside WM_DESTROY go the same way.
    gone->onMessage = [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        // The handle is still valid while WM_DESTROY runs, so this post can enter the queue. It
        // has to be discarded after the handler returns, not only when destruction begins.
        if (msg == WM_DESTROY) PostMessageA(h, WM_USER + 9, 0, 0);
        return DefWindowProcA(h, msg, w, l);
    };
    PostMessageA(g, WM_USER + 1, 1, 0);
    PostMessageA(keep.hwnd(), WM_USER + 1, 2, 0);
    PostMessageA(g, WM_USER + 1, 3, 0);
    SetTimer(g, 7, 10, nullptr);
    ASSERT_TRUE(DestroyWindow(g));

    EXPECT_FALSE(IsWindow(g));
    EXPECT_FALSE(PostMessageA(g, WM_USER + 1, 4, 0));
    // Read straight after the failed post, before another call can replace the thread's last
    // error.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageA(g, WM_USER + 1, 5, 0), 0);
    EXPECT_FALSE(SetTimer(g, 8, 10, nullptr));
    EXPECT_FALSE(DestroyWindow(g));
    EXPECT_EQ(GetWindowThreadProcessId(g, nullptr), 0u);
    // Of the three posts before destruction and the one made during it, only the message for the
    // surviving window is left. The timer set on the destroyed window adds nothing.
    EXPECT_EQ(DrainQueue(), (std::vector<Seen>{{keep.hwnd(), WM_USER + 1, 2, 0}}));

    // A stale message record is not dispatched to anything.
    MSG stale{g, WM_USER + 1, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&stale), 0);
}

TEST_F(QueueTest, AProcedureMayPumpPostSendAndDestroyWhileItRuns) {
    auto self = std::make_unique<TestWindow>();
    TestWindow other;
    HWND h = self->hwnd();
    std::vector<UINT> nested;
    self->onMessage = [&](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_USER + 1) {
            PostMessageA(other.hwnd(), WM_USER + 2, 0, 0);
            // The send re-enters this same lambda before returning and gets 33 from the branch
            // below. It bypasses the queue, so WM_USER + 3 never shows up in nested.
            EXPECT_EQ(SendMessageA(hwnd, WM_USER + 3, 0, 0), 33);
            {
                TestWindow temporary;  // made and destroyed inside the handler
                PostMessageA(temporary.hwnd(), WM_USER + 4, 0, 0);
            }
            // A nested pump sees what was posted meanwhile, and nothing of the gone window.
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                nested.push_back(m.message);
                DispatchMessageA(&m);
            }
            // Destroys the window whose procedure is still on the stack. The TestWindow object,
            // which holds this lambda, must outlive the call, so self is reset only at the end of
            // the test.
            EXPECT_TRUE(DestroyWindow(hwnd));
            return 0;
        }
        if (msg == WM_USER + 3) return 33;
        return DefWindowProcA(hwnd, msg, wp, lp);
    };
    PostMessageA(h, WM_USER + 1, 0, 0);
    PostMessageA(h, WM_USER + 5, 0, 0);  // queued behind: dropped with the window
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&m);
    // WM_USER + 5 was queued before the outer dispatch began, so the nested pump takes it ahead of
    // WM_USER + 2, which the handler posted. WM_USER + 4 went with the temporary window.
    EXPECT_EQ(nested, (std::vector<UINT>{WM_USER + 5, WM_USER + 2}));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(DrainQueue().empty());
    self.reset();
}

TEST_F(QueueTest, HandlesAreNeverReused) {
    std::set<HWND> handles;
    for (int i = 0; i < 500; ++i) {
        TestWindow w;
        ASSERT_TRUE(w.hwnd());
        // Each window is destroyed at the end of its pass, so a recycled handle would already be
        // in the set and insert would report false.
        EXPECT_TRUE(handles.insert(w.hwnd()).second);
    }
}

TEST_F(QueueTest, QuitComesAfterPostedMessagesAndEndsGetMessage) {
    TestWindow w;
    PostMessageA(w.hwnd(), WM_USER + 1, 0, 0);
    // Quit is held back until no posted message is left, so WM_USER + 2 comes out first although
    // it is posted later.
    PostQuitMessage(42);
    PostMessageA(w.hwnd(), WM_USER + 2, 0, 0);

    MSG m;
    // Compared with TRUE and not just tested for non-zero, because GetMessageA returns -1 on
    // error.
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 1);
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 2);
    // A window filter does not take the thread's quit.
    EXPECT_FALSE(PeekMessageA(&m, w.hwnd(), 0, 0, PM_NOREMOVE));
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 42u);
    // The quit is delivered once: after GetMessageA has returned it, the queue is empty.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, DispatchReachesTheWindowProcedureOnly) {
    TestWindow w;
    w.onMessage = [](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        return msg == WM_USER + 1 ? static_cast<LRESULT>(wp * 2) : 0;
    };
    PostMessageA(w.hwnd(), WM_USER + 1, 21, 0);
    PostMessageA(nullptr, WM_USER + 1, 1, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&m), 42);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&m), 0);  // thread messages have no procedure
    // The last message recorded is still the first dispatch, so the thread message did not reach
    // this window. This must be checked before the send below, which calls the procedure again.
    EXPECT_EQ(w.seen.back(), (Seen{w.hwnd(), WM_USER + 1, 21, 0}));

    // Same-thread sends call the procedure directly, nothing is queued.
    EXPECT_EQ(SendMessageA(w.hwnd(), WM_USER + 1, 5, 0), 10);
    EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(QueueTest, WindowSlotsAndClasses) {
    TestWindow w;
    // The user slot is pointer-sized.
    LONG_PTR big = static_cast<LONG_PTR>(0x1234567890ABCDEFll);
    // A 32-bit slot would keep only the low half, 0x90ABCDEF, and the value read back would
    // differ. The previous content is saved so that it can be restored before the window is
    // destroyed.
    LONG_PTR prev = SetWindowLongPtrA(w.hwnd(), GWLP_USERDATA, big);
    EXPECT_EQ(GetWindowLongPtrA(w.hwnd(), GWLP_USERDATA), big);
    EXPECT_EQ(GetWindowThreadProcessId(w.hwnd(), nullptr), GetCurrentThreadId());
    EXPECT_EQ(GetWindowLongPtrA(w.hwnd(), 0), 0);  // the class has no extra bytes
    // A return of 0 could also be a stored value; the last error is what tells a bad index apart.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    SetWindowLongPtrA(w.hwnd(), GWLP_USERDATA, prev);
    EXPECT_EQ(GetWindowThreadProcessId(w.hwnd(), nullptr),
              GetWindowThreadProcessId(TestWindow().hwnd(), nullptr));

    // A second registration of a class name fails, whatever the case; the first one stays.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "messagingtestwindow";
    // The name differs only in case from the class of the TestWindow created above, which must
    // already be registered for this to fail.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);

    // A procedure refusing its creation leaves no window behind.
    wc.lpszClassName = "MessagingRefusingWindow";
    // A lambda without captures converts to the plain function pointer that WNDCLASSA needs.
    // Returning -1 from WM_CREATE makes CreateWindowExA destroy the window and return null.
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        return msg == WM_CREATE ? -1 : DefWindowProcA(h, msg, wp, lp);
    };
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(CreateWindowExA(0, "MessagingRefusingWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
}

TEST_F(QueueTest, PostsFromOtherThreadsKeepTheirOrder) {
    TestWindow w;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            // wParam names the poster and lParam its running number. Threads may interleave
            // freely; only the order within each one is checked.
            for (int i = 0; i < kEach; ++i) PostMessageA(w.hwnd(), WM_USER + 1, t, i);
        });
    }
    // All posters must finish before the drain, which could otherwise find the queue empty while
    // posts are still to come.
    for (auto& p : posters) p.join();
    std::vector<LPARAM> next(kThreads, 0);
    for (const auto& s : DrainQueue()) {
        // Stops the test before an unexpected wParam can index past the end of next.
        ASSERT_LT(s.wParam, static_cast<WPARAM>(kThreads));
        // Each poster has its own counter, expecting 0, 1, 2 and so on. A lost, repeated or
        // swapped message breaks the match.
        EXPECT_EQ(s.lParam, next[s.wParam]++);
    }
    // Messages missing from the end of a poster's run leave no mismatch above, so the final count
    // has to reach 2000 for each.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

}  // namespace
