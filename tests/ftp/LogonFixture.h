// The logon driven over the scripted control channel: each server reply arrives as one
// notification, a started TLS handshake delivers the socket's pseudo reply, and every command,
// State and event is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ftp/Logon.h"
#include "tests/ftp/ControlChannelFixture.h"

namespace zev::test {

// One recorded event; Connected and Done share this form.
struct ConnectedEvent {
    LONG code;
    std::string text;
};

class LogonHarness : public FtpLogonHost {
  public:
    ScriptedControl control;

    LONG logonStep = 0;
    BOOL accountSent = 0, serverHasClnt = 0, serverHasMfmt = 0, serverHasMlst = 0, clntSent = 0,
         utf8Settled = 0, cccPlainServer = 0, clearDataChannel = 1;
    CComBSTR greetingText, loginReplyText, startDirectory;
    ProtocolsEnum protocol = FTP;
    AuthenticationsEnum authentication = authPassword;
    SHORT compression = 6;
    CComBSTR login{u"peertest"}, account, virtualHost, clientName{u"tester"}, listParams{u"-al"},
        remotePath;
    std::string password = "Peer-Pass-1";
    CComBSTR hostname{u"target.example"};
    LONG port = 21;
    ProxyTypes proxyType = ProxyNone;
    // What the control socket carries for an FTP-style proxy; each is handed out once.
    CComBSTR proxyLogin, proxyPassword, proxyPasswordCopy;
    FtpLogonFields fields{logonStep,     accountSent,    serverHasClnt,
                          serverHasMfmt, serverHasMlst,  clntSent,
                          utf8Settled,   cccPlainServer, clearDataChannel,
                          greetingText,  loginReplyText, startDirectory,
                          protocol,      authentication, control.utf8Encoding,
                          compression,   login,          account,
                          virtualHost,   clientName,     listParams,
                          remotePath,    hostname,       port,
                          proxyType,     proxyPassword};

    std::vector<LONG> states;
    std::vector<ConnectedEvent> connected, done;
    int disconnected = 0, banners = 0, tlsStarts = 0;
    LONG lastError = 0;
    bool discarded = false, completed = false, pseudoReplyDue = false;

    // Sets the state directly, so the starting state does not appear in states.
    explicit LogonHarness(LONG startState = Connecting) { control.state = startState; }

    LONG GetServerResponse() override { return FtpGetServerResponse(control.fields, control); }
    bool CollectBanner() override {
        ++banners;
        return true;
    }
    CByteBuffer& ReplyBuffer() override { return control.replyBuffer; }
    LONG CurrentState() override { return control.state; }
    bool SetState(LONG state) override {
        control.state = state;
        states.push_back(state);
        return true;
    }
    FtpSendResult SendCommand(BSTR command) override {
        return FtpSendCommand(control.commandFields, control, command);
    }
    bool FireConnected(LONG code, BSTR text) override {
        connected.push_back({code, Narrow(text)});
        if (code) lastError = code;
        return true;
    }
    bool FireDisconnected() override {
        ++disconnected;
        return true;
    }
    bool FireDone(LONG code, BSTR text) override {
        done.push_back({code, Narrow(text)});
        return true;
    }
    void SetLastError(LONG code) override { lastError = code; }
    void DiscardControlSocket() override { discarded = true; }
    void StartControlTls() override {
        ++tlsStarts;
        pseudoReplyDue = true;
    }
    std::string PlainPassword() override { return password; }
    void LogonCompleted() override { completed = true; }
    bool TakeProxyLogin(CComBSTR& out) override { return Take(proxyLogin, out); }
    bool TakeProxyPassword(CComBSTR& out) override { return Take(proxyPasswordCopy, out); }
    static bool Take(CComBSTR& copy, CComBSTR& out) {
        if (copy.Length() == 0) return false;
        out = copy;
        copy.Empty();
        return true;
    }

    // The server's replies, one notification each.
    void Play(const std::vector<std::string>& replies) {
        for (const std::string& reply : replies) {
            control.pieces.push_back(reply);
            FtpOnLogonReply(fields, *this);
            // The flag is cleared before the logon runs again, so a handshake started by that very
            // call is noticed and served by another round.
            while (pseudoReplyDue) {
                // The handshake's end, as the TLS socket reports it.
                pseudoReplyDue = false;
                // Goes straight into the reply buffer rather than into pieces, because it comes
                // from the socket and not from the server.
                control.replyBuffer.AppendCStr("220 TLS Successfull\r\n");
                FtpOnLogonReply(fields, *this);
            }
        }
    }

    // A negative descriptor means that no connection was opened, as in a run that is only
    // scripted.
    ~LogonHarness() override {
        if (control.fd >= 0) ::close(control.fd);
    }

    // Logs on to a real server on the loopback: each time bytes are there, the logon reads.
    // Returns when Connected has fired, the server closed, or nothing came for a long time.
    void LogOnTo(uint16_t port) {
        control.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed ASSERT leaves only this function; the caller goes on, so it should check
        // connected afterwards.
        ASSERT_EQ(::connect(control.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // pseudoReplyDue is not served in this loop, so it suits logons that stay in the clear.
        while (connected.empty()) {
            pollfd p{control.fd, POLLIN, 0};
            // Waits at most 20 seconds for each round; a close by the server also counts as
            // readable and is told apart below.
            ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no reply; sent so far: " << control.sent;
            char probe;
            // Peeking leaves the byte in place for the logon to read. A result of 0 is the
            // server's orderly close.
            if (::recv(control.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
            FtpOnLogonReply(fields, *this);
        }
    }

    std::vector<std::string> Commands() const {
        std::vector<std::string> lines;
        size_t start = 0;
        // Cuts at each line end and skips its two characters: with "USER a" first, end is 6 and
        // the next search starts at 8. Text after the last line end is left out.
        for (size_t end; (end = control.sent.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            lines.push_back(control.sent.substr(start, end - start));
        }
        return lines;
    }
};

}  // namespace zev::test
