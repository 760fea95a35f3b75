// Names and addresses: the replaceable resolver and the calls built on it.
#include <ifaddrs.h>
#include <net/if.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/winsock.h"

namespace {

// Holds the replacement resolver; an empty one means DefaultResolve answers. The lock covers only
// reading and swapping the slot, not the lookup itself.
struct ResolverSlot {
    std::mutex lock;
    ws::Resolver resolver;
};

// Allocated once and never deleted, so lookups still work while other statics are being destroyed
// at exit.
ResolverSlot& slot() {
    static ResolverSlot* s = new ResolverSlot;
    return *s;
}

// One part of a dotted address: decimal, octal after a leading 0, hex after 0x.
bool parsePart(const char*& p, unsigned long long& out) {
    // Leaves p on the first character that is not part of the number. A leading 0 is not skipped,
    // so a plain "0" still has a digit to read.
    int base = 10;
    if (*p == '0') {
        base = 8;
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;
        }
    }
    // At least one digit is required: "0x" alone and the empty part in "1..2" both fail.
    int first = static_cast<unsigned char>(*p);
    if (base == 16 ? !std::isxdigit(first) : !std::isdigit(first)) return false;
    unsigned long long v = 0;
    for (;; ++p) {
        int c = static_cast<unsigned char>(*p), d;
        if (std::isdigit(c))
            d = c - '0';
        else if (base == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            break;
        // An 8 or 9 in an octal part is an error, not the end of the number: "010" gives 8, "08"
        // fails.
        if (d >= base) return false;
        v = v * base + d;
        // Tested after each digit, so v is at most 32 bits wide before the next multiplication and
        // can't overflow.
        if (v > 0xFFFFFFFFull) return false;
    }
    out = v;
    return true;
}

// The classic forms a, a.b, a.b.c and a.b.c.d; the text may end in white space.
bool parseIPv4(const char* cp, std::uint32_t& hostOrder) {
    if (!cp) return false;
    unsigned long long parts[4];
    int n = 0;
    const char* p = cp;
    for (;;) {
        // The count is tested before parts[n] is written, so a fifth part is refused without
        // touching the array. A trailing dot fails as well, since an empty part follows it.
        if (n == 4 || !parsePart(p, parts[n])) return false;
        ++n;
        if (*p == '.') {
            ++p;
            continue;
        }
        if (*p == '\0' || std::isspace(static_cast<unsigned char>(*p))) break;
        return false;
    }
    static const unsigned long long lastMax[] = {0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
    for (int i = 0; i < n - 1; ++i)
        if (parts[i] > 0xFF) return false;
    if (parts[n - 1] > lastMax[n - 1]) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < n - 1; ++i) v |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    hostOrder = v | static_cast<std::uint32_t>(parts[n - 1]);
    return true;
}

// Expects network order, since the bytes are copied as they lie in memory; callers holding a
// host-order value apply htonl first.
ws::ResolvedAddress v4(std::uint32_t networkOrder) {
    ws::ResolvedAddress a;
    a.family = AF_INET;
    std::memcpy(a.bytes, &networkOrder, 4);
    return a;
}

ws::ResolvedAddress v6(const in6_addr& in) {
    ws::ResolvedAddress a;
    a.family = AF_INET6;
    std::memcpy(a.bytes, &in, 16);
    return a;
}

// Matches "localhost", "localhost." and "app.localhost" in any case, but not "mylocalhost" or a
// bare ".localhost". The name is taken by value because the final dot is cut off.
bool isLocalhost(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (strcasecmp(name.c_str(), "localhost") == 0) return true;
    const char* suffix = ".localhost";
    size_t n = std::strlen(suffix);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// Accepts the full host name or its part before the first dot: on "build.example.org", "build"
// matches too.
bool isOwnName(const std::string& name) {
    // Zeroed, with the last byte held back from gethostname, so the text is terminated even if it
    // was truncated.
    char own[256] = {};
    if (::gethostname(own, sizeof own - 1) != 0 || !*own) return false;
    if (strcasecmp(name.c_str(), own) == 0) return true;
    const char* dot = std::strchr(own, '.');
    return dot && name.size() == static_cast<size_t>(dot - own) &&
           strncasecmp(name.c_str(), own, name.size()) == 0;
}

// The machine's own addresses, the way Windows answers its own name: interfaces first,
// loopback only when there is nothing else.
void ownAddresses(int family, std::vector<ws::ResolvedAddress>& out) {
    ifaddrs* list = nullptr;
    std::vector<ws::ResolvedAddress> loop;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // getifaddrs may list an interface with no address.
            if (!i->ifa_addr) continue;
            int f = i->ifa_addr->sa_family;
            if (f != AF_INET && f != AF_INET6) continue;
            if (family != AF_UNSPEC && f != family) continue;
            ws::ResolvedAddress a =
                f == AF_INET ? v4(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr)
                             : v6(reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            // A link-local address needs its interface's scope to be usable, and v6 carries over
            // just the 16 address bytes.
            if (f == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(reinterpret_cast<in6_addr*>(a.bytes)))
                continue;
            ((i->ifa_flags & IFF_LOOPBACK) ? loop : out).push_back(a);
        }
        freeifaddrs(list);
    }
    // IPv4 first, as the old single-family calls expect.
    std::stable_partition(out.begin(), out.end(), [](auto& a) { return a.family == AF_INET; });
    if (out.empty()) {
        std::stable_partition(loop.begin(), loop.end(),
                              [](auto& a) { return a.family == AF_INET; });
        out = loop;
    }
}

// EAI_SYSTEM reads errno, so nothing may run between the failed lookup and this call.
int fromEai(int eai) {
    switch (eai) {
        case 0:
            return 0;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_FAIL:
            return WSANO_RECOVERY;
        case EAI_FAMILY:
            return WSAEAFNOSUPPORT;
        case EAI_MEMORY:
            return WSA_NOT_ENOUGH_MEMORY;
        case EAI_SERVICE:
            return WSATYPE_NOT_FOUND;
        case EAI_SOCKTYPE:
            return WSAESOCKTNOSUPPORT;
        case EAI_BADFLAGS:
            return WSAEINVAL;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
        case EAI_SYSTEM:
            return WSAErrorFromErrno(errno);
        default:
            return WSAHOST_NOT_FOUND;
    }
}

}  // namespace

namespace ws {

// Returns the previous resolver so that the caller can put it back later; passing an empty one
// restores DefaultResolve.
Resolver SetResolver(Resolver resolver) {
    std::lock_guard g(slot().lock);
    std::swap(slot().resolver, resolver);
    return resolver;
}

// Tries the cheap local answers first: address literals, localhost names and the machine's own
// name. Other names go to the system resolver.
int DefaultResolve(const std::string& name, int family, std::vector<ResolvedAddress>& out) {
    out.clear();
    if (name.empty()) return WSAHOST_NOT_FOUND;
    std::uint32_t ip4;
    in6_addr ip6;
    if (parseIPv4(name.c_str(), ip4)) {
        // A literal of the wrong family is answered here and not looked up as a name.
        if (family == AF_INET6) return WSANO_DATA;
        out.push_back(v4(htonl(ip4)));
        return 0;
    }
    if (inet_pton(AF_INET6, name.c_str(), &ip6) == 1) {
        if (family == AF_INET) return WSANO_DATA;
        out.push_back(v6(ip6));
        return 0;
    }
    if (isLocalhost(name)) {
        // With AF_UNSPEC, IPv6 loopback comes first here, whereas ownAddresses puts IPv4 first.
        if (family != AF_INET) out.push_back(v6(in6addr_loopback));
        if (family != AF_INET6) out.push_back(v4(htonl(INADDR_LOOPBACK)));
        return 0;
    }
    if (isOwnName(name)) {
        ownAddresses(family, out);
        return out.empty() ? WSANO_DATA : 0;
    }
    addrinfo hints{};
    hints.ai_family = family;
    // Fixing one socket type keeps the system from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The leading :: matters: unqualified, the name would find this namespace's own getaddrinfo,
    // which ends up back here through Resolve.
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) return fromEai(rc);
    for (addrinfo* i = list; i; i = i->ai_next) {
        if (i->ai_family == AF_INET)
            out.push_back(v4(reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr));
        else if (i->ai_family == AF_INET6)
            out.push_back(v6(reinterpret_cast<sockaddr_in6*>(i->ai_addr)->sin6_addr));
    }
    ::freeaddrinfo(list);
    return out.empty() ? WSANO_DATA : 0;
}

int Resolve(const std::string& name, int family, std::vector<ResolvedAddress>& out) {
    Resolver r;
    {
        // Copied under the lock and called outside it, so a slow resolver blocks nobody and one
        // that calls SetResolver or Resolve doesn't deadlock.
        std::lock_guard g(slot().lock);
        r = slot().resolver;
    }
    out.clear();
    int rc = r ? r(name, family, out) : DefaultResolve(name, family, out);
    // Only what was asked for leaves here, whatever a replacement answered.
    std::erase_if(out, [&](const ResolvedAddress& a) {
        return (a.family != AF_INET && a.family != AF_INET6) ||
               (family != AF_UNSPEC && a.family != family);
    });
    // After the filter, a 0 guarantees at least one address of the requested family.
    if (rc == 0 && out.empty()) rc = WSANO_DATA;
    return rc;
}

int gethostname(char* name, int namelen) {
    if (!name || namelen <= 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    size_t n = std::strlen(buf);
    // The name is copied whole or not at all; a five-letter name needs namelen of at least 6.
    if (n + 1 > static_cast<size_t>(namelen)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, buf, n + 1);
    return 0;
}

// The result points into thread-local storage that the next successful call on the same thread
// overwrites; a failed call leaves it alone. The caller must not free it.
hostent* gethostbyname(const char* name) {
    struct Storage {
        hostent entry{};
        std::string name;
        std::vector<in_addr> addresses;
        std::vector<char*> addressList;
        char* aliases[1] = {nullptr};
    };
    thread_local Storage st;
    std::string query;
    if (name) {
        query = name;
    } else {
        char own[256] = {};
        ::gethostname(own, sizeof own - 1);
        query = own;
    }
    std::vector<ResolvedAddress> found;
    int rc = Resolve(query, AF_INET, found);
    if (rc != 0) {
        WSASetLastError(rc);
        return nullptr;
    }
    // Assigned from query, not from name, which may point into st.name if the caller passes back
    // an earlier h_name.
    st.name = query;
    st.addresses.clear();
    for (auto& a : found) {
        in_addr in;
        std::memcpy(&in, a.bytes, 4);
        st.addresses.push_back(in);
    }
    st.addressList.clear();
    // Pointers are taken only once the vector is complete, because growing it could move the
    // elements.
    for (auto& in : st.addresses) st.addressList.push_back(reinterpret_cast<char*>(&in));
    st.addressList.push_back(nullptr);
    st.entry.h_name = st.name.data();
    st.entry.h_aliases = st.aliases;
    st.entry.h_addrtype = AF_INET;
    st.entry.h_length = 4;
    st.entry.h_addr_list = st.addressList.data();
    return &st.entry;
}

namespace {

// One list element with its address, freed as one.
struct Node {
    // Must stay at the top, since freeaddrinfo gets from this pointer back to the whole Node.
    addrinfo info{};
    sockaddr_storage address{};
};

// A null or empty service means port 0; otherwise a decimal number is tried before a service name.
bool parsePort(const char* service, int socktype, std::uint16_t& port) {
    if (!service || !*service) {
        port = 0;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(service, &end, 10);
    // strtoul also accepts leading spaces and signs; the digit test sends " 80" and "-1" to the
    // name lookup instead. "70000" is a number, so it fails at once.
    if (end && !*end && errno == 0 && std::isdigit(static_cast<unsigned char>(*service))) {
        if (v > 65535) return false;
        port = static_cast<std::uint16_t>(v);
        return true;
    }
    // Service names come from the local services file, never from the network.
    servent se{}, *found = nullptr;
    char buf[1024];
    // Any type but SOCK_DGRAM, including 0 for unspecified, is looked up as tcp.
    if (getservbyname_r(service, socktype == SOCK_DGRAM ? "udp" : "tcp", &se, buf, sizeof buf,
                        &found) != 0 ||
        !found)
        return false;
    port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return true;
}

}  // namespace

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    // Each exit sets the last error to the value it returns, so success resets it to 0.
    auto done = [](int rc) {
        WSASetLastError(rc);
        return rc;
    };
    if (!result) return done(WSAEINVAL);
    *result = nullptr;
    addrinfo h{};
    if (hints) h = *hints;
    if (h.ai_family != AF_UNSPEC && h.ai_family != AF_INET && h.ai_family != AF_INET6)
        return done(WSAEAFNOSUPPORT);
    if (!node && !service) return done(WSAHOST_NOT_FOUND);
    std::uint16_t port;
    // Done before the node is resolved, so a bad service costs no lookup.
    if (!parsePort(service, h.ai_socktype, port)) return done(WSATYPE_NOT_FOUND);

    std::vector<ResolvedAddress> found;
    if (!node) {
        // No node: the wildcard for a listener, else loopback.
        bool passive = h.ai_flags & AI_PASSIVE;
        if (h.ai_family != AF_INET) found.push_back(v6(passive ? in6addr_any : in6addr_loopback));
        if (h.ai_family != AF_INET6)
            found.push_back(v4(htonl(passive ? INADDR_ANY : INADDR_LOOPBACK)));
    } else {
        std::uint32_t ip4;
        in6_addr ip6;
        // The parsed values are dropped: this only lets AI_NUMERICHOST refuse a host name before a
        // resolver runs. Literals still pass through Resolve, which applies the family.
        bool numeric = parseIPv4(node, ip4) || inet_pton(AF_INET6, node, &ip6) == 1;
        if ((h.ai_flags & AI_NUMERICHOST) && !numeric) return done(WSAHOST_NOT_FOUND);
        if (int rc = Resolve(node, h.ai_family, found)) return done(rc);
    }

    addrinfo* head = nullptr;
    // Points at the link to fill next, first head and then the last node's ai_next, so the list
    // keeps the order of found.
    addrinfo** tail = &head;
    for (auto& a : found) {
        auto* n = new Node;
        n->info.ai_family = a.family;
        n->info.ai_socktype = h.ai_socktype;
        n->info.ai_protocol = h.ai_protocol;
        if (a.family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&n->address);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(port);
            std::memcpy(&sin->sin_addr, a.bytes, 4);
            n->info.ai_addrlen = sizeof(sockaddr_in);
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&n->address);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(port);
            std::memcpy(&sin6->sin6_addr, a.bytes, 16);
            n->info.ai_addrlen = sizeof(sockaddr_in6);
        }
        n->info.ai_addr = reinterpret_cast<sockaddr*>(&n->address);
        *tail = &n->info;
        tail = &n->info.ai_next;
    }
    if (head && (h.ai_flags & AI_CANONNAME)) {
        std::string canon = node ? node : "localhost";
        // Only the first element carries the name, which is the one asked for. Allocated with
        // new[] to match the delete[] in freeaddrinfo.
        head->ai_canonname = new char[canon.size() + 1];
        std::memcpy(head->ai_canonname, canon.c_str(), canon.size() + 1);
    }
    *result = head;
    return done(0);
}

// Frees a whole list made by getaddrinfo above; null does nothing. The next link is read before
// its node goes.
void freeaddrinfo(addrinfo* ai) {
    while (ai) {
        addrinfo* next = ai->ai_next;
        delete[] ai->ai_canonname;
        delete reinterpret_cast<Node*>(ai);  // info is the first member of its Node
        ai = next;
    }
}

ULONG inet_addr(const char* cp) {
    std::uint32_t v;
    return parseIPv4(cp, v) ? htonl(v) : INADDR_NONE;
}

char* inet_ntoa(in_addr in) {
    // Room for the longest form, 15 characters and the terminator. The next call on the same
    // thread overwrites it.
    thread_local char text[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&in.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

}  // namespace ws
