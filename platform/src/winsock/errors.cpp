// The thread's last Winsock error and the errno table behind it.
#include <cerrno>

#include "platform/kernel.h"
#include "platform/winsock.h"

// One slot with the kernel's last error, as on Windows: a code set either way reads back both.
int WSAGetLastError() {
    // The slot is shared, so read the code right after the failing call: SetWindowLongPtrA, for
    // one, resets it to 0 even when it succeeds.
    return static_cast<int>(GetLastError());
}
void WSASetLastError(int error) {
    SetLastError(static_cast<DWORD>(error));
}

// Only translates; storing the result is left to the caller. Several errno values share one code,
// so the mapping can't be reversed.
int WSAErrorFromErrno(int err) {
    switch (err) {
        // Lets callers convert without testing first: a close with no pending error reaches
        // FD_CLOSE as 0.
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        // The process limit and the system-wide limit on open descriptors look the same to the
        // caller.
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // A non-blocking connect under way counts as "would block", which matches what
        // AfterConnect returns for EINPROGRESS. A separate EWOULDBLOCK label would be a duplicate
        // case and not compile.
        case EAGAIN:
        case EINPROGRESS:
            return WSAEWOULDBLOCK;  // EWOULDBLOCK is EAGAIN here
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;  // ENOTSUP is the same number
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;  // the peer has gone; after our own shutdown see send
        // Lack of buffers and lack of memory are reported alike.
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETOOMANYREFS:
            return WSAETOOMANYREFS;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case ELOOP:
            return WSAELOOP;
        case ENAMETOOLONG:
            return WSAENAMETOOLONG;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        case ENOTEMPTY:
            return WSAENOTEMPTY;
        case EUSERS:
            return WSAEUSERS;
        case EDQUOT:
            return WSAEDQUOT;
        case ESTALE:
            return WSAESTALE;
        case EREMOTE:
            return WSAEREMOTE;
        // Keeps the result nonzero for unlisted values, which matters because Register returns it
        // directly and its caller takes 0 as success.
        default:
            return WSAEINVAL;  // nothing closer exists; never reported as success
    }
}
