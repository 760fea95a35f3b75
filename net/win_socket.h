// The base of every socket of the component: one non-blocking Winsock socket driven by its own
// hidden window. Notifications, timer ticks and the host-name resolver's answer all arrive as
// messages on that window and become the virtual handlers below, on the thread that created
// the socket. While the owner delivers an event the socket holds its notifications back and
// replays them in arrival order afterwards; a throttled socket hands bytes out of two budgets
// refilled every 100 ms.
#pragma once

#include <deque>

#include "component/ByteBuffer.h"
#include "net/socket_messages.h"
#include "platform/windows.h"
#include "platform/winsock.h"

// Event code of WM_SOCKET_NOTIFY that the throttled receive posts to itself while it still has
// bytes to hand out (the value of FD_OOB, which the socket never asks for).
constexpr WORD FD_READ_BUFFERED = 4;

// One notification held back while the owner is inside an event.
struct DeferredSocketMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The owner's hold over each message the socket's window handles: the handler may lead the
// owner's host to release the owner, which deletes its sockets, so the owner keeps itself alive
// until the message is done. It also hears of a handler that failed with an exception, which
// never leaves the window procedure.
class SocketCallGuard {
  public:
    virtual void EnterSocketCall() = 0;
    virtual void LeaveSocketCall() = 0;
    virtual void SocketCallFailed() = 0;

  protected:
    ~SocketCallGuard() = default;
};

class CzevWinSocket {
  public:
    static constexpr UINT kThrottleTickMs = 100;
    // Most a throttled read takes from the network at once.
    static constexpr int kThrottledReadSize = 129000;
    // A throttled send refuses new data while not writable and more than this is buffered.
    static constexpr DWORD kThrottledSendBacklog = 16384;
    // Receive budget a throttled socket gets once the peer closed, so that what is buffered
    // drains at once.
    static constexpr LONG kCloseDrainBudget = 100000000;

    CzevWinSocket();
    virtual ~CzevWinSocket();
    CzevWinSocket(const CzevWinSocket&) = delete;
    CzevWinSocket& operator=(const CzevWinSocket&) = delete;

    // Notification handlers; the error is a Winsock code or one the socket layers supply.
    virtual void FDReceive(int error);
    virtual void FDSend(int error);
    virtual void FDAccept(int error);
    virtual void FDConnect(int error);
    virtual void FDClose(int error);
    virtual void FDTimer(UINT_PTR id);

    // 0 or SOCKET_ERROR (the Winsock error in WSAGetLastError) for a dotted address, which is
    // connected at once; a name is resolved on a thread of its own and connected from the
    // answer (0, or 11001 when no thread could be started).
    virtual int Connect(const char* host, USHORT port);
    // Count, 0 at the end of the stream, or SOCKET_ERROR.
    virtual int Receive(void* buffer, int length, int flags);
    // Count or SOCKET_ERROR. Throttled, the whole length is taken and sent within the budget.
    virtual int Send(const void* buffer, int length, int flags);
    virtual int SendData(const void* buffer, int length, int flags);

    BOOL Create(int family, int type, int protocol);
    int AsyncSelect(LONG events);
    int ConnectTo(const sockaddr* address, int length);
    void Close();
    void SetTimer(UINT seconds, UINT_PTR id);
    void KillTimer(UINT_PTR id);
    // The base send, for callers that must bypass a derived Send.
    int SendThunk(const void* buffer, int length, int flags) {
        return CzevWinSocket::Send(buffer, length, flags);
    }

    // The owner's side of an event: notifications that arrive between the two calls are held
    // back; EndEvent has them replayed, in their order of arrival, once the replay message is
    // handled. The marks do not nest.
    void BeginEvent() { m_inEvent = 1; }
    void EndEvent();
    bool InEvent() const { return m_inEvent != 0; }
    // Notifications held back and not yet replayed.
    size_t HeldBackCount() const { return m_deferred.size(); }

    // Bytes a throttled socket took and has not handed to the network yet (a TLS record
    // staged for writing included): a connection may be shut down only once this is 0.
    DWORD QueuedSendBytes() const { return m_sendBuffer.GetLength() + m_stagedTlsLength; }

    HWND GetWindow() const { return m_window; }
    SOCKET GetHandle() const { return m_socket; }
    // Takes over a socket handle (an accepted connection); the old one is closed.
    void Attach(SOCKET socket);

    // Whether the calling process started Winsock through a socket; then ReleaseLibraries runs
    // at unload.
    static bool LibrariesStarted();
    static void ReleaseLibraries();

    // A new allowance on a live socket (MaxTransferRate changed during a transfer): the
    // allowance and both budgets take it, and the throttle's ticks start or stop with it.
    // Bytes buffered while throttled still go first and in order when the socket is no longer
    // throttled; the notifications that move them are posted here, since no tick does then.
    void SetTickAllowance(LONG allowance);

    // Throttling, set by the owner: the throttle flag, the bytes added to both budgets every
    // tick (0 leaves the socket unthrottled) and the budgets themselves.
    bool m_throttle = false;
    LONG m_tickAllowance = 0;
    LONG m_sendBudget = 0;
    LONG m_receiveBudget = 0;
    // Set and read by the owner's upload pump only.
    bool m_uploadFinished = false;
    // Set by the owner; null for a socket nobody guards.
    SocketCallGuard* m_callGuard = nullptr;

  protected:
    bool Throttled() const { return m_throttle && m_tickAllowance != 0; }
    // Hands out what the receive buffer holds, within limit bytes, and posts what the
    // socket still owes: the next read while bytes wait, and a held close.
    int HandOutReceived(void* buffer, int length, LONG limit);
    // Unthrottled now, with bytes buffered while throttled: they are handed out first, a
    // piece at a time, before the network is read again.
    int HandOutLeftover(void* buffer, int length);
    // Posts a notification to the own window as Winsock would, error 0.
    void PostNotify(WORD event);
    // Posts the close the core repeats while a throttled socket drains, or posts in place of
    // Winsock's at the end of the stream. It carries a mark of its own in wParam (Winsock's
    // carry the socket handle, the owner's 0).
    void PostCoreClose();
    static constexpr WPARAM kCoreClosePost = static_cast<WPARAM>(-2);

    HWND m_window = nullptr;
    SOCKET m_socket = INVALID_SOCKET;
    bool m_readPending = false;
    bool m_writePossible = false;
    bool m_closePending = false;
    CByteBuffer m_sendBuffer;
    CByteBuffer m_receiveBuffer;
    // Used by the TLS socket's Send.
    DWORD m_stagedTlsLength = 0;

  private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateHiddenWindow();
    // Each of these may end with the object deleted by the handler it calls: nothing of the
    // object is touched after the handler returns.
    void OnNotify(WPARAM wParam, LPARAM lParam);
    void OnClose(WPARAM wParam, int error);
    void OnResolved(LPARAM lParam);
    void ReplayDeferred();
    void ThrottleTick();
    int ThrottledReceive(void* buffer, int length);
    int ThrottledSend(const void* buffer, int length);
    // Unthrottled now, with bytes the throttled send kept: true once they are all out.
    bool FlushLeftover();
    int ConnectIPv4(ULONG address, USHORT port);

    LONG m_inEvent = 0;
    std::deque<DeferredSocketMessage> m_deferred;
    USHORT m_resolverPort = 0;
    HANDLE m_resolverThread = nullptr;
    // FDClose was called for this connection: later closes of Winsock and of the core are
    // dropped, a close the owner posts again still gets through.
    bool m_closeDelivered = false;
    // From the connect or accept to the delivered close: a throttled socket ticks meanwhile.
    bool m_connectionOpen = false;
    bool m_classRegistered = false;
};
