// Waiting for input: the waits, the queue descriptor, and that an idle wait sleeps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/kernel.h"
#include "tests/platform/messaging/test_window.h"

using namespace messaging_test;
using namespace std::chrono_literals;

namespace {

class WaitTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainQueue(); }
    void TearDown() override { DrainQueue(); }
};

double threadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(WaitTest, DescriptorWakesAPollForAPostFromAnotherThread) {
    TestWindow w;
    int fd = GetMessageQueueDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, GetMessageQueueDescriptor());
    EXPECT_FALSE(Readable(fd, 0));

    std::promise<void> polling;
    std::thread poster([&] {
        polling.get_future().wait();
        PostMessageA(w.hwnd(), WM_USER + 1, 5, 0);
    });
    polling.set_value();
    EXPECT_TRUE(Readable(fd, 20000));
    poster.join();
    EXPECT_EQ(DrainQueue(), (std::vector<Seen>{{w.hwnd(), WM_USER + 1, 5, 0}}));
    // Once the queue has been pumped dry the descriptor is quiet again.
    EXPECT_FALSE(Readable(fd, 0));
}

TEST_F(WaitTest, DescriptorWakesForATimerFallingDue) {
    TestWindow w;
    int fd = GetMessageQueueDescriptor();
    SetTimer(w.hwnd(), 1, 30, nullptr);
    EXPECT_TRUE(Readable(fd, 20000));
    EXPECT_EQ(DrainQueue(), (std::vector<Seen>{{w.hwnd(), WM_TIMER, 1, 0}}));
    KillTimer(w.hwnd(), 1);
    EXPECT_FALSE(Readable(fd, 0));
}

TEST_F(WaitTest, WaitsReturnForInputAndTimeOutWithout) {
    TestWindow w;
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);

    // Input already queued ends a wait at once.
    PostMessageA(w.hwnd(), WM_USER + 1, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitMessage());
    DrainQueue();

    // Input arriving during the wait ends it.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant ? "WaitMessage" : "MsgWaitForMultipleObjects");
        std::thread poster([&] { PostMessageA(w.hwnd(), WM_USER + 2, 0, 0); });
        if (variant)
            EXPECT_TRUE(WaitMessage());
        else
            EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT),
                      WAIT_OBJECT_0);
        poster.join();
        EXPECT_EQ(DrainQueue().size(), 1u);
    }
    // Without a message wake mask, messages do not end the wait.
    PostMessageA(w.hwnd(), WM_USER + 3, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, 0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, WaitsOnHandlesBesideTheQueue) {
    TestWindow w;
    HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(first && second);
    HANDLE both[] = {first, second};
    struct Case {
        const char* name;
        std::function<void()> act;  // from another thread, during the wait
        DWORD mask;
        DWORD expected;
    };
    const std::vector<Case> cases = {
        {"first event", [&] { SetEvent(first); }, QS_ALLINPUT, WAIT_OBJECT_0},
        {"second event", [&] { SetEvent(second); }, QS_ALLINPUT, WAIT_OBJECT_0 + 1},
        {"a message", [&] { PostMessageA(w.hwnd(), WM_USER + 1, 0, 0); }, QS_ALLINPUT,
         WAIT_OBJECT_0 + 2},
        {"nothing", [] {}, QS_ALLINPUT, WAIT_TIMEOUT},
        {"a message nobody waits for", [&] { PostMessageA(w.hwnd(), WM_USER + 1, 0, 0); }, 0,
         WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread actor(c.act);
        DWORD timeout = c.expected == WAIT_TIMEOUT ? 100 : 20000;
        EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, timeout, c.mask), c.expected);
        actor.join();
        ResetEvent(second);
        DrainQueue();
    }
    // The auto-reset event was taken by the wait that reported it.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7777));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(WaitTest, GetMessageSleepsPastMessagesItsFilterLeavesOut) {
    TestWindow w;
    PostMessageA(w.hwnd(), WM_USER + 1, 0, 0);  // not wanted by the filter below
    std::promise<void> go;
    std::thread poster([&] {
        go.get_future().wait();
        PostMessageA(w.hwnd(), WM_USER + 2, 9, 0);
    });
    double before = threadCpuSeconds();
    go.set_value();
    MSG m;
    ASSERT_EQ(GetMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2), TRUE);
    poster.join();
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_EQ(DrainQueue().size(), 1u);
    EXPECT_LT(threadCpuSeconds() - before, 0.5);
}

TEST_F(WaitTest, AnIdleWaitUsesNoCpu) {
    TestWindow w;
    // A timer far off and a window: the thread has things, but nothing to do.
    SetTimer(w.hwnd(), 1, 60000, nullptr);
    double before = threadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 400, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);
    // A busy loop would burn about the whole wait; a sleeping thread burns next to nothing.
    EXPECT_LT(threadCpuSeconds() - before, 0.05);
    KillTimer(w.hwnd(), 1);
}

}  // namespace
