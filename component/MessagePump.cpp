// One pass of the blocking wait: wait for input, then dispatch the socket notifications and
// replays first, then the timers, then everything else.
#include "component/MessagePump.h"
#include "component/CzevFtpKyrCom.h"

namespace {

// Drains one group; false when WM_QUIT was taken out (its code in *quitCode).
bool DispatchAll(UINT first, UINT last, int* quitCode) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, first, last, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            *quitCode = static_cast<int>(msg.wParam);
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return true;
}

}  // namespace

bool PumpThreadMessages(HWND controlWindow, int* quitCode) {
    if (GetWindowThreadProcessId(controlWindow, nullptr) != GetCurrentThreadId())
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    else
        WaitMessage();
    return DispatchAll(WM_SOCKET_NOTIFY, WM_SOCKET_REPLAY, quitCode) &&
           DispatchAll(WM_TIMER, WM_TIMER, quitCode) && DispatchAll(0, 0, quitCode);
}

void FlushSocketMessages(HWND window) {
    if (!window || !IsWindow(window)) return;
    MSG msg;
    while (PeekMessage(&msg, window, WM_SOCKET_NOTIFY, WM_SOCKET_REPLAY, PM_REMOVE)) {
    }
    while (PeekMessage(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
}
