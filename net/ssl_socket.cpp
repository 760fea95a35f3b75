// The TLS socket's set-up, handshake and events.
#include "net/ssl_socket.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "net/tls_bio.h"
#include "net/tls_context.h"
#include "net/tls_trust.h"

namespace {

// The context's slot for the socket that owns it, which keeps the newest session for the data
// connections.
int OwnerSlot() {
    static const int slot = OpenSslFunctionTable.CRYPTO_get_ex_new_index(
        CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

}  // namespace

CSSLSocket::CSSLSocket(SSLSocketOwner* owner, const TlsSocketSettings& settings)
    : m_owner(owner), m_settings(settings) {
    const auto& ssl = OpenSslFunctionTable;
    ssl.OPENSSL_init_ssl(0, nullptr);
    if (!m_settings.ownContext) return;
    m_context = NewTlsContext(m_settings.secureMethod);
    if (m_context != nullptr) {
        ssl.SSL_CTX_set_ex_data(m_context, OwnerSlot(), this);
        // Client-side caching makes the library hand every new session to the callback.
        ssl.SSL_CTX_ctrl(m_context, SSL_CTRL_SET_SESS_CACHE_MODE,
                         SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
        ssl.SSL_CTX_sess_set_new_cb(m_context, NewSessionCallback);
        std::string error;
        if (!ApplyCipherList(m_context, m_settings.cipherList.c_str(), error)) {
            m_cipherListFailed = true;
            m_lastTlsError = error;
        }
        m_connection = ssl.SSL_new(m_context);
    }
    if (m_connection != nullptr) {
        ssl.SSL_set_verify_result(m_connection, X509_V_OK);
    } else if (const char* path = owner ? owner->DebugFilePath() : nullptr; path && *path) {
        DebugLogTo(path, "SSL_new failed\r\n");
        if (FILE* file = std::fopen(path, "a")) {
            ssl.ERR_print_errors_fp(file);
            std::fclose(file);
        }
    }
    ssl.ERR_clear_error();
}

std::string MaskSecrets(const char* bytes, size_t length) {
    const std::string_view text(bytes, length);
    std::string shown;
    for (size_t pos = 0; pos < text.size();) {
        const size_t newline = text.find('\n', pos);
        const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = text.substr(pos, next - pos);
        const bool secret =
            line.size() >= 5 && line[4] == ' ' &&
            (strncasecmp(line.data(), "PASS", 4) == 0 || strncasecmp(line.data(), "ACCT", 4) == 0);
        if (secret) {
            // The command word and the line's end stay; the secret goes.
            shown.append(line.substr(0, 4));
            const size_t ending = line.ends_with("\r\n") ? 2 : line.ends_with('\n') ? 1 : 0;
            shown.append(line.substr(line.size() - ending));
        } else {
            shown.append(line);
        }
        pos = next;
    }
    return shown;
}

CSSLSocket::~CSSLSocket() {
    const auto& ssl = OpenSslFunctionTable;
    Close();
    if (m_peerCertificate != nullptr) ssl.X509_free(m_peerCertificate);
    if (m_connection != nullptr) {
        DetachCertificateChecks(m_connection);
        ssl.SSL_free(m_connection);
    }
    if (m_latestSession != nullptr) ssl.SSL_SESSION_free(m_latestSession);
    if (m_ownSession != nullptr) ssl.SSL_SESSION_free(m_ownSession);
    for (SSL_SESSION* session : m_freshSessions) ssl.SSL_SESSION_free(session);
    if (m_context != nullptr) {
        // Data connections may keep the context alive; they must not reach this socket.
        ssl.SSL_CTX_set_ex_data(m_context, OwnerSlot(), nullptr);
        ssl.SSL_CTX_free(m_context);
    }
}

int CSSLSocket::NewSessionCallback(SSL* connection, SSL_SESSION* session) {
    const auto& ssl = OpenSslFunctionTable;
    auto* owner = static_cast<CSSLSocket*>(
        ssl.SSL_CTX_get_ex_data(ssl.SSL_get_SSL_CTX(connection), OwnerSlot()));
    if (owner == nullptr) return 0;
    owner->NoteSession(session, connection == owner->m_connection);
    return 1;  // the reference is kept
}

// TLS 1.3 servers differ: some accept each ticket once (every new session, the control
// connection's and those the data connections are given, then waits until a data connection
// takes it), others take only the control connection's own sessions, but any number of times.
// So fresh sessions go first, and when none is left, the control connection's latest.
void CSSLSocket::NoteSession(SSL_SESSION* session, bool ownConnection) {
    const auto& ssl = OpenSslFunctionTable;
    if (ownConnection) {
        ssl.SSL_SESSION_up_ref(session);
        if (m_ownSession != nullptr) ssl.SSL_SESSION_free(m_ownSession);
        m_ownSession = session;
    }
    m_freshSessions.push_back(session);
    if (m_freshSessions.size() > kFreshSessionsKept) {
        ssl.SSL_SESSION_free(m_freshSessions.front());
        m_freshSessions.pop_front();
    }
}

SSL_SESSION* CSSLSocket::TakeSession() const {
    if (m_freshSessions.empty()) return m_ownSession;
    if (m_latestSession != nullptr) OpenSslFunctionTable.SSL_SESSION_free(m_latestSession);
    m_latestSession = m_freshSessions.back();
    m_freshSessions.pop_back();
    return m_latestSession;
}

bool CSSLSocket::UseSessionOf(const CSSLSocket& control) {
    const auto& ssl = OpenSslFunctionTable;
    if (control.m_context == nullptr) return false;
    if (m_connection != nullptr) {
        DetachCertificateChecks(m_connection);
        ssl.SSL_free(m_connection);
    }
    if (m_context != nullptr) {
        ssl.SSL_CTX_set_ex_data(m_context, OwnerSlot(), nullptr);
        ssl.SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    m_cipherListFailed = false;
    m_lastTlsError.clear();
    m_connection = ssl.SSL_new(control.m_context);
    if (m_connection == nullptr) return false;
    if (SSL_SESSION* session = control.TakeSession()) ssl.SSL_set_session(m_connection, session);
    return true;
}

bool CSSLSocket::SetupCertificates(const ClientCredentials& credentials) {
    if (!::SetupCertificates(m_connection, credentials)) return false;
    if (m_trustStore == nullptr && m_context != nullptr)
        m_trustStore = LoadTrustStore(m_context, m_settings.certBag.c_str());
    return true;
}

bool CSSLSocket::SessionReused() const {
    return m_connection != nullptr && OpenSslFunctionTable.SSL_session_reused(m_connection) == 1;
}

void CSSLSocket::BeginTls(bool setUpAgain) {
    TlsState = kHandshake;
    if (setUpAgain) m_setUpDone = false;
}

int CSSLSocket::StartTLS(int error) {
    m_transportConnected = true;
    if (error != 0 || TlsState == kPlain) {
        m_owner->FdConnectSSL(error, this);
        return 1;
    }
    if (!m_handshakePermitted) return 0;
    // Closed by the owner inside one of the handshake's events: nothing more of it runs.
    if (m_socket == INVALID_SOCKET) return 0;
    if (!m_setUpDone && !SetUpHandshake()) {
        FailHandshake(60000);
        return 0;
    }
    if (HandshakeStep() == 1) {
        m_owner->FdConnectSSL(0, this);
        return 1;
    }
    return 0;
}

bool CSSLSocket::SetUpHandshake() {
    const auto& ssl = OpenSslFunctionTable;
    m_setUpDone = true;
    if (m_connection == nullptr) return false;
    if (m_cipherListFailed) return false;
    BIO* bio = NewWinsockBio(m_socket);
    if (bio == nullptr) return false;
    ssl.SSL_set_bio(m_connection, bio, bio);
    if (!ArmCertificateChecks(m_connection, m_settings.host.c_str(), &m_verify)) return false;
    // Servers with several names pick their certificate by the name asked for.
    if (!m_settings.host.empty() && !IsAddressLiteral(m_settings.host))
        ssl.SSL_ctrl(m_connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(m_settings.host.c_str()));
    if (m_context != nullptr) {
        std::string error;
        if (!ApplyEncryption(m_context, m_connection, m_settings.encryption, error)) {
            m_lastTlsError = error;
            return false;
        }
        if (m_trustStore == nullptr)
            m_trustStore = LoadTrustStore(m_context, m_settings.certBag.c_str());
    }
    return true;
}

void CSSLSocket::FailHandshake(int error) {
    if (error == 60000 && m_lastTlsError.empty()) m_lastTlsError = TlsLibraryError("");
    if (m_lastTlsError.size() > kLastTlsErrorSize) m_lastTlsError.resize(kLastTlsErrorSize);
    OpenSslFunctionTable.ERR_clear_error();
    CzevWinSocket::Close();
    FDConnect(error);
}

int CSSLSocket::HandshakeStep() {
    const auto& ssl = OpenSslFunctionTable;
    if (TlsState == kPlain || TlsState == kEstablished) return 1;
    if (TlsState == kHandshake) {
        ssl.ERR_clear_error();
        const int r = ssl.SSL_connect(m_connection);
        const int e = ssl.SSL_get_error(m_connection, r);
        if (e == SSL_ERROR_NONE) {
            TlsState = kHandshakeDone;
        } else if (e == SSL_ERROR_SSL || e == SSL_ERROR_WANT_X509_LOOKUP ||
                   e == SSL_ERROR_SYSCALL) {
            // The library's own reason, which says more than the kind of failure.
            m_lastTlsError = TlsLibraryError(
                e == SSL_ERROR_SYSCALL ? "connection closed during handshake" : "handshake failed");
            FailHandshake(60000);
            return 0;
        } else {
            return 0;  // the next notification goes on
        }
    }
    return HandshakeDone();
}

// The handshake is complete: the events, then the session is established.
int CSSLSocket::HandshakeDone() {
    const auto& ssl = OpenSslFunctionTable;
    const SSL_CIPHER* cipher = ssl.SSL_get_current_cipher(m_connection);
    if (cipher == nullptr) {
        FailHandshake(10053);
        return 0;
    }
    bool accept = true;
    if (!m_owner->FireCryptoInformation(this, ssl.SSL_get_version(m_connection),
                                        ssl.SSL_CIPHER_get_name(cipher), accept))
        return 0;
    if (!accept) {
        FailHandshake(10053);
        return 0;
    }
    if (m_peerCertificate != nullptr) ssl.X509_free(m_peerCertificate);
    m_peerCertificate = ssl.SSL_get1_peer_certificate(m_connection);
    if (m_peerCertificate == nullptr) {
        FailHandshake(10053);
        return 0;
    }
    accept = m_verify.Passed();
    if (!m_owner->FireHostCertificate(this, m_peerCertificate, m_verify.firstCode,
                                      m_verify.texts.c_str(), accept))
        return 0;
    if (!accept) {
        FailHandshake(10053);
        return 0;
    }
    TlsState = kEstablished;
    // The owner may delete the socket in any of these calls: nothing of it is read after one
    // unless its window still exists.
    const HWND window = m_window;
    SSLSocketOwner* const owner = m_owner;
    if (m_controlChannel) {
        owner->AppendControlReply(kTlsReadyReply, sizeof kTlsReadyReply - 1);
        owner->FdRead(0, this);
    } else {
        if (m_settings.implicitFtps) owner->FdConnectSSL(0, this);
        if (IsWindow(window)) owner->FdSendSSL(0, this);
    }
    // The owner may have deleted the socket meanwhile.
    if (IsWindow(window)) AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
    return 0;
}

void CSSLSocket::ShutdownTls() {
    const auto& ssl = OpenSslFunctionTable;
    if (m_connection != nullptr && TlsState == kEstablished &&
        (ssl.SSL_get_shutdown(m_connection) & SSL_SENT_SHUTDOWN) == 0)
        ssl.SSL_shutdown(m_connection);
    ssl.ERR_clear_error();
    TlsState = kPlain;
}

void CSSLSocket::EndSending(bool holdTcpEnd) {
    const auto& ssl = OpenSslFunctionTable;
    if (m_socket == INVALID_SOCKET || m_tcpEndHeld) return;
    m_holdTcpEnd = m_holdTcpEnd || holdTcpEnd;
    // A retry also sends a close_notify the library has marked sent but not yet written.
    if (m_connection != nullptr && TlsState == kEstablished &&
        (m_endSendingPending || (ssl.SSL_get_shutdown(m_connection) & SSL_SENT_SHUTDOWN) == 0)) {
        const int r = ssl.SSL_shutdown(m_connection);
        if (r < 0 && ssl.SSL_get_error(m_connection, r) == SSL_ERROR_WANT_WRITE) {
            // Ending the TCP side now would lose close_notify, and the peer would take the
            // upload for broken.
            ssl.ERR_clear_error();
            m_endSendingPending = true;
            return;
        }
    }
    const bool closeNotifySent = m_connection != nullptr && TlsState == kEstablished &&
                                 (ssl.SSL_get_shutdown(m_connection) & SSL_SENT_SHUTDOWN) != 0;
    ssl.ERR_clear_error();
    m_endSendingPending = false;
    if (m_holdTcpEnd && closeNotifySent) {
        // The peer's answer (its close_notify read, or its close) ends the socket, and the
        // TCP end with it; the timer covers a peer that waits for the TCP end instead.
        m_tcpEndHeld = true;
        SetTimer(kHeldEndSeconds, TIMER_HELD_END);
        return;
    }
    ws::shutdown(m_socket, SD_SEND);
}

void CSSLSocket::SendHeldEnd() {
    if (!m_tcpEndHeld) return;
    KillTimer(TIMER_HELD_END);
    m_tcpEndHeld = false;
    if (m_socket != INVALID_SOCKET) ws::shutdown(m_socket, SD_SEND);
}

bool CSSLSocket::ClearTls() {
    const auto& ssl = OpenSslFunctionTable;
    if (TlsState == kPlain || m_connection == nullptr) {
        m_clearingTls = false;
        TlsState = kPlain;
        return true;
    }
    if (TlsState != kEstablished) return false;
    ssl.ERR_clear_error();
    if ((ssl.SSL_get_shutdown(m_connection) & SSL_SENT_SHUTDOWN) == 0) {
        m_clearingTls = true;
        ssl.SSL_shutdown(m_connection);
    }
    ssl.ERR_clear_error();
    if ((ssl.SSL_get_shutdown(m_connection) & SSL_RECEIVED_SHUTDOWN) == 0) return false;
    m_clearingTls = false;
    TlsState = kPlain;
    return true;
}

void CSSLSocket::Close() {
    SendHeldEnd();
    m_holdTcpEnd = false;
    if (m_socket != INVALID_SOCKET && TlsState == kEstablished) {
        // Records already here (a TLS 1.3 server's tickets) are read first: their sessions
        // serve the next data connections.
        if (m_connection != nullptr) {
            char record[4096];
            while (OpenSslFunctionTable.SSL_read(m_connection, record, sizeof record) > 0) {
            }
            OpenSslFunctionTable.ERR_clear_error();
        }
        ShutdownTls();
        // Records the peer sent that nobody read (TLS 1.3 session tickets on an upload's data
        // connection) would turn the close into a reset, which can cost the peer the tail of
        // what it has not read yet: the end of sending goes first, then what is there is read.
        ws::shutdown(m_socket, SD_SEND);
        char discard[4096];
        while (ws::recv(m_socket, discard, sizeof discard, 0) > 0) {
        }
    }
    CzevWinSocket::Close();
}

void CSSLSocket::FDReceive(int error) {
    Debug("xxx SSLSocket::FDReceive\r\n");
    if (TlsState == kHandshake || TlsState == kHandshakeDone) {
        const HWND window = m_window;
        FDConnect(error);
        if (IsWindow(window) && TlsState == kEstablished) PostNotify(FD_READ);
        return;
    }
    m_owner->FdRead(error, this);
}

void CSSLSocket::FDSend(int error) {
    if (m_endSendingPending) {
        EndSending();
        return;
    }
    if (TlsState == kHandshake || TlsState == kHandshakeDone) {
        const HWND window = m_window;
        if (StartTLS(error) == 1 && IsWindow(window)) PostNotify(FD_WRITE);
        return;
    }
    m_owner->FdSendSSL(error, this);
}

void CSSLSocket::FDConnect(int error) {
    StartTLS(error);
}

void CSSLSocket::FDAccept(int error) {
    m_owner->FdAcceptSSL(error, this);
}

void CSSLSocket::FDClose(int error) {
    Debug("xxx SSLSocket::FDClose\r\n");
    m_owner->FdCloseSSL(error, this);
}

void CSSLSocket::FDTimer(UINT_PTR id) {
    if (id == TIMER_HELD_END) {
        Debug("TLS peer did not answer close_notify: ending sending\r\n");
        SendHeldEnd();
        return;
    }
    m_owner->FdTimerSSL(id, this);
}
