#include "ftp/DataAddress.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "component/Module.h"
#include "component/TextHelpers.h"

namespace {

// A decimal field with optional blanks around it, at most `limit`; -1 when it is anything else.
long NumberField(std::string_view field, long limit) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    // Five digits are enough for 65535 and keep value far from overflow. Leading zeros count
    // towards them: "00021" is 21, but "000021" is rejected.
    if (field.empty() || field.size() > 5) return -1;
    long value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= limit ? value : -1;
}

// At most maxCount fields of text cut at delimiter; the rest after the last one is not read.
std::vector<std::string_view> Fields(std::string_view text, char delimiter, size_t maxCount) {
    // Empty fields are kept, and a closing delimiter yields one more empty field: "a|" gives "a"
    // and "".
    std::vector<std::string_view> fields;
    while (fields.size() < maxCount) {
        const size_t end = text.find(delimiter);
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

// A reply line's text: what follows the reply code and its separator, or the whole line when
// it does not start with a code (the inner lines of a multi-line reply may be free text).
std::string_view LineText(std::string_view line) {
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2])) &&
                       (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (coded) line.remove_prefix(std::min<size_t>(4, line.size()));
    return line;
}

// The part of a line's text that holds the address: inside the parentheses, else from the
// first digit on while digits and commas follow. Empty when there is none.
std::string_view AddressPart(std::string_view text) {
    if (const size_t open = text.find('('); open != std::string_view::npos) {
        const std::string_view inside = text.substr(open + 1);
        return inside.substr(0, inside.find(')'));
    }
    const size_t first = text.find_first_of("0123456789");
    if (first == std::string_view::npos) return {};
    const std::string_view rest = text.substr(first);
    return rest.substr(0, rest.find_first_not_of("0123456789,"));
}

bool ParsePasv(std::string_view part, PassiveOffer* offer) {
    const auto fields = Fields(part, ',', 10);
    // Fields after the sixth are ignored, not treated as an error.
    if (fields.size() < 6) return false;
    long bytes[6];
    for (int i = 0; i < 6; ++i)
        if ((bytes[i] = NumberField(fields[i], 255)) < 0) return false;
    // The port comes as high and low byte: 4,1 is 4 * 256 + 1 = 1025.
    const long port = bytes[4] * 256 + bytes[5];
    if (port == 0) return false;
    // The host is rebuilt from the parsed numbers, so blanks and leading zeros are gone before
    // inet_pton reads it.
    offer->host = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                  std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    offer->port = static_cast<USHORT>(port);
    offer->protocol = 0;
    return true;
}

bool ParseEpsv(std::string_view part, PassiveOffer* offer) {
    // The delimiter is a printable character that cannot be part of a field.
    if (part.empty() || part[0] < 33 || part[0] > 126 || (part[0] >= '0' && part[0] <= '9'))
        return false;
    // After the first delimiter "|||6446|" gives "", "", "6446" and "". The count of four
    // therefore makes the closing delimiter mandatory.
    const auto fields = Fields(part.substr(1), part[0], 10);
    if (fields.size() < 4) return false;
    int protocol = 0;
    if (!fields[0].empty()) {
        // NumberField gives -1 for a malformed field or a value above 2, so the test below rejects
        // those together with 0.
        protocol = static_cast<int>(NumberField(fields[0], 2));
        if (protocol < 1) return false;
    }
    const long port = NumberField(fields[2], 65535);
    if (port < 1) return false;
    offer->host.assign(fields[1]);
    offer->port = static_cast<USHORT>(port);
    offer->protocol = protocol;
    return true;
}

}  // namespace

bool ParsePassiveReply(std::string_view reply, bool epsv, PassiveOffer* offer) {
    // Some servers put a line of their own before the one with the address ("227-listen
    // socket created"); the first line that holds a usable address counts.
    while (!reply.empty()) {
        const size_t end = reply.find_first_of("\r\n");
        const std::string_view part = AddressPart(LineText(reply.substr(0, end)));
        PassiveOffer parsed;
        if (!part.empty() && (epsv ? ParseEpsv(part, &parsed) : ParsePasv(part, &parsed))) {
            *offer = std::move(parsed);
            return true;
        }
        if (end == std::string_view::npos) break;
        reply.remove_prefix(end + 1);
    }
    return false;
}

USHORT AddressPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

void SetAddressPort(sockaddr_storage* address, USHORT port) {
    if (address->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
    else if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
}

int AddressLength(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return sizeof(sockaddr_in);
    if (address.ss_family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

bool PassiveTarget(const PassiveOffer& offer, bool strictHost, const sockaddr_storage& controlPeer,
                   sockaddr_storage* target) {
    if (offer.port == 0) return false;
    sockaddr_storage result{};
    if (strictHost || offer.host.empty()) {
        if (AddressLength(controlPeer) == 0) return false;
        // Copying the whole peer address also keeps an IPv6 scope id, which a link-local address
        // needs.
        result = controlPeer;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&result);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&result);
        // Protocol 0 tries IPv4 and then IPv6, while 1 or 2 allows just the one family, so an
        // offer whose protocol and address disagree is refused.
        if (offer.protocol != 2 && inet_pton(AF_INET, offer.host.c_str(), &v4->sin_addr) == 1)
            v4->sin_family = AF_INET;
        else if (offer.protocol != 1 &&
                 inet_pton(AF_INET6, offer.host.c_str(), &v6->sin6_addr) == 1)
            v6->sin6_family = AF_INET6;
        else
            return false;
    }
    // The port is set last: a copied peer address still holds the control port, and SetAddressPort
    // needs the family to be filled in.
    SetAddressPort(&result, offer.port);
    *target = result;
    return true;
}

std::string ActiveCommand(const sockaddr_storage& local, bool useEprt) {
    const USHORT port = AddressPort(local);
    if (local.ss_family == AF_INET6) {
        WORD groups[8];
        std::memcpy(groups, &reinterpret_cast<const sockaddr_in6&>(local).sin6_addr, 16);
        char text[48];
        FormatIPv6(groups, text);
        return std::string("EPRT |2|") + text + "|" + std::to_string(port) + "|";
    }
    if (local.ss_family != AF_INET) return {};
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(local).sin_addr, dotted,
              sizeof(dotted));
    if (useEprt) return std::string("EPRT |1|") + dotted + "|" + std::to_string(port) + "|";
    std::string command = std::string("PORT ") + dotted;
    for (char& c : command)
        if (c == '.') c = ',';
    return command + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

void ApplyBindIP(sockaddr_storage* local, const char* bindIp) {
    if (local->ss_family != AF_INET || !bindIp || !*bindIp) return;
    const ULONG address = ws::inet_addr(bindIp);
    if (address == INADDR_NONE) return;
    reinterpret_cast<sockaddr_in*>(local)->sin_addr.s_addr = address;
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    // Both as 16 bytes of IPv6, IPv4 in its mapped form.
    const auto asV6 = [](const sockaddr_storage& s, unsigned char out[16]) {
        if (s.ss_family == AF_INET6) {
            std::memcpy(out, &reinterpret_cast<const sockaddr_in6&>(s).sin6_addr, 16);
            return true;
        }
        // Another family has no common form, so it matches nothing, not even itself.
        if (s.ss_family != AF_INET) return false;
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        std::memcpy(out + 12, &reinterpret_cast<const sockaddr_in&>(s).sin_addr, 4);
        return true;
    };
    unsigned char x[16], y[16];
    return asV6(a, x) && asV6(b, y) && std::memcmp(x, y, 16) == 0;
}

int ChooseActivePort(LONG* cursor, LONG minPort, LONG maxPort,
                     const std::function<bool(USHORT port)>& tryPort) {
    // One zero bound is enough to drop the range, and the other is then not checked.
    if (minPort == 0 || maxPort == 0) return tryPort(0) ? 0 : -1;
    if (minPort < 1 || maxPort > 65535 || minPort > maxPort) return -1;
    LONG start;
    {
        ProcessLockGuard lock;
        // The cursor may stand one past maxPort after the last success, or outside the range
        // because the bounds have changed.
        if (*cursor < minPort || *cursor > maxPort) *cursor = minPort;
        start = *cursor;
    }
    // With 5000..5002 and the cursor at 5001, the ports tried are 5001, 5002 and 5000; coming back
    // to 5001 ends the search with -1.
    for (LONG port = start;;) {
        if (tryPort(static_cast<USHORT>(port))) {
            ProcessLockGuard lock;
            *cursor = port + 1;  // no wrap here: the next use moves it back into the range
            return static_cast<int>(port);
        }
        {
            // The cursor moves after each failure too, so another caller that starts meanwhile
            // begins at the next port, not at the one just found taken.
            ProcessLockGuard lock;
            port = port + 1 > maxPort ? minPort : port + 1;
            *cursor = port;
        }
        if (port == start) return -1;
    }
}

// The loop ends with a matching peer or a failed accept. On a non-blocking listener an empty queue
// is such a failure; a blocking one would wait here.
SOCKET AcceptFromPeer(SOCKET listener, const sockaddr_storage& expectedPeer, int* refused) {
    for (;;) {
        sockaddr_storage peer{};
        int length = sizeof(peer);
        const SOCKET connection = ws::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (connection == INVALID_SOCKET) return INVALID_SOCKET;
        if (SameHost(peer, expectedPeer)) return connection;
        // Anyone else who reaches the port first would take or feed the transfer.
        closesocket(connection);
        // The count is added to what the caller passed in, so it must be initialised beforehand.
        if (refused) ++*refused;
    }
}
