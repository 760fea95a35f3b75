// The process-wide table of window classes and live windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/winuser.h"

namespace platform::user {

class ThreadQueue;

struct Window {
    HWND handle = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<ThreadQueue> queue;
    HINSTANCE instance = nullptr;
    // Guarded by the table's lock: the slots can be read and written from any thread.
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    std::vector<unsigned char> extra;
    // Touched by the owning thread only.
    bool destroying = false;
};

// The calling thread's id as the kernel numbers it.
DWORD CurrentThreadId();

// A window that has not been destroyed, or null.
std::shared_ptr<Window> LookupWindow(HWND hwnd);
// The window procedure as it is now (it may be replaced through GWLP_WNDPROC at any time).
WNDPROC WindowProcOf(const Window& w);

struct WindowClass {
    std::string name;
    WNDPROC proc = nullptr;
    int cbWndExtra = 0;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
};

ATOM AddClass(const WNDCLASSA& wc);
bool RemoveClass(LPCSTR name);
bool FindClass(LPCSTR nameOrAtom, WindowClass& out);

// A new live window with a handle never given out before.
std::shared_ptr<Window> AddWindow(const WindowClass& cls, std::shared_ptr<ThreadQueue> queue,
                                  DWORD threadId);
// Takes the window out of the table; later lookups fail.
void RemoveWindow(HWND hwnd);
// Live windows of one thread, for the clean-up at thread exit.
std::vector<HWND> WindowsOfThread(DWORD threadId);

LONG_PTR SetSlot(HWND hwnd, int index, LONG_PTR value, bool& ok);
LONG_PTR GetSlot(HWND hwnd, int index, bool& ok);

}  // namespace platform::user
