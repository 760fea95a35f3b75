// Socket notifications through window messages, with Winsock's re-enabling rules.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/src/user/thread_queue.h"
#include "platform/src/user/window_table.h"
#include "platform/src/winsock/readiness.h"
#include "platform/src/winsock/socket_state.h"
#include "platform/winuser.h"

namespace platform::winsock {
namespace {

enum class Phase { Idle, Connecting, Connected, Listening, Dead };

// What a stream socket's recv took from the kernel beyond what its caller asked for. A reader
// of small pieces then costs one kernel call per buffer's worth instead of one per piece, and
// the layer knows for certain whether data is left after each recv.
struct ReadAhead {
    static constexpr size_t kSize = 65536;
    std::unique_ptr<char[]> data;  // made on the socket's first read ahead
    size_t begin = 0;
    size_t end = 0;

    size_t held() const { return end - begin; }
    size_t take(char* out, size_t length, bool keep) {
        size_t n = std::min(length, held());
        std::memcpy(out, data.get() + begin, n);
        if (!keep) begin += n;
        if (begin == end) begin = end = 0;
        return n;
    }
};

struct Socket {
    int fd = -1;
    std::uint64_t key = 0;  // names the socket in epoll sets; never reused
    bool nonBlocking = false;
    bool stream = false;
    ReadAhead ahead;
    Phase phase = Phase::Idle;
    bool sendShutDown = false;
    bool peerClosed = false;
    bool everConnected = false;

    // The registration.
    HWND hwnd = nullptr;
    UINT message = 0;
    long mask = 0;
    std::shared_ptr<user::ThreadQueue> queue;  // keeps its epoll set open while we use it
    std::uint32_t interest = 0;                // what that set watches now

    // Which notifications may be posted (Winsock's "re-enabled" state).
    bool readArmed = true;
    bool writeArmed = false;
    bool acceptArmed = true;
    bool closeArmed = true;

    bool registered() const { return hwnd && mask; }
    bool wants(long event) const { return registered() && (mask & event); }
};

struct Table {
    std::mutex lock;
    std::unordered_map<int, Socket> byFd;
    std::unordered_map<std::uint64_t, int> byKey;
    std::uint64_t nextKey = user::kTimerKey + 1;
};

Table& table() {
    static Table* t = new Table;  // sockets may outlive every other static
    return *t;
}

// Under the table lock from here on.

Socket& find(Table& t, int fd) {
    auto it = t.byFd.find(fd);
    if (it != t.byFd.end()) return it->second;
    // A descriptor made outside this layer: known from now on.
    Socket& s = t.byFd[fd];
    s.fd = fd;
    s.key = t.nextKey++;
    t.byKey[s.key] = fd;
    int flags = fcntl(fd, F_GETFL);
    s.nonBlocking = flags >= 0 && (flags & O_NONBLOCK);
    int type = 0;
    socklen_t length = sizeof type;
    s.stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
    return s;
}

size_t bytesAvailable(const Socket& s) {
    int n = 0;
    return s.ahead.held() + (ioctl(s.fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0);
}

int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

std::uint32_t readinessNow(const Socket& s) {
    pollfd p{s.fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    std::uint32_t events = s.ahead.held() ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    if (poll(&p, 1, 0) == 1) events |= static_cast<std::uint32_t>(p.revents);  // same bit values
    return events;
}

void unregister(Socket& s) {
    if (s.queue && s.interest) epoll_ctl(s.queue->descriptor(), EPOLL_CTL_DEL, s.fd, nullptr);
    s.interest = 0;
    s.queue.reset();
    s.hwnd = nullptr;
    s.mask = 0;
}

void post(Socket& s, long event, int error) {
    if (!s.wants(event)) return;
    LPARAM lp = WSAMAKESELECTREPLY(static_cast<WORD>(event), static_cast<WORD>(error));
    // A window that has gone ends the registration.
    if (!PostMessageA(s.hwnd, s.message, static_cast<WPARAM>(s.fd), lp)) unregister(s);
}

// keepRead: an FD_READ has just been posted after a recv. The read readiness the set watches
// stays until epoll next reports it: the reader mostly re-arms the read before that, and
// taking it out and putting it back would cost two calls per read.
void updateInterest(Socket& s, bool keepRead = false) {
    std::uint32_t want = 0;
    if (s.registered() && s.queue) {
        switch (s.phase) {
            case Phase::Connecting:
                want = EPOLLOUT;  // the connect's end, whatever the mask
                break;
            case Phase::Listening:
                if (s.acceptArmed && (s.mask & FD_ACCEPT)) want = EPOLLIN;
                break;
            case Phase::Connected:
                if (!s.peerClosed) {
                    // Once the peer has closed no more data comes: a re-enabled FD_READ is
                    // then decided at once from what is buffered.
                    if (s.readArmed && (s.mask & FD_READ)) want |= EPOLLIN;
                    if (s.closeArmed && (s.mask & FD_CLOSE)) want |= EPOLLRDHUP;
                }
                if (s.writeArmed && (s.mask & FD_WRITE)) want |= EPOLLOUT;
                if (keepRead && !s.peerClosed) want |= s.interest & EPOLLIN;
                break;
            case Phase::Idle:
            case Phase::Dead:
                break;
        }
    }
    if (want == s.interest) return;
    int ep = s.queue ? s.queue->descriptor() : -1;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = s.key;
    if (ep >= 0) {
        if (!want)
            epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
        else if (!s.interest)
            epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &ev);
        else
            epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
    }
    s.interest = want;
}

void forgetLocked(Table& t, int fd) {
    auto it = t.byFd.find(fd);
    if (it == t.byFd.end()) return;
    Socket& s = it->second;
    if (s.queue && s.hwnd) s.queue->DropSocketNotices(s.hwnd, s.message, static_cast<WPARAM>(fd));
    unregister(s);
    t.byKey.erase(it->second.key);
    t.byFd.erase(it);
}

void connectFinished(Socket& s, int err) {
    if (err) {
        s.phase = Phase::Dead;  // a failed connect leaves nothing to watch
        post(s, FD_CONNECT, WSAErrorFromErrno(err));
        return;
    }
    s.phase = Phase::Connected;
    s.everConnected = true;
    post(s, FD_CONNECT, 0);
    s.writeArmed = true;
    if (s.wants(FD_WRITE)) {
        post(s, FD_WRITE, 0);
        s.writeArmed = false;
    }
    // A server may have spoken before we looked.
    if (s.readArmed && s.wants(FD_READ) && bytesAvailable(s) > 0) {
        post(s, FD_READ, 0);
        s.readArmed = false;
    }
}

// Applies readiness (from epoll, or from a poll when re-enabling) to the socket.
void evaluate(Socket& s, std::uint32_t events) {
    switch (s.phase) {
        case Phase::Connecting:
            if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) connectFinished(s, pendingError(s.fd));
            break;
        case Phase::Listening:
            if ((events & EPOLLIN) && s.acceptArmed && s.wants(FD_ACCEPT)) {
                post(s, FD_ACCEPT, 0);
                s.acceptArmed = false;
            }
            break;
        case Phase::Connected: {
            bool closed = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            if ((events & EPOLLOUT) && s.writeArmed && s.wants(FD_WRITE) && !(events & EPOLLERR)) {
                post(s, FD_WRITE, 0);
                s.writeArmed = false;
            }
            if ((events & EPOLLIN) && s.readArmed && s.wants(FD_READ)) {
                // Readable while the peer's close is watched for and not seen: there is data,
                // no need to ask how much.
                bool dataForSure = ((s.interest & EPOLLRDHUP) && !closed) || s.ahead.held();
                if (dataForSure || bytesAvailable(s) > 0) {
                    post(s, FD_READ, 0);
                    s.readArmed = false;
                } else {
                    closed = true;  // readable with nothing to read: end of stream or error
                }
            }
            if (closed && !s.peerClosed) {
                s.peerClosed = true;
                int err = (events & (EPOLLERR | EPOLLHUP)) ? pendingError(s.fd) : 0;
                if (events & (EPOLLERR | EPOLLHUP)) s.phase = Phase::Dead;
                // Posted at once, even while data is still unread: the receiver drains it.
                if (s.closeArmed && s.wants(FD_CLOSE)) {
                    post(s, FD_CLOSE, WSAErrorFromErrno(err));
                    s.closeArmed = false;
                }
            } else if (events & (EPOLLERR | EPOLLHUP)) {
                s.phase = Phase::Dead;
            }
            break;
        }
        case Phase::Idle:
        case Phase::Dead:
            break;
    }
    updateInterest(s);
}

// The notification rules after a recv that returned `result` of the `asked` bytes.
// askKernel: the recv went straight to the kernel, which alone knows what is left.
void receivedLocked(Socket& s, long result, long asked, bool askKernel) {
    if (s.phase != Phase::Connected && s.phase != Phase::Dead) return;
    s.readArmed = true;
    if (result == 0 && asked > 0 && !s.peerClosed && !s.ahead.held()) {
        // The end of the stream, seen before its readiness was: the close is told now, as
        // it would already be queued had the readiness come first.
        s.peerClosed = true;
        if (s.closeArmed && s.wants(FD_CLOSE)) {
            post(s, FD_CLOSE, 0);
            s.closeArmed = false;
        }
    }
    if (!s.wants(FD_READ)) {
        updateInterest(s);
        return;
    }
    // Data read ahead is certain. Without any, a read ahead that stopped short emptied the
    // kernel's queue: the readiness re-armed here tells when more comes. Once the peer has
    // closed nothing more comes and what the kernel holds decides.
    bool more = s.ahead.held() > 0;
    if (!more && (askKernel || s.peerClosed)) more = bytesAvailable(s) > 0;
    if (more) {
        post(s, FD_READ, 0);
        s.readArmed = false;
    }
    updateInterest(s, more);
}

}  // namespace

void Track(int fd, bool nonBlocking) {
    auto& t = table();
    std::lock_guard g(t.lock);
    forgetLocked(t, fd);  // a stale record of a descriptor number closed behind our back
    find(t, fd).nonBlocking = nonBlocking;
}

void Forget(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    forgetLocked(t, fd);
}

int Register(int fd, HWND hwnd, UINT message, long events) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& s = find(t, fd);
    std::shared_ptr<user::ThreadQueue> queue;
    if (hwnd && events) {
        auto w = user::LookupWindow(hwnd);
        if (!w) return WSAEINVAL;
        queue = w->queue;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return WSAErrorFromErrno(errno);
    s.nonBlocking = true;
    if (queue != s.queue) unregister(s);
    if (!queue) {
        unregister(s);
        return 0;
    }
    s.queue = std::move(queue);
    s.hwnd = hwnd;
    s.message = message;
    s.mask = events;
    // Conditions that already hold are posted now; a close is told only once.
    s.readArmed = true;
    s.acceptArmed = true;
    s.writeArmed = s.phase == Phase::Connected;
    if (s.phase == Phase::Connected && s.peerClosed) {
        if (s.wants(FD_READ) && bytesAvailable(s) > 0) {
            post(s, FD_READ, 0);
            s.readArmed = false;
        }
        if (s.closeArmed && s.wants(FD_CLOSE)) {
            post(s, FD_CLOSE, 0);
            s.closeArmed = false;
        }
    }
    evaluate(s, s.phase == Phase::Idle ? 0 : readinessNow(s));
    return 0;
}

bool IsRegistered(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    auto it = t.byFd.find(fd);
    return it != t.byFd.end() && it->second.registered();
}

void SetNonBlocking(int fd, bool on) {
    auto& t = table();
    std::lock_guard g(t.lock);
    find(t, fd).nonBlocking = on;
}

bool IsNonBlocking(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    return find(t, fd).nonBlocking;
}

int AfterConnect(int fd, int err) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& s = find(t, fd);
    switch (err) {
        case 0:
            s.phase = Phase::Connected;
            s.everConnected = true;
            if (s.registered()) {
                s.phase = Phase::Connecting;
                connectFinished(s, 0);
                updateInterest(s);
            }
            return 0;
        case EINPROGRESS:
        case EAGAIN:
            s.phase = Phase::Connecting;
            updateInterest(s);
            return WSAEWOULDBLOCK;
        case ECONNREFUSED:
        case ETIMEDOUT:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ECONNRESET:
            // The attempt itself failed. A socket with notifications learns that through
            // FD_CONNECT, as when the answer comes later.
            if (s.registered()) {
                s.phase = Phase::Connecting;
                connectFinished(s, err);
                updateInterest(s);
                return WSAEWOULDBLOCK;
            }
            return WSAErrorFromErrno(err);
        default:
            return WSAErrorFromErrno(err);
    }
}

void AfterListen(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& s = find(t, fd);
    s.phase = Phase::Listening;
    s.acceptArmed = true;
    evaluate(s, readinessNow(s));
}

void AfterRecv(int fd, long result, long asked) {
    auto& t = table();
    std::lock_guard g(t.lock);
    receivedLocked(find(t, fd), result, asked, true);
}

bool ReceiveBuffered(int fd, char* buffer, int length, int flags, long* result, int* error) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& s = find(t, fd);
    const bool peek = flags == MSG_PEEK;
    if (!s.stream || (flags != 0 && !peek) || length <= 0) return false;
    const size_t asked = static_cast<size_t>(length);
    long n;
    if (s.ahead.held()) {
        n = static_cast<long>(s.ahead.take(buffer, asked, peek));
    } else {
        // Only a non-blocking socket reads ahead: the kernel call is made under the table's
        // lock, so it must never wait.
        if (!s.nonBlocking || peek) return false;
        if (!s.ahead.data) s.ahead.data = std::make_unique_for_overwrite<char[]>(ReadAhead::kSize);
        iovec parts[2] = {{buffer, asked}, {s.ahead.data.get(), ReadAhead::kSize}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT);
        if (got < 0) {
            *error = errno;
            n = -1;
        } else {
            n = static_cast<long>(std::min(static_cast<size_t>(got), asked));
            s.ahead.begin = 0;
            s.ahead.end = static_cast<size_t>(got) - static_cast<size_t>(n);
        }
    }
    receivedLocked(s, n, length, false);
    *result = n;
    return true;
}

size_t ReadAheadBytes(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    return find(t, fd).ahead.held();
}

void AfterSend(int fd, long result, long asked, int err) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& s = find(t, fd);
    if (s.phase != Phase::Connected) return;
    // Whatever could not go now gets an FD_WRITE once there is room again.
    if ((result < 0 && err == EAGAIN) || (result >= 0 && result < asked)) {
        s.writeArmed = true;
        updateInterest(s);
    }
}

void AfterAccept(int listener, int accepted) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& l = find(t, listener);
    l.acceptArmed = true;
    if (accepted >= 0) {
        Socket& s = find(t, accepted);
        s.phase = Phase::Connected;
        s.everConnected = true;
        s.nonBlocking = l.nonBlocking;
        if (l.registered()) {
            // The accepted socket carries on with its listener's registration.
            s.hwnd = l.hwnd;
            s.message = l.message;
            s.mask = l.mask;
            s.queue = l.queue;
            s.writeArmed = true;
            evaluate(s, readinessNow(s));
        }
    }
    evaluate(l, readinessNow(l));
}

void AfterShutdown(int fd, int how) {
    auto& t = table();
    std::lock_guard g(t.lock);
    if (how == SD_SEND || how == SD_BOTH) find(t, fd).sendShutDown = true;
}

bool SendShutDown(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    return find(t, fd).sendShutDown;
}

bool WasConnected(int fd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Socket& s = find(t, fd);
    return s.everConnected;
}

void OnReadiness(std::uint64_t key, std::uint32_t events) {
    auto& t = table();
    std::lock_guard g(t.lock);
    auto it = t.byKey.find(key);
    if (it == t.byKey.end()) return;
    evaluate(t.byFd[it->second], events);
}

void OnWindowDestroyed(HWND hwnd) {
    auto& t = table();
    std::lock_guard g(t.lock);
    for (auto& [fd, s] : t.byFd)
        if (s.hwnd == hwnd) unregister(s);
}

}  // namespace platform::winsock

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
    int fd = s > 0x7FFFFFFF ? -1 : static_cast<int>(s);
    int check;
    socklen_t len = sizeof check;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &check, &len) != 0) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    int err = platform::winsock::Register(fd, hwnd, message, events);
    if (err) {
        WSASetLastError(err);
        return SOCKET_ERROR;
    }
    return 0;
}
