// Posting, sending, retrieving and waiting.
#include <poll.h>

#include <vector>

#include "platform/kernel.h"
#include "platform/waitable.h"

#include "platform/src/user/thread_queue.h"
#include "platform/src/user/window_table.h"
#include "platform/winuser.h"

using platform::user::LookupWindow;
using platform::user::MessageFilter;
using platform::user::SentMessage;
using platform::user::ThreadQueue;

namespace {

// MessageFilter::Matches tests for this same value, so it skips the window lookup in PeekMessageA
// and GetMessageA.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Negative, so it cannot collide with a handle index or with `count`.
constexpr int kTimedOut = -1;

// Waits for the first of `handles` to be signalled or, with `input`, for the thread to have
// input (sent messages are handled meanwhile). Returns the handle's index, `count` for input,
// or kTimedOut.
int waitFor(ThreadQueue* q, DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::vector<pollfd> fds;
    for (DWORD i = 0; i < count; ++i)
        fds.push_back({platform_wait::WaitableDescriptor(handles[i]), POLLIN, 0});
    if (q) fds.push_back({q->descriptor(), POLLIN, 0});
    std::int64_t deadline =
        milliseconds == INFINITE
            ? -1
            : platform::user::MonotonicNs() + static_cast<std::int64_t>(milliseconds) * 1000000;
    for (;;) {
        // Handles in their order first, then input, as the lowest index wins.
        if (count) {
            poll(fds.data(), count, 0);
            for (DWORD i = 0; i < count; ++i)
                if ((fds[i].revents & POLLIN) && platform_wait::AcquireSignal(handles[i]))
                    return static_cast<int>(i);
        }
        if (q) {
            // Readiness first: what it posts is part of this look, not a wake-up for the next.
            if (q->ReadinessLookDue(MessageFilter{})) q->PollReadiness(0);
            q->BeginExamine();
            bool handled = q->DispatchSent();
            if (handled || q->HasInput()) return static_cast<int>(count);
        }
        int timeout = -1;
        if (deadline >= 0) {
            std::int64_t left = deadline - platform::user::MonotonicNs();
            if (left <= 0) return kTimedOut;
            timeout = static_cast<int>((left + 999999) / 1000000);
        }
        poll(fds.data(), fds.size(), timeout);
    }
}

bool windowOfThisThread(HWND hwnd, const ThreadQueue& q) {
    auto w = LookupWindow(hwnd);
    if (w && w->threadId == q.threadId()) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) {
        auto q = ThreadQueue::Current();
        return q && q->Post(nullptr, message, wParam, lParam);
    }
    auto w = LookupWindow(hwnd);
    // The window may be destroyed after the lookup. Post then refuses, as the queue has dropped
    // the handle, and the caller sees the same error as for an unknown window.
    if (w && w->queue->Post(hwnd, message, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto q = ThreadQueue::OfThread(threadId);
    if (q && q->Post(nullptr, message, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
}

void PostQuitMessage(int exitCode) {
    if (auto q = ThreadQueue::Current()) q->PostQuit(exitCode);
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A window of the calling thread has its procedure called directly, ahead of anything queued;
    // only sends to another thread go through a queue.
    if (w->threadId == platform::user::CurrentThreadId()) {
        WNDPROC proc = platform::user::WindowProcOf(*w);
        return proc ? proc(hwnd, message, wParam, lParam) : 0;
    }
    auto self = ThreadQueue::Current();
    if (!self) return 0;
    // The message holds a reference to the sender's queue, so whoever completes it can still lock
    // and wake that queue.
    auto m =
        std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam, 0, false, self});
    if (!w->queue->Send(m)) return 0;
    return self->AwaitReply(m);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) return FALSE;
    auto q = ThreadQueue::Current();
    if (!q) return FALSE;
    if (hwnd && hwnd != kThreadMessagesOnly && !windowOfThisThread(hwnd, *q)) return FALSE;
    MessageFilter f{hwnd, filterMin, filterMax};
    if (q->ReadinessLookDue(f)) q->PollReadiness(0);
    q->BeginExamine();
    q->DispatchSent();
    bool remove = (removeMsg & PM_REMOVE) != 0;
    return q->TakePosted(f, remove, *msg) || q->TakeQuit(f, remove, *msg) ||
           q->TakeTimer(f, remove, *msg);
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    auto q = ThreadQueue::Current();
    if (!q) return -1;
    if (hwnd && hwnd != kThreadMessagesOnly && !windowOfThisThread(hwnd, *q)) return -1;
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
        // A timer killed after its message was retrieved no longer matches here, so its callback
        // does not run.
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
    return q && waitFor(q.get(), 0, nullptr, INFINITE) == 0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    // Input is reported as the index after the last handle, so `count` has to stay below the
    // maximum.
    if (waitAll || count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (platform_wait::WaitableDescriptor(handles[i]) < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    constexpr DWORD kMessageInput = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER | QS_SENDMESSAGE;
    std::shared_ptr<ThreadQueue> q;
    // The mask decides only whether the queue is watched at all; waitFor does not tell kinds of
    // input apart.
    if (wakeMask & kMessageInput) {
        q = ThreadQueue::Current();
        if (!q) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return WAIT_FAILED;
        }
    } else if (!count && milliseconds == INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);  // nothing could ever end the wait
        return WAIT_FAILED;
    }
    int r = waitFor(q.get(), count, handles, milliseconds);
    // With two handles, 0 and 1 name a handle and 2 means input.
    return r == kTimedOut ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(r);
}

int GetMessageQueueDescriptor() {
    auto q = ThreadQueue::Current();
    return q ? q->descriptor() : -1;
}
