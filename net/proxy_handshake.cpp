// The proxy handshakes: the requests, the replies gathered step by step, and what each reply
// means for the connection.
#include "net/proxy_handshake.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"
#include "platform/winsock.h"

namespace {

constexpr LONG kErrorInvalidValue = 380;
constexpr LONG kErrorNoHost = 30010;
constexpr LONG kErrorProxyNotUsable = 30038;
constexpr LONG kErrorProxyClosed = 30040;
constexpr LONG kErrorProxyRejected = 30041;

constexpr BYTE kSocks4Granted = 0x5A;
constexpr BYTE kSocks5NoAuthentication = 0x00;
constexpr BYTE kSocks5UserPassword = 0x02;
// Only the methods carried out are offered: no authentication, user name and password.
constexpr BYTE kSocks5Greeting[] = {0x05, 0x02, kSocks5NoAuthentication, kSocks5UserPassword};
// Version, reply, reserved, address type and the first address byte, which tells the rest.
constexpr size_t kSocks5ReplyHead = 5;

bool IsFtpProxy(ProxyTypes type) {
    return type >= ProxyFTPSite && type <= ProxyFTPUserAcct;
}

void AppendPort(std::vector<BYTE>& bytes, USHORT port) {
    bytes.push_back(static_cast<BYTE>(port >> 8));
    bytes.push_back(static_cast<BYTE>(port & 0xFF));
}

void Base64Into(const BYTE* bytes, size_t length, WipedText& out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = std::min<size_t>(3, length - i);
        const unsigned group = (unsigned(bytes[i]) << 16) |
                               (n > 1 ? unsigned(bytes[i + 1]) << 8 : 0u) |
                               (n > 2 ? unsigned(bytes[i + 2]) : 0u);
        char quad[4] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                        n > 1 ? kAlphabet[(group >> 6) & 63] : '=',
                        n > 2 ? kAlphabet[group & 63] : '='};
        out.Append(quad, 4);
        SecureZeroMemory(quad, sizeof quad);
    }
}

// The length of the header up to and with its empty line, or 0 while it has not ended.
size_t HttpHeaderLength(const std::vector<BYTE>& reply) {
    size_t lineStart = 0;
    for (size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] != '\n') continue;
        const size_t end = i > lineStart && reply[i - 1] == '\r' ? i - 1 : i;
        if (end == lineStart) return i + 1;
        lineStart = i + 1;
    }
    return 0;
}

}  // namespace

CProxyHandshake::~CProxyHandshake() {
    if (!m_reply.empty()) SecureZeroMemory(m_reply.data(), m_reply.size());
}

bool CProxyHandshake::Tunnels(ProxyTypes type) {
    return type == ProxySocks4 || type == ProxySocks4a || type == ProxySocks5 ||
           type == ProxyWEBStandard;
}

ULONG CProxyHandshake::ResolveHost(const char* host) {
    const ULONG address = ws::inet_addr(host);
    if (address != INADDR_NONE) return address;
    const hostent* entry = ws::gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0])
        return INADDR_NONE;
    ULONG resolved = INADDR_NONE;
    std::memcpy(&resolved, entry->h_addr_list[0], sizeof resolved);
    return resolved;
}

bool CProxyHandshake::Socks4Body(ULONG address, const std::string& login, std::vector<BYTE>& body) {
    if (4 + login.size() + 1 > kSocks4BodyLimit) return false;
    const auto* a = reinterpret_cast<const BYTE*>(&address);
    body.assign(a, a + 4);
    body.insert(body.end(), login.begin(), login.end());
    body.push_back(0);
    return true;
}

bool CProxyHandshake::Socks4aBody(const std::string& login, const std::string& host,
                                  std::vector<BYTE>& body) {
    if (4 + login.size() + 1 + host.size() + 1 > kSocks4BodyLimit) return false;
    body = {0, 0, 0, 1};
    body.insert(body.end(), login.begin(), login.end());
    body.push_back(0);
    body.insert(body.end(), host.begin(), host.end());
    body.push_back(0);
    return true;
}

bool CProxyHandshake::Socks5Connect(const std::string& host, USHORT port,
                                    std::vector<BYTE>& request) {
    if (host.size() > kSocks5FieldLimit) return false;
    // The target always goes as a name, a dotted address included: the proxy resolves it.
    request = {0x05, 0x01, 0x00, 0x03, static_cast<BYTE>(host.size())};
    request.insert(request.end(), host.begin(), host.end());
    AppendPort(request, port);
    return true;
}

bool CProxyHandshake::Socks5Credentials(const std::string& login, const WipedText& password,
                                        WipedText& request) {
    if (login.size() > kSocks5FieldLimit || password.size() > kSocks5FieldLimit) return false;
    request.Clear();
    const char version = 0x01;
    const char loginLength = static_cast<char>(login.size());
    const char passwordLength = static_cast<char>(password.size());
    request.Append(&version, 1);
    request.Append(&loginLength, 1);
    request.Append(login.data(), login.size());
    request.Append(&passwordLength, 1);
    request.Append(password.data(), password.size());
    return true;
}

void CProxyHandshake::HttpConnect(const std::string& host, USHORT port, const std::string& login,
                                  const WipedText& password, WipedText& request) {
    const std::string target = host + ":" + std::to_string(port);
    const std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    request.Clear();
    request.Append(head.data(), head.size());
    if (!login.empty() || !password.empty()) {
        WipedText pair;
        pair.Append(login.data(), login.size());
        pair.Append(":", 1);
        pair.Append(password.data(), password.size());
        static constexpr char kAuthorization[] = "Proxy-Authorization: Basic ";
        request.Append(kAuthorization, sizeof kAuthorization - 1);
        Base64Into(reinterpret_cast<const BYTE*>(pair.data()), pair.size(), request);
        request.Append("\r\n", 2);
    }
    request.Append("\r\n", 2);
}

LONG CProxyHandshake::Begin(ProxySettings&& settings, const char* targetHost, USHORT targetPort,
                            LONG unresolvedError, bool ftpProxies) {
    m_settings.type = settings.type;
    m_settings.host = std::move(settings.host);
    m_settings.port = settings.port;
    m_settings.login = std::move(settings.login);
    m_settings.password.Assign("");
    m_settings.password.Append(settings.password.data(), settings.password.size());
    settings.password.Clear();
    m_targetHost = targetHost ? targetHost : "";
    m_targetPort = targetPort;
    m_surplus.Clear();
    m_state = kIdle;
    m_failure = 0;
    m_request.Clear();
    m_requestSent = 0;
    m_requestDue = false;
    m_reply.clear();

    const ProxyTypes type = m_settings.type;
    if (type == ProxyNone) {
        m_connectHost = m_targetHost;
        m_connectPort = m_targetPort;
        return 0;
    }
    const bool carried = Tunnels(type) || type == ProxyRelay || (ftpProxies && IsFtpProxy(type));
    if (!carried) return kErrorProxyNotUsable;
    if (m_settings.host.empty()) return kErrorNoHost;

    std::vector<BYTE> bytes;
    switch (type) {
        case ProxySocks4:
        case ProxySocks4a: {
            if (type == ProxySocks4) {
                const ULONG address = ResolveHost(m_targetHost.c_str());
                if (address == INADDR_NONE) return unresolvedError;
                if (!Socks4Body(address, m_settings.login, bytes)) return kErrorInvalidValue;
            } else if (!Socks4aBody(m_settings.login, m_targetHost, bytes)) {
                return kErrorInvalidValue;
            }
            const BYTE head[4] = {0x04, 0x01, static_cast<BYTE>(m_targetPort >> 8),
                                  static_cast<BYTE>(m_targetPort & 0xFF)};
            m_request.Append(reinterpret_cast<const char*>(head), sizeof head);
            m_request.Append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            break;
        }
        case ProxySocks5: {
            // Every field is checked now, so that nothing goes out that cannot be finished.
            WipedText credentials;
            if (!Socks5Connect(m_targetHost, m_targetPort, bytes) ||
                !Socks5Credentials(m_settings.login, m_settings.password, credentials))
                return kErrorInvalidValue;
            m_request.Append(reinterpret_cast<const char*>(kSocks5Greeting),
                             sizeof kSocks5Greeting);
            break;
        }
        case ProxyWEBStandard:
            HttpConnect(m_targetHost, m_targetPort, m_settings.login, m_settings.password,
                        m_request);
            m_settings.password.Clear();
            break;
        default:
            break;
    }
    if (type != ProxySocks5) m_settings.password.Clear();
    m_connectHost = m_settings.host;
    m_connectPort = static_cast<USHORT>(m_settings.port);
    m_state = kRequest;
    m_armed = true;
    return 0;
}

ProxyStep CProxyHandshake::Fail(LONG code) {
    m_failure = code;
    m_request.Clear();
    m_settings.password.Clear();
    return ProxyStep::Failed;
}

ProxyStep CProxyHandshake::Queue(const void* bytes, size_t length, ProxyLink& link) {
    m_request.Clear();
    m_request.Append(static_cast<const char*>(bytes), length);
    m_requestSent = 0;
    m_requestDue = true;
    return SendPending(link);
}

ProxyStep CProxyHandshake::SendPending(ProxyLink& link) {
    while (m_requestDue && m_requestSent < m_request.size()) {
        const int sent = link.RawSend(m_request.data() + m_requestSent,
                                      static_cast<int>(m_request.size() - m_requestSent));
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) return ProxyStep::Handled;  // next write
            return Fail(kErrorProxyClosed);
        }
        m_requestSent += static_cast<size_t>(sent);
    }
    if (m_requestDue) {
        m_requestDue = false;
        m_request.Clear();
    }
    return ProxyStep::Handled;
}

ProxyStep CProxyHandshake::OnConnect(int error, ProxyLink& link) {
    const ProxyTypes type = m_settings.type;
    if (!m_armed) {
        // The connection is up: what comes now is the layers above stepping through their own
        // start (a TLS handshake), never a connect notification to count again; during the
        // handshake a second notification is dropped.
        const bool up =
            m_state == kReady || type == ProxyNone || type == ProxyRelay || IsFtpProxy(type);
        return up ? ProxyStep::PassOn : ProxyStep::Ignore;
    }
    if (error == 0) m_armed = false;
    if (ProxyStep step; WithoutTunnel(step)) return step;
    if (error != 0) return ProxyStep::PassOn;
    // The first request goes out as soon as the proxy connection is up.
    m_requestDue = true;
    m_requestSent = 0;
    m_reply.clear();
    m_need = type == ProxyWEBStandard ? kHttpReplyLimit : type == ProxySocks5 ? 2 : 8;
    return SendPending(link);
}

bool CProxyHandshake::WithoutTunnel(ProxyStep& step) {
    const ProxyTypes type = m_settings.type;
    if (IsFtpProxy(type)) {
        // Their commands go over the plain connection: from its first notification on.
        m_state = kReady;
        step = ProxyStep::PassOn;
        return true;
    }
    if (Tunnels(type)) return false;
    step = type == ProxyNone || type == ProxyRelay ? ProxyStep::PassOn : ProxyStep::Ignore;
    return true;
}

ProxyStep CProxyHandshake::OnWritable(ProxyLink& link) {
    if (ProxyStep step; WithoutTunnel(step)) return step;
    if (m_state == kReady) return ProxyStep::PassOn;
    return SendPending(link);
}

bool CProxyHandshake::Gather(ProxyLink& link, ProxyStep& step, LONG readFailure) {
    step = ProxyStep::Handled;
    // A read notification before the connect's: no reply is awaited yet.
    if (m_need == 0) return false;
    while (m_reply.size() < m_need) {
        BYTE piece[512];
        const int want = static_cast<int>(std::min(sizeof piece, m_need - m_reply.size()));
        const int count = link.RawReceive(piece, want);
        if (count == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) step = Fail(readFailure);
            return false;
        }
        // The end of the stream: its close notification fails the connect.
        if (count == 0) return false;
        m_reply.insert(m_reply.end(), piece, piece + count);
        // An HTTP reply is complete at its empty line, wherever that falls.
        if (m_settings.type == ProxyWEBStandard && HttpHeaderLength(m_reply) != 0) return true;
    }
    return true;
}

ProxyStep CProxyHandshake::OnReadable(ProxyLink& link) {
    if (ProxyStep step; WithoutTunnel(step)) return step;
    if (m_state == kReady || m_state == kIdle) return ProxyStep::PassOn;
    switch (m_settings.type) {
        case ProxySocks4:
        case ProxySocks4a: {
            ProxyStep step;
            if (!Gather(link, step, kErrorProxyRejected)) return step;
            return OnSocks4Reply();
        }
        case ProxyWEBStandard:
            return OnHttpReply(link);
        default:
            break;
    }
    switch (m_state) {
        case kRequest:
            return OnMethodReply(link);
        case kCredentialsSent:
            return OnCredentialsReply(link);
        default:
            return OnConnectReply(link);
    }
}

ProxyStep CProxyHandshake::OnSocks4Reply() {
    if (m_reply[1] != kSocks4Granted) return Fail(kErrorProxyRejected);
    return Ready();
}

ProxyStep CProxyHandshake::OnMethodReply(ProxyLink& link) {
    ProxyStep step;
    if (!Gather(link, step, kErrorProxyClosed)) return step;
    const BYTE method = m_reply[1];
    m_reply.clear();
    m_need = 2;
    if (method == kSocks5UserPassword) {
        WipedText credentials;
        Socks5Credentials(m_settings.login, m_settings.password, credentials);
        m_settings.password.Clear();
        m_state = kCredentialsSent;
        return Queue(credentials.data(), credentials.size(), link);
    }
    m_settings.password.Clear();
    // Only what was offered may be chosen; 0xFF means none of it is acceptable.
    if (method != kSocks5NoAuthentication) return Fail(kErrorProxyClosed);
    return SendSocks5Connect(link);
}

ProxyStep CProxyHandshake::SendSocks5Connect(ProxyLink& link) {
    std::vector<BYTE> request;
    Socks5Connect(m_targetHost, m_targetPort, request);
    m_reply.clear();
    m_state = kConnectSent;
    m_need = kSocks5ReplyHead;
    m_connectAddressKnown = false;
    return Queue(request.data(), request.size(), link);
}

ProxyStep CProxyHandshake::OnCredentialsReply(ProxyLink& link) {
    ProxyStep step;
    if (!Gather(link, step, kErrorProxyRejected)) return step;
    if (m_reply[1] != 0) return Fail(kErrorProxyRejected);
    return SendSocks5Connect(link);
}

ProxyStep CProxyHandshake::OnConnectReply(ProxyLink& link) {
    ProxyStep step;
    if (!Gather(link, step, kErrorProxyRejected)) return step;
    if (!m_connectAddressKnown) {
        if (m_reply[1] != 0) return Fail(kErrorProxyRejected);
        // The bound address and port that follow, by address type.
        switch (m_reply[3]) {
            case 1:
                m_need = 4 + 4 + 2;
                break;
            case 3:
                m_need = 4 + 1 + m_reply[4] + 2;
                break;
            case 4:
                m_need = 4 + 16 + 2;
                break;
            default:
                // Its length is unknown: what follows could not be told from the server's bytes.
                return Fail(kErrorProxyRejected);
        }
        m_connectAddressKnown = true;
        if (!Gather(link, step, kErrorProxyRejected)) return step;
    }
    return Ready();
}

ProxyStep CProxyHandshake::OnHttpReply(ProxyLink& link) {
    ProxyStep step;
    if (!Gather(link, step, kErrorProxyRejected)) return step;
    // A header that fills the limit without ending is no reply.
    const size_t header = HttpHeaderLength(m_reply);
    if (header == 0) return Fail(kErrorProxyRejected);
    // "HTTP/1.x 200 ...": the status sits at offsets 9 to 11.
    if (header < 12 || std::memcmp(m_reply.data() + 9, "200", 3) != 0)
        return Fail(kErrorProxyRejected);
    if (header < m_reply.size() &&
        !m_surplus.Append(m_reply.data() + header, static_cast<DWORD>(m_reply.size() - header)))
        return Fail(kErrorProxyRejected);
    return Ready();
}

ProxyStep CProxyHandshake::Ready() {
    SecureZeroMemory(m_reply.data(), m_reply.size());
    m_reply.clear();
    m_settings.password.Clear();
    m_state = kReady;
    return ProxyStep::TunnelReady;
}

ProxyStep CProxyHandshake::OnClose() {
    m_armed = true;
    if (ProxyStep step; WithoutTunnel(step)) return step;
    if (m_state == kReady) return ProxyStep::PassOn;
    return Fail(kErrorProxyClosed);
}

int CProxyHandshake::TakeSurplus(void* buffer, int length) {
    const DWORD count =
        std::min<DWORD>(static_cast<DWORD>(std::max(length, 0)), m_surplus.GetLength());
    m_surplus.GetBytes(buffer, count);
    return static_cast<int>(count);
}
