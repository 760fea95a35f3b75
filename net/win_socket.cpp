// The socket's window: notifications, their deferral during events, timers and the resolver's
// answer.
#include "net/win_socket.h"

#include <algorithm>
#include <limits>

#include "net/socket_startup.h"

namespace {

constexpr char kWindowClass[] = "CzevWinSocketWindowClass";
constexpr char kWindowName[] = "CzevWinSocketWindow";
constexpr LPARAM kResolveFailed = 0xFFFFFFFF;

// Budgets accumulate what is not used; they stop at the largest value instead of overflowing.
LONG SaturatingAdd(LONG budget, LONG allowance) {
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    constexpr LONG kMin = std::numeric_limits<LONG>::min();
    if (allowance > 0 && budget > kMax - allowance) return kMax;
    if (allowance < 0 && budget < kMin - allowance) return kMin;
    return budget + allowance;
}

}  // namespace

CzevWinSocket::CzevWinSocket() {
    SocketStartupEnter();
    m_inEvent = 0;
    CreateHiddenWindow();
}

CzevWinSocket::~CzevWinSocket() {
    if (m_window) {
        // Messages still queued for the window are dropped with it, so a deleted socket never
        // sees them.
        SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    // The resolver runs on and its answer finds no window.
    if (m_resolverThread) CloseHandle(m_resolverThread);
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    SocketStartupLeave();
}

void CzevWinSocket::CreateHiddenWindow() {
    if (!m_classRegistered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &CzevWinSocket::WindowProc;
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpszClassName = kWindowClass;
        RegisterClassA(&wc);  // fails harmlessly when another socket registered it first
        m_classRegistered = true;
    }
    m_window = CreateWindowExA(0, kWindowClass, kWindowName, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
    if (m_window) SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void CzevWinSocket::EndEvent() {
    m_inEvent = 0;
    // Only what a pump inside the event held back needs a replay; the rest is still queued.
    // (A replay posted after every event would pile up unread behind a busy transfer.)
    if (m_window && !m_deferred.empty()) PostMessageA(m_window, WM_SOCKET_REPLAY, 0, 0);
}

void CzevWinSocket::PostNotify(WORD event) {
    if (m_window) PostMessageA(m_window, WM_SOCKET_NOTIFY, 0, MAKELONG(event, 0));
}

void CzevWinSocket::PostCoreClose() {
    if (m_window) PostMessageA(m_window, WM_SOCKET_NOTIFY, kCoreClosePost, MAKELONG(FD_CLOSE, 0));
}

void CzevWinSocket::SetTimer(UINT seconds, UINT_PTR id) {
    ::SetTimer(m_window, id, seconds * 1000, nullptr);
}

void CzevWinSocket::KillTimer(UINT_PTR id) {
    ::KillTimer(m_window, id);
}

LRESULT CzevWinSocket::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CzevWinSocket*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self) return DefWindowProcA(window, message, wParam, lParam);
    // Read before the handler runs: the socket may be gone when it returns, its owner not.
    SocketCallGuard* guard = self->m_callGuard;
    if (guard) guard->EnterSocketCall();
    LRESULT result = 1;
    try {
        result = self->HandleMessage(window, message, wParam, lParam);
    } catch (...) {
        // Nothing may unwind into the message loop.
        if (guard) guard->SocketCallFailed();
    }
    if (guard) guard->LeaveSocketCall();
    return result;
}

LRESULT CzevWinSocket::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SOCKET_REPLAY:
            ReplayDeferred();
            return 1;
        case WM_SOCKET_NOTIFY:
            // Held back during an event, and also while earlier held-back notifications wait
            // for their replay, so that arrival order is kept.
            if (m_inEvent || !m_deferred.empty()) {
                m_deferred.push_back({window, message, wParam, lParam});
                return 1;
            }
            OnNotify(wParam, lParam);
            return 1;
        case WM_TIMER:
            if (wParam == TIMER_THROTTLE)
                ThrottleTick();
            else
                FDTimer(wParam);
            return 1;
        case WM_SOCKET_RESOLVED:
            OnResolved(lParam);
            return 1;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// One held-back notification per replay message, handled in place rather than posted again:
// a re-posted one would queue behind notifications that arrived after the event, and those
// are held back here until the replay has caught up.
void CzevWinSocket::ReplayDeferred() {
    if (m_inEvent || m_deferred.empty()) return;
    const DeferredSocketMessage record = m_deferred.front();
    m_deferred.pop_front();
    // Posted before the handler runs, since the handler may delete the socket.
    if (!m_deferred.empty()) PostMessageA(m_window, WM_SOCKET_REPLAY, 0, 0);
    OnNotify(record.wParam, record.lParam);
}

void CzevWinSocket::OnNotify(WPARAM wParam, LPARAM lParam) {
    const int error = HIWORD(lParam);
    const WORD event = LOWORD(lParam);
    // Reads and writes still queued when the close was delivered belong to a connection that
    // has ended; the owner never sees them after its close.
    if (m_closeDelivered && (event == FD_READ || event == FD_READ_BUFFERED || event == FD_WRITE))
        return;
    switch (event) {
        case FD_READ:
            if (Throttled()) {
                m_readPending = true;
                if (m_receiveBudget <= 0) return;  // the next tick posts a new read
            }
            FDReceive(error);
            return;
        case FD_READ_BUFFERED:
            FDReceive(error);
            return;
        case FD_WRITE: {
            m_writePossible = true;
            if (m_sendBuffer.GetLength() > 0) {
                const HWND window = m_window;
                Send(nullptr, 0, 0);
                if (!IsWindow(window)) return;  // a derived Send may lead to the socket's deletion
            }
            if (m_sendBuffer.GetLength() == 0) FDSend(error);
            return;
        }
        case FD_ACCEPT:
        case FD_CONNECT:
            if (m_throttle) {
                m_sendBudget = SaturatingAdd(m_sendBudget, m_tickAllowance);
                m_receiveBudget = SaturatingAdd(m_receiveBudget, m_tickAllowance);
                // Without an allowance the ticks would do nothing: they start with one.
                if (Throttled()) ::SetTimer(m_window, TIMER_THROTTLE, kThrottleTickMs, nullptr);
            }
            m_connectionOpen = true;
            m_sendBuffer.Clear();
            m_receiveBuffer.Clear();
            m_readPending = false;
            m_closeDelivered = false;
            if (event == FD_ACCEPT)
                FDAccept(error);
            else
                FDConnect(error);
            return;
        case FD_CLOSE:
            OnClose(wParam, error);
            return;
        default:
            return;
    }
}

void CzevWinSocket::OnClose(WPARAM wParam, int error) {
    // Winsock closes once per connection and the core's reposts only stand in for that close;
    // once it was delivered, only a close the owner posts again itself (wParam 0) goes on.
    if (m_closeDelivered && wParam != 0) return;
    // Bytes the throttle kept are delivered before the close even when the socket is no
    // longer throttled. (A TLS record staged for a retry is not waited for: only its sender
    // writes it again, and an aborted transfer never does.)
    const bool buffered = m_receiveBuffer.GetLength() > 0 || m_sendBuffer.GetLength() > 0;
    if (Throttled() || buffered) {
        if (!m_closePending) {
            // Drain what is buffered first: reads at once, the close once both buffers are empty.
            m_closePending = true;
            m_receiveBudget = kCloseDrainBudget;
            PostNotify(FD_READ);
            PostCoreClose();
            return;
        }
        if ((Throttled() && m_receiveBudget <= 0) || buffered) return;
    }
    ::KillTimer(m_window, TIMER_THROTTLE);
    m_closeDelivered = true;
    m_connectionOpen = false;
    FDClose(error);
}

void CzevWinSocket::SetTickAllowance(LONG allowance) {
    const bool wasThrottled = Throttled();
    m_tickAllowance = allowance;
    m_sendBudget = allowance;
    // A close that waits for the buffers to drain keeps its budget.
    if (!m_closePending) m_receiveBudget = allowance;
    if (wasThrottled == Throttled()) return;
    if (Throttled()) {
        if (m_connectionOpen) ::SetTimer(m_window, TIMER_THROTTLE, kThrottleTickMs, nullptr);
        return;
    }
    ::KillTimer(m_window, TIMER_THROTTLE);
    if (m_receiveBuffer.GetLength() > 0 || m_readPending) PostNotify(FD_READ_BUFFERED);
    if (QueuedSendBytes() > 0) PostNotify(FD_WRITE);
}

void CzevWinSocket::ThrottleTick() {
    if (!Throttled()) return;
    m_sendBudget = SaturatingAdd(m_sendBudget, m_tickAllowance);
    m_receiveBudget = SaturatingAdd(m_receiveBudget, m_tickAllowance);
    if (m_sendBuffer.GetLength() > 0) {
        const HWND window = m_window;
        Send(nullptr, 0, 0);
        if (!IsWindow(window)) return;  // a derived Send may lead to the socket's deletion
    }
    if (m_sendBuffer.GetLength() == 0 && m_writePossible) PostNotify(FD_WRITE);
    if (m_receiveBuffer.GetLength() > 0 || m_readPending) PostNotify(FD_READ);
}

void CzevWinSocket::OnResolved(LPARAM lParam) {
    if (static_cast<ULONG>(lParam) != kResolveFailed) {
        const int result = ConnectIPv4(static_cast<ULONG>(lParam), m_resolverPort);
        if (result == 0) return;
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return;  // FD_CONNECT follows
        // A connect that fails at once reports its own error; only a name that did not
        // resolve is "host not found".
        m_readPending = false;
        FDConnect(error);
        return;
    }
    m_readPending = false;
    FDConnect(WSAHOST_NOT_FOUND);
}

void CzevWinSocket::FDReceive(int) {}
void CzevWinSocket::FDSend(int) {}
void CzevWinSocket::FDAccept(int) {}
void CzevWinSocket::FDConnect(int) {}
void CzevWinSocket::FDClose(int) {}
void CzevWinSocket::FDTimer(UINT_PTR) {}
