// Winsock under its usual names, on the system's sockets.
//
// Where a Winsock function has the name of a POSIX one (socket, connect, recv, send, ...), this
// layer's version lives in namespace `ws` and is called as ws::connect and so on: those carry
// Winsock's behaviour (WSAE* codes through WSAGetLastError, never SIGPIPE, non-blocking connect
// answering WSAEWOULDBLOCK, notification re-enabling). Names without a POSIX twin (WSAStartup,
// WSAAsyncSelect, closesocket, ioctlsocket, ...) are global, as are the address structures and
// the byte-order helpers (htons and friends), which are the system's own: they behave alike.
//
// Socket option levels, option names and ioctl commands are the system's numbers (SOL_SOCKET,
// SO_SNDBUF, IPPROTO_TCP, TCP_NODELAY, FIONBIO, FIONREAD): callers use the names. SO_REUSEADDR
// keeps its Linux meaning (an address in TIME_WAIT may be bound again; a port somebody listens
// on stays refused), which is the safe one.
//
// WSAAsyncSelect follows Winsock's rules: FD_READ is posted when data is present and again only
// after a recv (failed ones too); FD_WRITE after the connection is made or accepted and then
// only after a send that could not take everything; FD_ACCEPT again after an accept;
// FD_CONNECT once with the connect error; FD_CLOSE once, when the peer closes or resets, even
// with data still unread. A registration replaces the previous mask and posts at once for
// conditions that already hold; an accepted socket inherits its listener's registration. The
// readiness is noticed by the window's thread when it waits, and when it peeks with nothing
// that peek would take already queued (and at least every few peeks regardless), and posted in
// arrival order with lParam MAKELONG(event, error) and wParam the socket.
//
// A recv on a non-blocking stream socket reads ahead: it takes up to a buffer's worth beyond
// what it was asked for from the kernel, and later recvs are served from that first. What is
// held counts as data still waiting for every call (FIONREAD, FD_READ, a new registration),
// and the layer knows from it whether a recv left data: an FD_READ it posts finds data unless
// the socket was read in between.
//
// Names are resolved through a replaceable resolver (ws::SetResolver), so that tests decide
// what a name means; by default literals, "localhost" and the machine's own name are answered
// without any lookup and everything else goes to the system's resolver.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// WSAAsyncSelect events.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;  // never posted by this layer
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) {
    return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(event, error)));
}
constexpr WORD WSAGETSELECTEVENT(LPARAM lParam) {
    return LOWORD(static_cast<DWORD_PTR>(lParam));
}
constexpr WORD WSAGETSELECTERROR(LPARAM lParam) {
    return HIWORD(static_cast<DWORD_PTR>(lParam));
}

// Winsock error codes.
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEPROCLIM = 10067;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAEDISCON = 10101;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

// Always succeeds for versions from 1.1 to 2.2 and counts the calls; WSACleanup undoes one.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
// The calling thread's last error, the same slot as GetLastError. It may also hold codes of
// the caller's own.
int WSAGetLastError();
void WSASetLastError(int error);
// Sets the socket non-blocking and sends its notifications to hwnd as `message`; a mask of 0
// (or a null window) ends the registration.
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);
int closesocket(SOCKET s);
// FIONBIO (refused with WSAEINVAL while notifications are registered) and FIONREAD (what the
// kernel holds and what was read ahead).
int ioctlsocket(SOCKET s, long cmd, ULONG* argp);

// The Winsock code for a system errno (0 for 0).
int WSAErrorFromErrno(int err);

namespace ws {

// So that every socket call can be spelt ws::... alike.
using ::closesocket;
using ::ioctlsocket;
using ::WSAAsyncSelect;
using ::WSAGetLastError;
using ::WSASetLastError;

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int recv(SOCKET s, char* buf, int len, int flags);
int send(SOCKET s, const char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
// Also takes Winsock's forms of SO_LINGER (two 16-bit fields) and of one-byte booleans.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// SO_ERROR reads back as a Winsock code.
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);

int gethostname(char* name, int namelen);
// The first IPv4 addresses of a name, in storage of the calling thread that the next call on
// that thread reuses. Null with WSAHOST_NOT_FOUND (or another resolver code) set.
hostent* gethostbyname(const char* name);
// Returns 0 or a Winsock code (also set as the last error). The list is this layer's own:
// free it with ws::freeaddrinfo.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* ai);

// Dotted IPv4 text as Windows reads it: one to four parts in decimal, octal (leading 0) or
// hex (leading 0x); the last part fills the remaining bytes. Network order, or INADDR_NONE.
ULONG inet_addr(const char* cp);
// Dotted text in storage of the calling thread.
char* inet_ntoa(in_addr in);

// One answer of the resolver.
struct ResolvedAddress {
    int family = AF_INET;       // AF_INET or AF_INET6
    unsigned char bytes[16]{};  // network order; 4 used for AF_INET
};

// Fills `out` with the addresses of `name` for `family` (AF_INET, AF_INET6 or AF_UNSPEC),
// the preferred first; returns 0 or a Winsock code such as WSAHOST_NOT_FOUND.
using Resolver =
    std::function<int(const std::string& name, int family, std::vector<ResolvedAddress>& out)>;

// Replaces the process's resolver and returns the one before; an empty function restores
// the default. Safe to call while other threads resolve.
Resolver SetResolver(Resolver resolver);
// The default: literals, "localhost" and the own host name without any lookup, the rest
// through the system.
int DefaultResolve(const std::string& name, int family, std::vector<ResolvedAddress>& out);
// What the current resolver answers.
int Resolve(const std::string& name, int family, std::vector<ResolvedAddress>& out);

}  // namespace ws
