// Sent messages between threads: where they are handled, what the sender gets back.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/platform/messaging/test_window.h"

using namespace messaging_test;
using namespace std::chrono_literals;

namespace {

class SendTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainQueue(); }
    void TearDown() override { DrainQueue(); }
};

TEST_F(SendTest, CrossThreadSendIsAnsweredInsideANestedFilteredPeek) {
    TestWindow w;
    const DWORD self = GetWindowThreadProcessId(w.hwnd(), nullptr);
    int depth = 0;
    bool handledNested = false;
    DWORD handlerThread = 0;
    std::future<LRESULT> answer;
    w.onMessage = [&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_USER + 50) {
            handlerThread = GetWindowThreadProcessId(h, nullptr);
            handledNested = depth > 0;
            return static_cast<LRESULT>(wp + 1000);
        }
        if (msg == WM_USER + 1) {
            // An event handler pumping for something else entirely, while another thread
            // sends to this window.
            ++depth;
            answer = std::async(std::launch::async,
                                [&] { return SendMessageA(w.hwnd(), WM_USER + 50, 7, 0); });
            auto end = std::chrono::steady_clock::now() + 20s;
            MSG m;
            while (!handlerThread && std::chrono::steady_clock::now() < end) {
                if (!PeekMessageA(&m, nullptr, WM_USER + 100, WM_USER + 100, PM_REMOVE))
                    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            }
            --depth;
            return 0;
        }
        return DefWindowProcA(h, msg, wp, lp);
    };
    PostMessageA(w.hwnd(), WM_USER + 1, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&m);
    ASSERT_TRUE(answer.valid());
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 1007);
    EXPECT_EQ(handlerThread, self);
    EXPECT_TRUE(handledNested);
}

TEST_F(SendTest, SentMessagesGoBeforePostedOnesWhateverTheFilter) {
    TestWindow w;
    std::vector<UINT> order;
    w.onMessage = [&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg >= WM_USER) order.push_back(msg);
        return DefWindowProcA(h, msg, wp, lp);
    };
    PostMessageA(w.hwnd(), WM_USER + 1, 0, 0);
    MSG m;
    // A look at the queue: from here on the descriptor signals only what is new.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_FALSE(Readable(GetMessageQueueDescriptor(), 0));
    auto answer =
        std::async(std::launch::async, [&] { return SendMessageA(w.hwnd(), WM_USER + 2, 0, 0); });
    // The send has arrived once the queue's descriptor says so.
    ASSERT_TRUE(Readable(GetMessageQueueDescriptor(), 20000));
    // Even a look for a message that does not exist runs the sent one.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_APP + 5, WM_APP + 5, PM_REMOVE));
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));
}

TEST_F(SendTest, SenderGetsZeroWhenTheWindowGoesAway) {
    auto w = std::make_unique<TestWindow>();
    HWND h = w->hwnd();
    auto answer =
        std::async(std::launch::async, [&] { return SendMessageA(h, WM_USER + 3, 0, 0); });
    ASSERT_TRUE(Readable(GetMessageQueueDescriptor(), 20000));
    w.reset();  // destroyed before the send was handled
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 0);
    // Gone already: the sender does not wait at all.
    auto late = std::async(std::launch::async, [&] { return SendMessageA(h, WM_USER + 3, 0, 0); });
    ASSERT_EQ(late.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(late.get(), 0);
}

TEST_F(SendTest, SenderGetsZeroWhenTheWindowsThreadEnds) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "MessagingPlainWindow";
    RegisterClassA(&wc);
    std::promise<HWND> made;
    std::thread owner([&] {
        // Never destroyed by hand: the window goes when its thread ends.
        HWND w = CreateWindowExA(0, "MessagingPlainWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
        made.set_value(w);
        // Ends as soon as the send has arrived, without ever handling it.
        EXPECT_TRUE(Readable(GetMessageQueueDescriptor(), 20000));
    });
    HWND h = made.get_future().get();
    ASSERT_TRUE(h);
    auto answer =
        std::async(std::launch::async, [&] { return SendMessageA(h, WM_USER + 4, 0, 0); });
    owner.join();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
}

TEST_F(SendTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    TestWindow mine;
    std::promise<HWND> theirs;
    std::atomic<bool> stop{false};
    mine.onMessage = [&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        return msg == WM_USER + 1 ? 11 : DefWindowProcA(h, msg, wp, lp);
    };
    std::thread other([&] {
        TestWindow w;
        HWND back = mine.hwnd();
        w.onMessage = [&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            // Answering needs a send back to the thread that is waiting for this answer.
            if (msg == WM_USER + 2) return SendMessageA(back, WM_USER + 1, 0, 0) + 100;
            return DefWindowProcA(h, msg, wp, lp);
        };
        theirs.set_value(w.hwnd());
        while (!stop) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        }
        SetWindowLongPtrA(w.hwnd(), GWLP_USERDATA, 0);
    });
    HWND h = theirs.get_future().get();
    EXPECT_EQ(SendMessageA(h, WM_USER + 2, 0, 0), 111);
    stop = true;
    other.join();
}

}  // namespace
