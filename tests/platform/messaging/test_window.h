// A message-only window that records what reaches its procedure, for the messaging tests.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/winuser.h"

namespace messaging_test {

// Gives the messaging tests a window that logs what its procedure receives, and helpers that
// empty, pump or wait on a message queue. The window object hands its own address to
// CreateWindowExA; the procedure finds it again in the window's user data, logs the message and
// then asks the test's callback. The queue helpers act on the calling thread's queue, so they
// belong on the thread that created the window.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Seen&) const = default;
};

class TestWindow {
  public:
    // Called for every message; its result is the procedure's. Unset: DefWindowProc.
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> onMessage;
    std::vector<Seen> seen;

    TestWindow() {
        static const ATOM atom = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &TestWindow::Proc;
            wc.lpszClassName = "MessagingTestWindow";
            return RegisterClassA(&wc);
        }();
        (void)atom;
        hwnd_ = CreateWindowExA(0, "MessagingTestWindow", "test", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, this);
    }
    // A test may have destroyed the window already. Messages sent by DestroyWindow still find a
    // whole object, since the members outlive this body.
    ~TestWindow() {
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    }
    // The window's user data holds this object's address, so a copy would share a handle that
    // still reports to the first object.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }

  private:
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
        // Logged before the callback runs, so when a callback sends to its own window the outer
        // message stands ahead of the nested one.
        self->seen.push_back({hwnd, message, wParam, lParam});
        if (self->onMessage) return self->onMessage(hwnd, message, wParam, lParam);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
};

// Takes every message waiting now, in retrieval order, without dispatching.
inline std::vector<Seen> DrainQueue(HWND filter = nullptr, UINT min = 0, UINT max = 0) {
    std::vector<Seen> out;
    MSG m;
    while (PeekMessageA(&m, filter, min, max, PM_REMOVE))
        out.push_back({m.hwnd, m.message, m.wParam, m.lParam});
    return out;
}

// Pumps (peek and dispatch) until the condition holds or the generous bound passes.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The wait is cut into 100 ms slices so that a condition changed without a message is
        // still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    return true;
}

// Dispatches whatever arrives within `d`: a look for stray messages after the expected ones.
inline void DispatchWhatComesWithin(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Whole milliseconds are compared: 0.6 ms left counts as 0 and ends the loop. This also
        // keeps a negative rest from becoming a huge DWORD timeout.
        if (left.count() <= 0) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
}

inline bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

}  // namespace messaging_test
