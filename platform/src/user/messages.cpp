// Posting, sending, retrieving and waiting.
#include <time.h>

#include <cerrno>

#include "platform/src/user/thread_queue.h"
#include "platform/src/user/window_table.h"
#include "platform/winuser.h"

using platform::user::LookupWindow;
using platform::user::MessageFilter;
using platform::user::SentMessage;
using platform::user::ThreadQueue;

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Waits until the thread has input, handling sent messages meanwhile; false at the limit.
bool waitForInput(ThreadQueue& q, DWORD milliseconds) {
    std::int64_t deadline =
        milliseconds == INFINITE
            ? -1
            : platform::user::MonotonicNs() + static_cast<std::int64_t>(milliseconds) * 1000000;
    for (;;) {
        // Readiness first: what it posts is part of this look, not a wake-up for the next.
        q.PollReadiness(0);
        q.BeginExamine();
        bool handled = q.DispatchSent();
        if (handled || q.HasInput()) return true;
        int timeout = -1;
        if (deadline >= 0) {
            std::int64_t left = deadline - platform::user::MonotonicNs();
            if (left <= 0) return false;
            timeout = static_cast<int>((left + 999999) / 1000000);
        }
        q.PollReadiness(timeout);
    }
}

void sleepFor(DWORD milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) {
        auto q = ThreadQueue::Current();
        return q && q->Post(nullptr, message, wParam, lParam);
    }
    auto w = LookupWindow(hwnd);
    return w && w->queue->Post(hwnd, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto q = ThreadQueue::OfThread(threadId);
    return q && q->Post(nullptr, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    if (auto q = ThreadQueue::Current()) q->PostQuit(exitCode);
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = LookupWindow(hwnd);
    if (!w) return 0;
    if (w->threadId == platform::user::CurrentThreadId()) {
        WNDPROC proc = platform::user::WindowProcOf(*w);
        return proc ? proc(hwnd, message, wParam, lParam) : 0;
    }
    auto self = ThreadQueue::Current();
    if (!self) return 0;
    auto m =
        std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam, 0, false, self});
    if (!w->queue->Send(m)) return 0;
    return self->AwaitReply(m);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) return FALSE;
    auto q = ThreadQueue::Current();
    if (!q) return FALSE;
    if (hwnd && hwnd != kThreadMessagesOnly) {
        auto w = LookupWindow(hwnd);
        if (!w || w->threadId != q->threadId()) return FALSE;
    }
    q->PollReadiness(0);
    q->BeginExamine();
    q->DispatchSent();
    MessageFilter f{hwnd, filterMin, filterMax};
    bool remove = (removeMsg & PM_REMOVE) != 0;
    return q->TakePosted(f, remove, *msg) || q->TakeQuit(f, remove, *msg) ||
           q->TakeTimer(f, remove, *msg);
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    auto q = ThreadQueue::Current();
    if (!q) return -1;
    if (hwnd && hwnd != kThreadMessagesOnly) {
        auto w = LookupWindow(hwnd);
        if (!w || w->threadId != q->threadId()) return -1;
    }
    for (;;) {
        if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE))
            return msg->message != WM_QUIT;
        // Sleeps until input newer than that look arrives, so messages left out by the filter
        // do not keep the thread spinning.
        q->PollReadiness(-1);
    }
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a callback this thread registered for that timer is ever called.
        auto q = ThreadQueue::Current();
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        if (!q || !q->IsTimerProc(msg->hwnd, msg->wParam, proc)) return 0;
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    auto w = LookupWindow(msg->hwnd);
    if (!w || w->threadId != platform::user::CurrentThreadId()) return 0;
    WNDPROC proc = platform::user::WindowProcOf(*w);
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL WaitMessage() {
    auto q = ThreadQueue::Current();
    return q && waitForInput(*q, INFINITE);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD milliseconds,
                                DWORD wakeMask) {
    if (count > 0) return WAIT_FAILED;
    constexpr DWORD kMessageInput = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER | QS_SENDMESSAGE;
    if (!(wakeMask & kMessageInput)) {
        if (milliseconds == INFINITE) return WAIT_FAILED;  // nothing could ever end the wait
        sleepFor(milliseconds);
        return WAIT_TIMEOUT;
    }
    auto q = ThreadQueue::Current();
    if (!q) return WAIT_FAILED;
    return waitForInput(*q, milliseconds) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
}

int GetMessageQueueDescriptor() {
    auto q = ThreadQueue::Current();
    return q ? q->descriptor() : -1;
}
