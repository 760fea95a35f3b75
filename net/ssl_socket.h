// The socket of every FTP connection, control and data: plain TCP until its owner starts TLS
// (after AUTH, at once for implicit FTPS, when the server opens a protected transfer), then a
// TLS client session through OpenSSL on the same connection. The handshake runs on the
// socket's notifications; its outcome goes to the owner's CryptoInformation and HostCertificate
// events, where the host may refuse the connection.
#pragma once

#include <deque>
#include <string>

#include "component/DebugLog.h"
#include "net/client_certificate.h"
#include "net/openssl_functions.h"
#include "net/tls_verify.h"
#include "net/win_socket.h"

class CSSLSocket;

// What the TLS socket needs of its owner, the main object: its notification callbacks, its two
// TLS events and the control reply buffer. Each event returns false when the component was
// released inside it; the socket is gone then and touches nothing more.
class SSLSocketOwner {
  public:
    virtual void FdRead(int error, CSSLSocket* socket) = 0;
    virtual void FdSendSSL(int error, CSSLSocket* socket) = 0;
    virtual void FdAcceptSSL(int error, CSSLSocket* socket) = 0;
    virtual void FdConnectSSL(int error, CSSLSocket* socket) = 0;
    virtual void FdCloseSSL(int error, CSSLSocket* socket) = 0;
    virtual void FdTimerSSL(UINT_PTR id, CSSLSocket* socket) = 0;
    virtual bool FireCryptoInformation(CSSLSocket* socket, const char* protocol, const char* cipher,
                                       bool& accept) = 0;
    // accept starts as whether every check of the certificate passed.
    virtual bool FireHostCertificate(CSSLSocket* socket, X509* certificate, LONG errorCode,
                                     const char* errorText, bool& accept) = 0;
    // The pseudo reply that tells the reply parser the control channel is protected now.
    virtual void AppendControlReply(const char* bytes, DWORD length) = 0;
    // The debug log file (DebugFile), null or empty for none.
    virtual const char* DebugFilePath() { return nullptr; }

  protected:
    ~SSLSocketOwner() = default;
};

// The owner's settings a TLS socket reads when it is made.
struct TlsSocketSettings {
    SecureMethodsEnum secureMethod = SSLv23;
    EncryptionsEnum encryption = encAny;
    std::string cipherList;     // SSLCipherList; empty keeps the library's
    std::string certBag;        // LocalCertBag as a UTF-8 file name; empty for none
    std::string host;           // whose certificate is expected (Hostname)
    bool implicitFtps = false;  // Protocol FTPSimplicit
    // False for a data connection: a protected one takes the control connection's context
    // (UseSessionOf) and a plain one needs none, so making one of its own would be wasted.
    bool ownContext = true;
};

class CSSLSocket : public CzevWinSocket {
  public:
    enum : LONG { kPlain = 0, kHandshake = 1, kHandshakeDone = 2, kEstablished = 3 };
    static constexpr char kTlsReadyReply[] = "220 TLS Successfull\r\n";
    static constexpr int kTlsReadSize = 65536;
    static constexpr int kTlsStagingSize = 16384;
    static constexpr size_t kLastTlsErrorSize = 249;  // the text the owner appends

    CSSLSocket(SSLSocketOwner* owner, const TlsSocketSettings& settings);
    ~CSSLSocket() override;

    void FDReceive(int error) override;
    void FDSend(int error) override;
    void FDAccept(int error) override;
    void FDConnect(int error) override;
    void FDClose(int error) override;
    void FDTimer(UINT_PTR id) override;
    int Receive(void* buffer, int length, int flags) override;
    int Send(const void* buffer, int length, int flags) override;

    // 1 when the owner was told of the connect, 0 while the handshake goes on.
    int StartTLS(int error);
    // 1 only when the session was plain or established on entry.
    int HandshakeStep();
    // Starts (or restarts on a new connection) a handshake: the owner calls FDConnect(0) next.
    void BeginTls(bool setUpAgain);
    // Sends close_notify on an established session and closes the socket. Every path that
    // ends a protected connection goes through here, so the peer sees a clean end.
    void Close();
    // Ends TLS on the connection and goes on in the clear (CCC).
    void ShutdownTls();
    // The end of sending on an established session: close_notify, then the TCP end of
    // sending. Reading goes on (the peer's last records, its close) until the peer closes.
    // holdTcpEnd keeps the TCP end back until the peer has answered close_notify or closed,
    // for at most kHeldEndSeconds: a proxy that ends both directions at our end of sending
    // resets its side once the peer's late records (a TLS 1.3 server's session tickets) hit
    // it, and the peer loses what the proxy had not handed over yet.
    void EndSending(bool holdTcpEnd = false);
    // The orderly end of TLS that CCC asks for: sends close_notify once, and true once the
    // peer's close_notify has come too (the connection is plain from then on). Until then a
    // read that meets the peer's close_notify ends TLS, not the connection.
    bool ClearTls();

    // A data socket: runs on the control socket's context with its latest session, so that
    // the server sees the session resumed.
    bool UseSessionOf(const CSSLSocket& control);
    // Presents the session's client certificate on this connection.
    bool SetupCertificates(const ClientCredentials& credentials);

    bool HasConnection() const { return m_connection != nullptr; }
    bool SessionReused() const;
    const char* LastTlsError() const { return m_lastTlsError.c_str(); }
    const TlsVerifyResult& VerifyResult() const { return m_verify; }

    LONG TlsState = kPlain;
    bool m_controlChannel = false;  // explicit FTPS control socket: report the pseudo reply
    bool m_transportConnected = true;
    bool m_handshakePermitted = true;
    bool m_clearingTls = false;  // CCC: close_notify sent, the peer's awaited
    // EndSending met a full send buffer: close_notify and the end of sending go out on the
    // next write notification.
    bool m_endSendingPending = false;
    static constexpr UINT kHeldEndSeconds = 5;

  private:
    // The TCP end of sending that EndSending holds back.
    void SendHeldEnd();

    bool SetUpHandshake();
    int HandshakeDone();
    void FailHandshake(int error);
    void NoteSession(SSL_SESSION* session, bool ownConnection);
    SSL_SESSION* TakeSession() const;
    int ThrottledTlsReceive(void* buffer, int length);
    int ThrottledTlsSend(const void* buffer, int length);
    // One SSL_write of the caller's bytes; a write the library wants repeated is noted.
    int WriteTls(const void* buffer, int length);
    // Unthrottled now, with bytes the throttled send kept: true once they are all written.
    bool FlushLeftoverTls();
    void PostClose(int error);
    static int NewSessionCallback(SSL* connection, SSL_SESSION* session);
    template <class... A>
    void Debug(const char* format, const A&... args);
    void DebugSending(const void* buffer, int length);

    SSLSocketOwner* m_owner;
    TlsSocketSettings m_settings;
    SSL_CTX* m_context = nullptr;  // own; null on a data socket on the control's context
    SSL* m_connection = nullptr;
    X509* m_peerCertificate = nullptr;
    X509_STORE* m_trustStore = nullptr;
    // Sessions of this context not yet offered by a data connection, and the last offered.
    static constexpr size_t kFreshSessionsKept = 8;
    mutable std::deque<SSL_SESSION*> m_freshSessions;
    mutable SSL_SESSION* m_latestSession = nullptr;
    SSL_SESSION* m_ownSession = nullptr;  // the latest of this connection's own sessions
    TlsVerifyResult m_verify;
    bool m_setUpDone = false;
    bool m_cipherListFailed = false;
    bool m_holdTcpEnd = false;  // EndSending's wish, kept for its retry
    bool m_tcpEndHeld = false;  // close_notify is out, the TCP end waits for the peer
    std::string m_lastTlsError;
    char m_staging[kTlsStagingSize] = {};
    // The length of an unthrottled SSL_write the library asked to repeat, 0 for none.
    int m_repeatLength = 0;
};

template <class... A>
void CSSLSocket::Debug(const char* format, const A&... args) {
    if (m_owner != nullptr) DebugLogTo(m_owner->DebugFilePath(), format, args...);
}

// The bytes of a logged send with the argument of every PASS and ACCT line left out.
std::string MaskSecrets(const char* bytes, size_t length);
