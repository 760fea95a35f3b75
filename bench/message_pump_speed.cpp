// Speed of the message queue and of socket notifications: posted messages through the pump,
// cross-thread sends, and a loopback download driven by FD_READ.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "platform/winuser.h"

namespace {

using Clock = std::chrono::steady_clock;
// Used for both the posted messages and the socket notifications. WM_USER + 2 is kept for the
// cross-thread sends, so the two kinds never mix.
constexpr UINT kNotify = WM_USER + 1;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Counters {
    long dispatched = 0;
    SOCKET socket = INVALID_SOCKET;
    size_t received = 0;
    std::vector<char> buffer = std::vector<char>(65536);
};
Counters counters;

// Runs on the thread that created the window, so the counters need no lock. A posted message
// carries an lParam of 0, which is not FD_READ, so it is counted without touching a socket.
LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_USER + 2) return static_cast<LRESULT>(wp + 1);
    if (msg != kNotify) return DefWindowProcA(h, msg, wp, lp);
    ++counters.dispatched;
    if (WSAGETSELECTEVENT(lp) == FD_READ && counters.socket != INVALID_SOCKET) {
        // One read per notification is enough: if data remains, the recv call itself causes the
        // next FD_READ to be posted.
        int n = ws::recv(counters.socket, counters.buffer.data(),
                         static_cast<int>(counters.buffer.size()), 0);
        if (n > 0) counters.received += static_cast<size_t>(n);
    }
    return 0;
}

// Returns only when the queue is empty, so callers have to wait for new messages themselves.
void pumpOnce() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

}  // namespace

int main() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 0), &data);
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = "BenchWindow";
    RegisterClassA(&wc);
    HWND w =
        CreateWindowExA(0, "BenchWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

    // Posted messages, in batches of 1000, through peek and dispatch.
    constexpr long kPosts = 2000000;
    auto t = Clock::now();
    for (long i = 0; i < kPosts; i += 1000) {
        // The queue is emptied after each batch, so it never holds more than about a thousand of
        // these messages.
        for (int j = 0; j < 1000; ++j) PostMessageA(w, kNotify, 0, 0);
        pumpOnce();
    }
    double s = secondsSince(t);
    std::printf("posted messages:  %.0f per second (%.0f ns each)\n", kPosts / s, s / kPosts * 1e9);

    // Cross-thread sends answered by a pumping thread.
    constexpr int kSends = 100000;
    std::promise<void> done;
    // Each SendMessageA blocks until the window procedure on the main thread has answered, so the
    // loop below must keep pumping or this thread would never finish.
    std::thread sender([&] {
        for (int i = 0; i < kSends; ++i) SendMessageA(w, WM_USER + 2, i, 0);
        done.set_value();
    });
    auto finished = done.get_future();
    t = Clock::now();
    while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Setting the promise posts no message, so the 100 ms limit bounds how late the end is
        // noticed. Sent messages are delivered inside PeekMessageA and never come back from it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        pumpOnce();
    }
    s = secondsSince(t);
    sender.join();
    std::printf("cross-thread sends: %.0f per second (%.1f us each)\n", kSends / s,
                s / kSends * 1e6);

    // A loopback download read through FD_READ, one recv of up to 64 KiB per notification.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname then reads it back for the
    // connect.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    counters.socket = ws::socket(AF_INET, SOCK_STREAM, 0);
    // This also makes the socket non-blocking, so connect returns at once and the same thread can
    // go on to accept the connection.
    WSAAsyncSelect(counters.socket, w, kNotify, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    ws::connect(counters.socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    constexpr size_t kBytes = size_t(1) << 30;
    std::thread writer([&] {
        std::vector<char> chunk(1 << 20, 'z');
        for (size_t sent = 0; sent < kBytes;) {
            // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE
            // that would end the process.
            ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    });
    // Clears the two million posts of the first test, which would otherwise spoil the figure per
    // notification.
    counters.dispatched = 0;
    t = Clock::now();
    while (counters.received < kBytes) {
        WaitMessage();
        pumpOnce();
    }
    s = secondsSince(t);
    writer.join();
    std::printf("download via FD_READ: %.0f MB/s, %ld notifications, %.1f KiB per notification\n",
                kBytes / s / 1e6, counters.dispatched,
                static_cast<double>(kBytes) / counters.dispatched / 1024);
    closesocket(counters.socket);
    ::close(peer);
    ::close(listener);
    DestroyWindow(w);
    WSACleanup();
    return 0;
}
