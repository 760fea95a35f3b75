// The socket calls, with Winsock's results and error codes.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/src/winsock/socket_state.h"
#include "platform/winsock.h"

namespace state = platform::winsock;

namespace {

// Puts Winsock's calling conventions on top of POSIX descriptors: a SOCKET is the descriptor
// number widened, failures return SOCKET_ERROR or INVALID_SOCKET, and the reason is left in
// WSASetLastError. A typical call checks its arguments, converts the handle, makes the system
// call, and then reports the outcome to the socket state, which decides what notifications follow.
// That report may disturb errno, so calls that still need the value save it first. The startup
// count is the only state kept here, and the socket calls do not consult it.
std::atomic<int> startups{0};

// Values above INT_MAX, INVALID_SOCKET among them, become -1 instead of being cut down to some
// other descriptor's number. Callers may pass the -1 on, since the kernel answers EBADF and fail()
// turns that into WSAENOTSOCK.
int toFd(SOCKET s) {
    return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s);
}

// A handle that is not an open descriptor is "not a socket" to Winsock.
int fail(int err) {
    WSASetLastError(err == EBADF ? WSAENOTSOCK : WSAErrorFromErrno(err));
    return SOCKET_ERROR;
}

// Takes a code that is already Winsock's; errno values go through fail() so that they are
// translated.
int failWith(int wsaError) {
    WSASetLastError(wsaError);
    return SOCKET_ERROR;
}

bool badLength(int len) {
    return len < 0;
}

}  // namespace

// Returns the error code itself and does not set the last error. Version 1.0 is refused and leaves
// the count alone; 1.1 is echoed back, and 3.0 is answered with 2.2. The major version is in the
// low byte. A null data pointer still counts as a startup.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
    BYTE major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    if (data) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : versionRequested;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "Winsock 2.2 on POSIX sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    ++startups;
    return 0;
}

int WSACleanup() {
    int n = startups.load();
    // A failed exchange reloads n, so concurrent cleanups each take one startup and the count
    // cannot drop below zero.
    while (n > 0 && !startups.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? 0 : failWith(WSANOTINITIALISED);
}

int closesocket(SOCKET s) {
    int fd = toFd(s);
    if (fd < 0) return failWith(WSAENOTSOCK);
    // Must come before close(): once closed, the number can be handed to a new socket on another
    // thread, and forgetting it then would wipe that socket's state.
    state::Forget(fd);
    // On Linux the descriptor is released even when close() is interrupted, so EINTR counts as
    // success; a retry could close someone else's descriptor.
    if (close(fd) != 0 && errno != EINTR) return fail(errno);
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, ULONG* argp) {
    int fd = toFd(s);
    if (fd < 0) return failWith(WSAENOTSOCK);
    if (!argp) return failWith(WSAEFAULT);
    if (cmd == static_cast<long>(FIONBIO)) {
        bool on = *argp != 0;
        // Notifications need a non-blocking socket.
        if (!on && state::IsRegistered(fd)) return failWith(WSAEINVAL);
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) return fail(errno);
        if (fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0)
            return fail(errno);
        state::SetNonBlocking(fd, on);
        return 0;
    }
    if (cmd == static_cast<long>(FIONREAD)) {
        int n = 0;
        if (ioctl(fd, FIONREAD, &n) != 0) return fail(errno);
        *argp = static_cast<ULONG>(static_cast<size_t>(n) + state::ReadAheadBytes(fd));
        return 0;
    }
    return failWith(WSAEINVAL);
}

namespace ws {

SOCKET socket(int af, int type, int protocol) {
    int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail(errno);
        return INVALID_SOCKET;
    }
    // Linux lets the type argument carry SOCK_NONBLOCK, so the starting mode is taken from there.
    state::Track(fd, (type & SOCK_NONBLOCK) != 0);
    return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    if (!name || badLength(namelen)) return failWith(WSAEFAULT);
    if (::bind(toFd(s), name, static_cast<socklen_t>(namelen)) != 0) return fail(errno);
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (::listen(toFd(s), backlog) != 0) return fail(errno);
    state::AfterListen(toFd(s));
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    int fd = toFd(s);
    socklen_t len = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
    if (addrlen && badLength(*addrlen)) {
        failWith(WSAEFAULT);
        return INVALID_SOCKET;
    }
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is
    // requested explicitly here.
    int flags = SOCK_CLOEXEC | (state::IsNonBlocking(fd) ? SOCK_NONBLOCK : 0);
    int got = ::accept4(fd, addrlen ? addr : nullptr, addrlen ? &len : nullptr, flags);
    int err = errno;
    // The new socket is tracked before AfterAccept sees it, so the rules find it already known.
    if (got >= 0) state::Track(got, (flags & SOCK_NONBLOCK) != 0);
    state::AfterAccept(fd, got);
    if (got < 0) {
        fail(err);
        return INVALID_SOCKET;
    }
    if (addrlen) *addrlen = static_cast<int>(len);
    return static_cast<SOCKET>(got);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (!name || badLength(namelen)) return failWith(WSAEFAULT);
    int fd = toFd(s);
    int rc = ::connect(fd, name, static_cast<socklen_t>(namelen));
    // A bad descriptor is reported straight away and never reaches the connection rules.
    if (rc != 0 && errno == EBADF) return fail(errno);
    // The rules choose the reported code, already in Winsock's numbering, hence failWith below.
    int err = state::AfterConnect(fd, rc == 0 ? 0 : errno);
    return err ? failWith(err) : 0;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (badLength(len) || (!buf && len)) return failWith(WSAEFAULT);
    int fd = toFd(s);
    long got = 0;
    int err = 0;
    // Every recv re-enables FD_READ, a failed one too.
    if (state::ReceiveBuffered(fd, buf, len, flags, &got, &err)) {
        if (got < 0) return fail(err);
        return static_cast<int>(got);
    }
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), flags);
    err = errno;
    state::AfterRecv(fd, n, len);
    if (n < 0) return fail(err);
    return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (badLength(len) || (!buf && len)) return failWith(WSAEFAULT);
    int fd = toFd(s);
    // A peer that has gone must give an error, never a signal that ends the process.
    ssize_t n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    int err = errno;
    // Passing both the count taken and the count asked lets the rules see a partial send. errno is
    // meaningless after a success, so 0 goes in its place.
    state::AfterSend(fd, n, len, n < 0 ? err : 0);
    if (n < 0) {
        // EPIPE covers several Winsock cases: this side shut down sending, the socket was never
        // connected, or the connection was lost. The first two are told apart from recorded state;
        // the last takes the ordinary translation.
        if (err == EPIPE && state::SendShutDown(fd)) return failWith(WSAESHUTDOWN);
        if (err == EPIPE && !state::WasConnected(fd)) return failWith(WSAENOTCONN);
        return fail(err);
    }
    return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
    if (how < SD_RECEIVE || how > SD_BOTH) return failWith(WSAEINVAL);
    if (::shutdown(toFd(s), how) != 0) return fail(errno);
    state::AfterShutdown(toFd(s), how);
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (!optval || badLength(optlen)) return failWith(WSAEFAULT);
    // Only the 4-byte form is converted: {1, 30} as two shorts becomes the host's linger with
    // l_onoff 1 and l_linger 30. A record of another size goes on to the checks below.
    if (level == SOL_SOCKET && optname == SO_LINGER &&
        optlen == static_cast<int>(2 * sizeof(unsigned short))) {
        // Winsock's linger record holds two 16-bit fields.
        unsigned short w[2];
        std::memcpy(w, optval, sizeof w);
        linger l{w[0], w[1]};
        if (::setsockopt(toFd(s), level, optname, &l, sizeof l) != 0) return fail(errno);
        return 0;
    }
    // Linux refuses socket-level options shorter than an int, so the byte is widened; going
    // through unsigned char keeps 0xFF as 255, not -1.
    if (optlen == 1 && level == SOL_SOCKET) {
        // Winsock takes one-byte booleans as well.
        int v = static_cast<unsigned char>(*optval);
        if (::setsockopt(toFd(s), level, optname, &v, sizeof v) != 0) return fail(errno);
        return 0;
    }
    if (::setsockopt(toFd(s), level, optname, optval, static_cast<socklen_t>(optlen)) != 0)
        return fail(errno);
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (!optval || !optlen || badLength(*optlen)) return failWith(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*optlen);
    if (level == SOL_SOCKET && optname == SO_ERROR) {
        int err = 0;
        socklen_t el = sizeof err;
        // Checked before the system call because reading SO_ERROR clears it; a short buffer must
        // not cost the caller the pending error.
        if (*optlen < static_cast<int>(sizeof(int))) return failWith(WSAEFAULT);
        if (::getsockopt(toFd(s), level, optname, &err, &el) != 0) return fail(errno);
        int wsa = WSAErrorFromErrno(err);  // the code as Winsock numbers it
        std::memcpy(optval, &wsa, sizeof wsa);
        *optlen = sizeof wsa;
        return 0;
    }
    if (::getsockopt(toFd(s), level, optname, optval, &len) != 0) return fail(errno);
    *optlen = static_cast<int>(len);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    if (!name || !namelen || badLength(*namelen)) return failWith(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (::getsockname(toFd(s), name, &len) != 0) return fail(errno);
    // The kernel cuts the address to fit but reports its full length. A 16-byte IPv4 address read
    // into 8 bytes gives len 16, so the call fails and *namelen keeps its old value.
    if (len > static_cast<socklen_t>(*namelen)) return failWith(WSAEFAULT);
    *namelen = static_cast<int>(len);
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    if (!name || !namelen || badLength(*namelen)) return failWith(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (::getpeername(toFd(s), name, &len) != 0) return fail(errno);
    // Same truncation test as in getsockname: name may be partly written by the time this fails.
    if (len > static_cast<socklen_t>(*namelen)) return failWith(WSAEFAULT);
    *namelen = static_cast<int>(len);
    return 0;
}

}  // namespace ws
