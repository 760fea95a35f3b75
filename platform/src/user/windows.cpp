// Window classes and message-only windows.
#include <unistd.h>

#include "platform/src/user/thread_queue.h"
#include "platform/src/user/window_table.h"
#include "platform/src/winsock/readiness.h"
#include "platform/winuser.h"

using namespace platform::user;

namespace {

// Forgets a window everywhere: lookups fail from here on, its queued messages and timers go,
// its pending senders get 0 and its sockets stop notifying.
void forget(Window& w) {
    RemoveWindow(w.handle);
    w.queue->DropWindow(w.handle);
    platform::winsock::OnWindowDestroyed(w.handle);
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
    return wc ? AddClass(*wc) : 0;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    return RemoveClass(className);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    WindowClass cls;
    if (!FindClass(className, cls)) return nullptr;
    auto q = ThreadQueue::Current();
    if (!q) return nullptr;
    auto w = AddWindow(cls, q, q->threadId());
    q->AddWindow(w->handle);
    if (instance) w->instance = instance;

    CREATESTRUCTA cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    LPARAM lp = reinterpret_cast<LPARAM>(&cs);
    WNDPROC proc = WindowProcOf(*w);
    if (!proc(w->handle, WM_NCCREATE, 0, lp)) {
        forget(*w);
        return nullptr;
    }
    if (!IsWindow(w->handle)) return nullptr;  // destroyed from inside its own creation
    proc = WindowProcOf(*w);
    if (proc(w->handle, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(w->handle);
        return nullptr;
    }
    return IsWindow(w->handle) ? w->handle : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w || w->threadId != CurrentThreadId()) return FALSE;
    if (w->destroying) return TRUE;  // asked again from inside its own WM_DESTROY
    w->destroying = true;
    if (WNDPROC proc = WindowProcOf(*w)) proc(hwnd, WM_DESTROY, 0, 0);
    if (WNDPROC proc = WindowProcOf(*w)) proc(hwnd, WM_NCDESTROY, 0, 0);
    forget(*w);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return LookupWindow(hwnd) != nullptr;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        default:
            return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    bool ok;
    return SetSlot(hwnd, index, value, ok);
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    bool ok;
    return GetSlot(hwnd, index, ok);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto w = LookupWindow(hwnd);
    if (!w) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return w->threadId;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (!hwnd) {
        auto q = ThreadQueue::Current();
        return q ? q->SetTimer(nullptr, id, elapse, proc) : 0;
    }
    // A window's timers live in its thread's queue, whichever thread sets them.
    auto w = LookupWindow(hwnd);
    return w ? w->queue->SetTimer(hwnd, id, elapse, proc) : 0;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!hwnd) {
        auto q = ThreadQueue::Current();
        return q && q->KillTimer(nullptr, id);
    }
    auto w = LookupWindow(hwnd);
    return w && w->queue->KillTimer(hwnd, id);
}
