// Addresses of FTP data connections: the server's answer to PASV and EPSV, the PORT and EPRT
// arguments, the choice of where a passive connection goes, the active-mode port range and the
// peer check of an accepted connection.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/winsock.h"

// What a 227 or 229 reply offers. protocol is 0 when the reply does not say (PASV, or an EPSV
// reply with an empty protocol field), else the EPSV net protocol (1 IPv4, 2 IPv6).
struct PassiveOffer {
    std::string host;  // empty: the control connection's server (EPSV "|||port|")
    USHORT port = 0;
    int protocol = 0;
};

// Reads a 227 (epsv false) or 229 (epsv true) reply, code included: the address is taken from
// the first of its lines that holds a usable one, so a multi-line reply may carry it on any
// line. False when no line can be used: no host part, a field that is not a number of its
// range (0..255 for an address byte), or a port outside 1..65535.
bool ParsePassiveReply(std::string_view reply, bool epsv, PassiveOffer* offer);

// Where a passive data connection goes. With strictHost, and for an offer without a host, the
// control connection's server (its peer address) on the offered port; otherwise the offered
// address, which must be a numeric address (a reply names no host by name). False when the
// target cannot be formed.
bool PassiveTarget(const PassiveOffer& offer, bool strictHost, const sockaddr_storage& controlPeer,
                   sockaddr_storage* target);

// "PORT h1,h2,h3,h4,p1,p2" for an IPv4 address; "EPRT |1|a.b.c.d|port|" or
// "EPRT |2|ipv6|port|" otherwise. EPRT is used for an IPv6 address whatever useEprt says,
// since PORT cannot carry one. Empty for another family.
std::string ActiveCommand(const sockaddr_storage& local, bool useEprt);

// For an IPv4 local address, a valid dotted BindIP takes the address's place (the port stays).
void ApplyBindIP(sockaddr_storage* local, const char* bindIp);

// Port and length of an IPv4 or IPv6 socket address (0 for another family).
USHORT AddressPort(const sockaddr_storage& address);
void SetAddressPort(sockaddr_storage* address, USHORT port);
int AddressLength(const sockaddr_storage& address);

// Whether two socket addresses name the same host (ports ignored); an IPv4-mapped IPv6 address
// equals its IPv4 address.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);

// The active-mode port: with both bounds non-zero, each port of minPort..maxPort is offered
// to tryPort once, starting at *cursor (moved into the range first), and the cursor moves on
// past the port taken, so that the next transfer starts after it; otherwise only port 0 (the
// system's choice). The cursor is read and moved under the process lock; tryPort runs outside
// it. Returns the port tryPort took (0 for the system's choice), or -1 when none.
int ChooseActivePort(LONG* cursor, LONG minPort, LONG maxPort,
                     const std::function<bool(USHORT port)>& tryPort);

// Accepts the pending connections of a listening socket until one comes from expectedPeer's
// host, which is returned; connections from anywhere else are closed (counted in *refused when
// given). INVALID_SOCKET with the Winsock error set when no connection of the peer is waiting.
SOCKET AcceptFromPeer(SOCKET listener, const sockaddr_storage& expectedPeer, int* refused);
