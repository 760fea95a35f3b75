// The tunnel through a proxy: SOCKS4, SOCKS4A, SOCKS5 (with user name and password), HTTP
// CONNECT (with Basic authorization) and the plain relay, as one engine that any socket class
// drives from its notifications. The socket connects where the engine says, hands it each
// notification first and does what the answer tells: pass it on to its own base, drop it,
// report the tunnel ready, or fail the connect. Replies are gathered across notifications, so
// a proxy that answers a byte at a time works; the bytes that come after an HTTP reply's
// header belong to the protocol above and are handed out by TakeSurplus.
#pragma once

#include <string>
#include <vector>

#include "component/ByteBuffer.h"
#include "component/WipedText.h"
#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

// What a proxy connection needs to know; texts in the bytes that go on the wire.
struct ProxySettings {
    ProxyTypes type = ProxyNone;
    std::string host;
    LONG port = 0;
    std::string login;
    WipedText password;
};

// The raw byte stream under the socket's own layers (TLS, SSH), which the handshake uses.
class ProxyLink {
  public:
    // Count, 0 at the end of the stream, or SOCKET_ERROR with the Winsock error set.
    virtual int RawReceive(void* buffer, int length) = 0;
    virtual int RawSend(const void* buffer, int length) = 0;

  protected:
    ~ProxyLink() = default;
};

// What the socket does with a notification it handed to the engine.
enum class ProxyStep {
    Ignore,       // drop it
    PassOn,       // give it to the base class as it came
    Handled,      // the handshake took it and goes on
    TunnelReady,  // the base sees the connect now (then a write; then a read if Surplus())
    Failed,       // close the connection; the base sees a connect error FailureCode()
};

class CProxyHandshake {
  public:
    // ProxyState: where the handshake stands.
    enum : LONG { kIdle = 0, kRequest = 1, kCredentialsSent = 2, kConnectSent = 3, kReady = 4 };
    // Largest reply header an HTTP proxy may send before its empty line.
    static constexpr size_t kHttpReplyLimit = 16384;
    // Room for the part of a SOCKS4 or SOCKS4A request after its first four bytes.
    static constexpr size_t kSocks4BodyLimit = 1024;
    static constexpr size_t kSocks5FieldLimit = 255;

    CProxyHandshake() = default;
    CProxyHandshake(const CProxyHandshake&) = delete;
    CProxyHandshake& operator=(const CProxyHandshake&) = delete;
    ~CProxyHandshake();

    // Prepares a connection to target through settings (taken over; the password is wiped
    // when the handshake no longer needs it). 0, or the error that fails the connect at once,
    // before anything is sent: 30010 no proxy host, or a SOCKS4 target that does not resolve
    // (unresolvedError then: each socket class has its own); 380 a field too long for its
    // wire form; 30038 a type this socket cannot carry (ftpProxies: whether 100 to 103 are
    // carried as a plain connection to the proxy).
    LONG Begin(ProxySettings&& settings, const char* targetHost, USHORT targetPort,
               LONG unresolvedError, bool ftpProxies);
    // Where the socket connects: the target itself without a proxy, else the proxy.
    const std::string& ConnectHost() const { return m_connectHost; }
    USHORT ConnectPort() const { return m_connectPort; }

    ProxyStep OnConnect(int error, ProxyLink& link);
    ProxyStep OnWritable(ProxyLink& link);
    ProxyStep OnReadable(ProxyLink& link);
    ProxyStep OnClose();
    LONG FailureCode() const { return m_failure; }

    // Bytes that came after the HTTP reply's header; TakeSurplus hands out up to length.
    bool Surplus() const { return m_surplus.GetLength() > 0; }
    int TakeSurplus(void* buffer, int length);

    ProxyTypes Type() const { return m_settings.type; }
    LONG State() const { return m_state; }
    // Whether the type runs a handshake of its own before the target is reached.
    static bool Tunnels(ProxyTypes type);

    // The wire forms, also for tests. Each fails (false) when a field does not fit.
    static bool Socks4Body(ULONG address, const std::string& login, std::vector<BYTE>& body);
    static bool Socks4aBody(const std::string& login, const std::string& host,
                            std::vector<BYTE>& body);
    static bool Socks5Connect(const std::string& host, USHORT port, std::vector<BYTE>& request);
    static bool Socks5Credentials(const std::string& login, const WipedText& password,
                                  WipedText& request);
    static void HttpConnect(const std::string& host, USHORT port, const std::string& login,
                            const WipedText& password, WipedText& request);
    // The IPv4 address of a dotted address or of a name (first address), in network order;
    // INADDR_NONE when there is none. Blocks while a name is looked up.
    static ULONG ResolveHost(const char* host);

  private:
    // For the types without a handshake of their own: what a notification comes to (true).
    bool WithoutTunnel(ProxyStep& step);
    ProxyStep SendPending(ProxyLink& link);
    ProxyStep Queue(const void* bytes, size_t length, ProxyLink& link);
    ProxyStep Fail(LONG code);
    // Reads towards m_need bytes of the current reply: true once they are all there.
    bool Gather(ProxyLink& link, ProxyStep& step, LONG readFailure);
    ProxyStep OnSocks4Reply();
    ProxyStep OnMethodReply(ProxyLink& link);
    ProxyStep OnCredentialsReply(ProxyLink& link);
    ProxyStep SendSocks5Connect(ProxyLink& link);
    ProxyStep OnConnectReply(ProxyLink& link);
    ProxyStep OnHttpReply(ProxyLink& link);
    ProxyStep Ready();

    ProxySettings m_settings;
    std::string m_targetHost;
    USHORT m_targetPort = 0;
    std::string m_connectHost;
    USHORT m_connectPort = 0;
    LONG m_state = kIdle;
    bool m_armed = true;
    LONG m_failure = 0;
    // The request that goes out once the proxy connection is up, and what of it is unsent.
    WipedText m_request;
    size_t m_requestSent = 0;
    bool m_requestDue = false;
    // The reply being gathered and how many bytes it has to reach.
    std::vector<BYTE> m_reply;
    size_t m_need = 0;
    bool m_connectAddressKnown = false;
    CByteBuffer m_surplus;
};
