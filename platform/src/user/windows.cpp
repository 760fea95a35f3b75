// Window classes and message-only windows.
#include <unistd.h>

#include "platform/kernel.h"
#include "platform/src/user/thread_queue.h"
#include "platform/src/user/window_table.h"
#include "platform/src/winsock/readiness.h"
#include "platform/winuser.h"

using namespace platform::user;

namespace {

// Forgets a window everywhere: lookups fail from here on, its queued messages and timers go,
// its pending senders get 0 and its sockets stop notifying.
void forget(Window& w) {
    // The table entry goes first, then the socket registrations. Register looks the window up
    // under the socket table's lock, so a registration made before the last step is removed by it,
    // and a later one finds no window. Both callers hold their own shared_ptr, which keeps w valid
    // after the table lets go of it.
    RemoveWindow(w.handle);
    w.queue->DropWindow(w.handle);
    platform::winsock::OnWindowDestroyed(w.handle);
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowClass existing;
    // Checked ahead of AddClass so that a duplicate gets its own error code; a 0 from AddClass is
    // reported as a bad parameter.
    if (FindClass(wc->lpszClassName, existing)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = AddClass(*wc);
    if (!atom) SetLastError(ERROR_INVALID_PARAMETER);
    return atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (RemoveClass(className)) return TRUE;
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}

// Enters the window in the table and in its thread's queue, then calls the procedure directly with
// WM_NCCREATE and WM_CREATE before returning. The procedure can therefore already use the handle.
// Position, size, style and parent only travel in the CREATESTRUCTA.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    WindowClass cls;
    if (!FindClass(className, cls)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    auto q = ThreadQueue::Current();
    if (!q) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto w = AddWindow(cls, q, q->threadId());
    q->AddWindow(w->handle);
    if (instance) w->instance = instance;

    // Filled by position in the structure's own order: height comes before width and y before x.
    // It lives on this stack frame, so lParam is good only while the two messages run.
    CREATESTRUCTA cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    LPARAM lp = reinterpret_cast<LPARAM>(&cs);
    WNDPROC proc = WindowProcOf(*w);
    // A 0 here refuses the window, which is dropped without WM_DESTROY or WM_NCDESTROY. A -1 from
    // WM_CREATE goes through DestroyWindow and does send both.
    if (!proc(w->handle, WM_NCCREATE, 0, lp)) {
        forget(*w);
        return nullptr;
    }
    if (!IsWindow(w->handle)) return nullptr;  // destroyed from inside its own creation
    // Read again because the WM_NCCREATE handler may have replaced the procedure.
    proc = WindowProcOf(*w);
    if (proc(w->handle, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(w->handle);
        return nullptr;
    }
    // The WM_CREATE handler may destroy the window and still return something other than -1.
    return IsWindow(w->handle) ? w->handle : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->threadId != CurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread destroys a window
        return FALSE;
    }
    if (w->destroying) return TRUE;  // asked again from inside its own WM_DESTROY
    // Set before any message goes out, so a nested call stops at the test above. Only the owning
    // thread gets this far.
    w->destroying = true;
    if (WNDPROC proc = WindowProcOf(*w)) proc(hwnd, WM_DESTROY, 0, 0);
    // The window stays in the table through both messages, so handlers can still reach its slots;
    // the procedure is fetched afresh for each.
    if (WNDPROC proc = WindowProcOf(*w)) proc(hwnd, WM_NCDESTROY, 0, 0);
    forget(*w);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return LookupWindow(hwnd) != nullptr;
}

// The answer to WM_NCCREATE must be nonzero, or CreateWindowExA gives up; the 0 returned for
// WM_CREATE lets creation go on.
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

namespace {
// Called after a slot access failed: if the window is still live, the index must have been the
// reason.
void slotError(HWND hwnd) {
    SetLastError(IsWindow(hwnd) ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE);
}
}  // namespace

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    bool ok;
    // A previous value of 0 is told apart from a failure by the last error, as on Windows.
    SetLastError(0);
    LONG_PTR old = SetSlot(hwnd, index, value, ok);
    if (!ok) slotError(hwnd);
    return old;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    bool ok;
    SetLastError(0);
    LONG_PTR v = GetSlot(hwnd, index, ok);
    if (!ok) slotError(hwnd);
    return v;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto w = LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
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
    UINT_PTR r = w ? w->queue->SetTimer(hwnd, id, elapse, proc) : 0;
    if (!r) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return r;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!hwnd) {
        auto q = ThreadQueue::Current();
        return q && q->KillTimer(nullptr, id);
    }
    auto w = LookupWindow(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w && w->queue->KillTimer(hwnd, id);
}
