/*
 * Drives the FTP logon as a state machine that moves on by one step per server reply.
 * FtpOnLogonReply builds a LogonStep on the stack and Run picks a handler from the host's State;
 * the handler reads the buffered reply, updates the caller's fields and sends the next command
 * through Send. LogonStep keeps nothing between replies: progress lives in the State and, within
 * SettingDataChannel and LogonInProgress, in logonStep. Host calls that raise events can release
 * the object, so after a false result neither f nor host may be touched. Unless a release cuts it
 * short, a logon ends in Complete, Fail or FailTls.
 */
#include "ftp/Logon.h"

#include <cstring>
#include <string>

#include "component/ErrorTable.h"
#include "ftp/ControlText.h"
#include "ftp/Otp.h"
#include "ftp/ReplyText.h"
#include "net/openssl_functions.h"
#include "typelib/zevFtpKyrCom.h"

namespace {

constexpr LONG kErrorTlsInit = 30054;        // "Failed to initialize SSL/TLS connection."
constexpr LONG kErrorVirtualHost = 30056;    // "Invalid virtual host name."
constexpr LONG kErrorLogonRefused = 30016;   // "Invalid username or password reported by server."
constexpr LONG kErrorAccountNeeded = 30047;  // "Server requires Account property to be set."

bool InRange(LONG code, LONG low, LONG high) {
    return code >= low && code <= high;
}

// Explicit TLS only. FTPSimplicit is left out, so its 220 greeting leads to HOST or USER and not
// to AUTH TLS.
bool IsTlsProtocol(LONG protocol) {
    return protocol == FTPSnodata || protocol == FTPSwithdata;
}

// Chooses between PROT P and PROT C. FTPSnodata is left out, which is why a refused PROT P is
// recorded by changing the protocol to it.
bool ProtectsData(LONG protocol) {
    return protocol == FTPSwithdata || protocol == FTPSimplicit;
}

CComBSTR Text(const char* ansi) {
    return FtpDecodeReplyText(ansi, static_cast<DWORD>(std::strlen(ansi)), false);
}

CComBSTR TableText(LONG code) {
    const char* text = GetErrorText(code);
    return Text(text ? text : "");
}

// A null BSTR has length 0 and adds nothing, so Join(u"USER ", null) gives "USER " with its
// trailing blank.
CComBSTR Join(const char16_t* word, BSTR value) {
    std::u16string line(word);
    line.append(value ? value : u"", SysStringLen(value));
    return CComBSTR(std::u16string_view(line));
}

// The cleanse must come before clear, which only sets the length to zero and leaves the characters
// in memory. OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is
// not read again.
void Wipe(std::string& secret) {
    if (!secret.empty()) OpenSslFunctionTable.OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void Wipe(std::u16string& secret) {
    if (!secret.empty())
        OpenSslFunctionTable.OPENSSL_cleanse(secret.data(), secret.size() * sizeof(char16_t));
    secret.clear();
}

// Overwrites the characters before Empty gives the memory back. Length counts characters, so it is
// scaled to bytes.
void Wipe(CComBSTR& secret) {
    if (secret.m_str)
        OpenSslFunctionTable.OPENSSL_cleanse(secret.m_str, secret.Length() * sizeof(OLECHAR));
    secret.Empty();
}

void Append(std::u16string& line, BSTR value) {
    line.append(value ? value : u"", SysStringLen(value));
}

// Appends a plain UTF-8 password to a command line; every copy of it but the line is wiped.
void AppendSecret(std::u16string& line, std::string& utf8) {
    CComBSTR wide = FtpDecodeReplyText(utf8.data(), static_cast<DWORD>(utf8.size()), true);
    Wipe(utf8);
    Append(line, wide);
    Wipe(wide);
}

class LogonStep {
  public:
    LogonStep(FtpLogonFields& f, FtpLogonHost& host) : f(f), host(host) {}

    void Run();

  private:
    void OnProxyReply();
    // The target as the proxy commands name it: the host, and the port when it is not 21.
    std::u16string Target() const;
    void OnGreetingOrAuth(LONG code);
    void OnDataChannel(LONG code);
    void OnVirtualHost(LONG code);
    void OnLogon(LONG code);
    void OnUserReply(LONG code);
    void ReadFeatures(LONG code);
    void NextAfterFeatures();
    void OnPwd(LONG code);
    void Complete();

    // Clears the buffered reply, sets state and sends; false when the logon is over.
    bool Send(LONG state, BSTR command);
    bool Send(LONG state, const char16_t* command) { return Send(state, CComBSTR(command)); }
    // A refused logon: Connected with the failure, then the connection goes.
    void Fail(LONG code, BSTR text);
    // A greeting or AUTH reply that ends the attempt.
    void FailTls(LONG code);

    FtpLogonFields& f;
    FtpLogonHost& host;
};

void LogonStep::Run() {
    switch (host.CurrentState()) {
        case ProxyConnecting:
            if (host.GetServerResponse()) OnProxyReply();
            break;
        case Connecting:
        case Encrypting:
            // A code of 0 means that no reply is ready: State and fields stay as they are for a
            // later call.
            if (const LONG code = host.GetServerResponse()) OnGreetingOrAuth(code);
            break;
        case SettingDataChannel:
            if (const LONG code = host.GetServerResponse()) OnDataChannel(code);
            break;
        case ChangingVirtualHost:
            if (const LONG code = host.GetServerResponse()) OnVirtualHost(code);
            break;
        case LogonInProgress:
            if (const LONG code = host.GetServerResponse()) OnLogon(code);
            break;
        default:
            break;
    }
}

// Clears the buffer first, so a handler must take what it needs from the reply before it sends.
// Handlers also set their fields before the call, because the State event or the send may release
// the object. A refused command ends the logon through Fail, which reports it in the Connected
// event.
bool LogonStep::Send(LONG state, BSTR command) {
    host.ReplyBuffer().Clear();
    if (!host.SetState(state)) return false;
    switch (host.SendCommand(command)) {
        case FtpSendResult::Sent:
            return true;
        case FtpSendResult::Refused:
            Fail(kFtpUnsafeCommandError, TableText(kFtpUnsafeCommandError));
            return false;
        case FtpSendResult::Released:
            return false;
    }
    return false;
}

// Raises Connected while the socket still exists, then discards it, sets Disconnected and raises
// that event. Each step runs only if the one before did not release the object.
void LogonStep::Fail(LONG code, BSTR text) {
    if (!host.FireConnected(code, text)) return;
    host.DiscardControlSocket();
    if (!host.SetState(Disconnected)) return;
    host.FireDisconnected();
}

// Unlike Fail, this closes the socket and sets Disconnected before it raises Connected with the
// error, and then raises no Disconnected event. The text is the server's reply, taken before
// anything can change the buffer.
void LogonStep::FailTls(LONG code) {
    CComBSTR text = FtpReplyErrorText(host.ReplyBuffer());
    // This branch reports the reply code itself, offset by 40000: a 421 becomes 40421.
    if (host.CurrentState() >= Connected) {
        // The host moved on inside an event: the failure ends that operation instead.
        host.SetLastError(40000 + code);
        if (!host.FireDone(40000 + code, text)) return;
        host.DiscardControlSocket();
        if (!host.SetState(Disconnected)) return;
        host.FireDisconnected();
        return;
    }
    host.SetLastError(kErrorTlsInit);
    host.DiscardControlSocket();
    if (!host.SetState(Disconnected)) return;
    host.FireConnected(kErrorTlsInit, text);
}

// Port 21 gives "host" and port 2121 gives "host:2121".
std::u16string LogonStep::Target() const {
    std::u16string target;
    Append(target, f.hostname);
    if (f.port != 21) {
        target += u':';
        for (const char c : std::to_string(f.port)) target += static_cast<char16_t>(c);
    }
    return target;
}

// The proxy's replies are not read: each one moves the proxy's logon on by one command, and
// the target server's own replies, once it is reached, tell how the logon went.
void LogonStep::OnProxyReply() {
    CComBSTR proxyLogin;
    // The proxy's login and password can each be taken once, so successive replies fall through
    // this method: the first sends USER, the next PASS, the one after that the command that names
    // the target. An empty login or password is skipped at once, without waiting for another
    // reply.
    if (host.TakeProxyLogin(proxyLogin)) {
        std::u16string line = u"USER ";
        if (f.proxyType == ProxyFTPUserAcct) {
            Append(line, f.login);
            line += u'@';
            line += Target();
            line += u' ';
        }
        Append(line, proxyLogin);
        // Staying in ProxyConnecting brings the next reply back to this method.
        Send(ProxyConnecting, CComBSTR(std::u16string_view(line)));
        return;
    }
    CComBSTR proxyPassword;
    if (host.TakeProxyPassword(proxyPassword)) {
        std::u16string line = u"PASS ";
        if (f.proxyType == ProxyFTPUserAcct) {
            // This proxy takes the target's password here and its own with ACCT.
            std::string password = host.PlainPassword();
            AppendSecret(line, password);
        } else {
            Append(line, proxyPassword);
        }
        // Also needed when the target's password was sent, because the proxy's password has been
        // taken by then.
        Wipe(proxyPassword);
        CComBSTR command{std::u16string_view(line)};
        // The BSTR holds its own copy of the command, so the line can be wiped before Send raises
        // events.
        Wipe(line);
        Send(ProxyConnecting, command);
        Wipe(command);
        return;
    }
    std::u16string line;
    switch (f.proxyType) {
        case ProxyFTPSite:
            line = u"SITE " + Target();
            // SITE and OPEN make the proxy connect to the target, whose 220 greeting is then
            // awaited in Connecting. The USER and ACCT forms below go straight to LogonInProgress,
            // where the next reply is read as the answer to the user name.
            Send(Connecting, CComBSTR(std::u16string_view(line)));
            return;
        case ProxyFTPOpen:
            line = u"OPEN " + Target();
            Send(Connecting, CComBSTR(std::u16string_view(line)));
            return;
        case ProxyFTPUser:
            line = u"USER ";
            Append(line, f.login);
            line += u'@';
            line += Target();
            Send(LogonInProgress, CComBSTR(std::u16string_view(line)));
            return;
        case ProxyFTPUserAcct: {
            line = u"ACCT ";
            // Read from the fields, because the socket's copy was wiped when it was taken for the
            // PASS step.
            Append(line, f.proxyPassword);
            CComBSTR command{std::u16string_view(line)};
            Wipe(line);
            Send(LogonInProgress, command);
            Wipe(command);
            return;
        }
        default:
            host.ReplyBuffer().Clear();
            return;
    }
}

void LogonStep::OnGreetingOrAuth(LONG code) {
    if (!host.CollectBanner()) return;
    // Read after CollectBanner, whose event may have changed the State.
    const LONG state = host.CurrentState();
    if (state == Disconnected) return;
    CByteBuffer& reply = host.ReplyBuffer();
    const char* text = reply.GetText();
    const DWORD length = reply.GetLength();

    if (state == Connecting && code == 220 && length > 4) {
        // "220 Ready" is stored as "Ready". A multi-line greeting has '-' in the fourth place and
        // is stored whole, codes included.
        const char* greeting = text[3] == ' ' ? text + 4 : text;
        f.greetingText =
            FtpDecodeReplyText(greeting, static_cast<DWORD>(std::strlen(greeting)), false);
    }
    if (state == Encrypting && code == 234 && length >= 5 && text[3] == ' ' &&
        std::strstr(text + 4, "Go on, try to authenticate!")) {
        f.cccPlainServer = TRUE;
    }
    // The server accepts TLS. The buffer is emptied before the handshake starts because the end of
    // the handshake delivers a 220 reply of its own, which comes back to this method with State
    // still Encrypting.
    if (state == Encrypting && (code == 200 || code == 234 || code == 334)) {
        if (code == 334) {
            f.clearDataChannel = TRUE;
            f.protocol = FTPSwithdata;
        } else {
            f.clearDataChannel = FALSE;
        }
        reply.Clear();
        host.StartControlTls();
        return;
    }
    // During Encrypting, clearDataChannel doubles as the mark that AUTH SSL has been tried. A 500
    // to AUTH TLS finds it FALSE and sends AUTH SSL; a 504 to that finds it TRUE and ends the
    // attempt as code 500.
    if (state == Encrypting && InRange(code, 500, 509)) {
        if (!f.clearDataChannel) {
            // AUTH TLS refused: try the older name once.
            reply.Clear();
            f.clearDataChannel = TRUE;
            Send(Encrypting, u"AUTH SSL");
            return;
        }
        code = 500;
    }
    if (code != 220) {
        FailTls(code);
        return;
    }

    reply.Clear();
    f.logonStep = 0;
    // A 220 can arrive twice for explicit TLS: as the greeting, which leads to AUTH TLS, and after
    // the handshake in Encrypting, which leads to PBSZ. Clearing the flag here gives the AUTH SSL
    // retry its one chance.
    if (IsTlsProtocol(f.protocol) && state != Encrypting) {
        f.clearDataChannel = FALSE;
        Send(Encrypting, u"AUTH TLS");
    } else if (IsTlsProtocol(f.protocol)) {
        Send(SettingDataChannel, u"PBSZ 0");
    } else if (f.virtualHost.Length() != 0) {
        Send(ChangingVirtualHost, Join(u"HOST ", f.virtualHost));
    } else {
        Send(LogonInProgress, Join(u"USER ", f.login));
    }
}

// Takes two replies, told apart by logonStep: 0 is the answer to PBSZ, whose code is not looked
// at, and 1 is the answer to PROT.
void LogonStep::OnDataChannel(LONG code) {
    host.ReplyBuffer().Clear();
    if (f.logonStep == 0) {
        f.logonStep = 1;
        Send(SettingDataChannel, ProtectsData(f.protocol) ? u"PROT P" : u"PROT C");
        return;
    }
    if (code == 534 && ProtectsData(f.protocol)) f.protocol = FTPSnodata;
    // LogonInProgress counts from 0 again. Left at 1, the answer to USER would be handled as the
    // answer to PASS.
    f.logonStep = 0;
    if (f.authentication == authSiteCertificate) {
        Send(LogonInProgress, u"SITE AUTH");
    } else {
        Send(LogonInProgress, Join(u"USER ", f.login));
    }
}

void LogonStep::OnVirtualHost(LONG code) {
    if (!host.CollectBanner()) return;
    if (InRange(code, 220, 229)) {
        Send(LogonInProgress, Join(u"USER ", f.login));
    } else {
        Fail(kErrorVirtualHost, TableText(kErrorVirtualHost));
    }
}

// logonStep tells which command the reply answers: 0 the user name or SITE AUTH, 1 PASS or ACCT, 2
// FEAT, 3 CLNT or OPTS UTF8 ON, 4 PWD, 5 PBSZ, 6 PROT.
void LogonStep::OnLogon(LONG code) {
    if (!host.CollectBanner()) return;
    if (InRange(code, 230, 239) && f.logonStep == 0) {
        // Logged on without a password.
        code = 230;
        f.logonStep = 1;
    }
    switch (f.logonStep) {
        case 0:
            OnUserReply(code);
            return;
        case 1:
            // ACCT goes out once. If the server answers it with another 33x, accountSent is
            // already TRUE and the reply falls through to the refusal below.
            if (InRange(code, 330, 339) && !f.accountSent) {
                if (f.account.Length() == 0) {
                    Fail(kErrorAccountNeeded, TableText(kErrorAccountNeeded));
                    return;
                }
                f.accountSent = TRUE;
                Send(LogonInProgress, Join(u"ACCT ", f.account));
            } else if (InRange(code, 230, 239)) {
                // The text must be copied before Send empties the buffer for FEAT.
                const CByteBuffer& reply = host.ReplyBuffer();
                f.loginReplyText = FtpDecodeReplyText(reply.GetText(), reply.GetLength(), false);
                f.logonStep = 2;
                Send(LogonInProgress, u"FEAT");
            } else {
                const CByteBuffer& reply = host.ReplyBuffer();
                Fail(kErrorLogonRefused, reply.GetLength() >= 5 ? FtpReplyErrorText(reply)
                                                                : TableText(kErrorLogonRefused));
            }
            return;
        case 2:
            ReadFeatures(code);
            NextAfterFeatures();
            return;
        case 3:
            // The answers to CLNT and OPTS UTF8 ON are not checked; a refusal does not stop the
            // logon.
            NextAfterFeatures();
            return;
        case 4:
            OnPwd(code);
            return;
        case 5:
            f.logonStep = 6;
            Send(LogonInProgress, ProtectsData(f.protocol) ? u"PROT P" : u"PROT C");
            return;
        case 6:
            if (code == 534 && ProtectsData(f.protocol)) f.protocol = FTPSnodata;
            // Must follow the 534 check, which may just have changed the protocol. Under
            // FTPSimplicit a 200 gives FALSE, a 500 gives TRUE, and a 534 gives FALSE because the
            // protocol is FTPSnodata by now.
            f.clearDataChannel = code != 200 && f.protocol == FTPSimplicit;
            Complete();
            return;
        default:
            return;
    }
}

// Answers a 33x with PASS. A 53x is reported with its own code, so 530 becomes 40530, and other
// codes become the general refusal.
void LogonStep::OnUserReply(LONG code) {
    CByteBuffer& reply = host.ReplyBuffer();
    if (InRange(code, 530, 539)) {
        Fail(40000 + code, FtpReplyErrorText(reply));
        return;
    }
    if (!InRange(code, 330, 339)) {
        Fail(kErrorLogonRefused, TableText(kErrorLogonRefused));
        return;
    }
    std::string password = host.PlainPassword();
    std::string challenge;
    std::u16string command = u"PASS ";
    // A reply such as "331 otp-md5 99 seed" carries a one-time-password challenge, and the
    // six-word response computed from it is sent in place of the password. A malformed challenge
    // ends the logon; the plain password is not sent instead.
    if (FindOtpChallenge(reply.GetText(), challenge)) {
        char response[kOtpResponseSize];
        const DWORD rejected = ComputeOtpResponse(challenge.c_str(), password.c_str(), response);
        // Wiped before the result is checked, so both outcomes leave no password in this string.
        Wipe(password);
        if (rejected) {
            Fail(kErrorLogonRefused, TableText(kErrorLogonRefused));
            return;
        }
        for (const char* p = response; *p; ++p) command += static_cast<char16_t>(*p);
    } else {
        AppendSecret(command, password);
    }
    CComBSTR line{std::u16string_view(command)};
    OpenSslFunctionTable.OPENSSL_cleanse(command.data(), command.size() * 2);
    f.logonStep = 1;
    Send(LogonInProgress, line);
    // Send may have released the object, so from here on only locals are touched.
    if (line.m_str) OpenSslFunctionTable.OPENSSL_cleanse(line.m_str, line.Length() * 2);
}

// The flags are reset only when FEAT succeeded; after a refusal they keep their earlier values.
// The search is case-sensitive and covers every line of the reply.
void LogonStep::ReadFeatures(LONG code) {
    bool modeZ = false;
    if (InRange(code, 200, 299)) {
        f.utf8Encoding = FALSE;
        f.serverHasMfmt = FALSE;
        f.serverHasMlst = FALSE;
        CByteBuffer& reply = host.ReplyBuffer();
        while (const char* line = reply.GetLine()) {
            if (std::strstr(line, "MODE Z")) modeZ = true;
            if (std::strstr(line, "MFMT")) f.serverHasMfmt = TRUE;
            if (std::strstr(line, "UTF8")) f.utf8Encoding = TRUE;
            if (std::strstr(line, "CLNT")) f.serverHasClnt = TRUE;
            if (std::strstr(line, "MLST")) {
                f.serverHasMlst = TRUE;
                f.listParams = CComBSTR(u"");
            }
        }
    }
    // Without "MODE Z" in the list, or without a list at all, compression is switched off so that
    // it is not negotiated later.
    if (!modeZ) f.compression = 0;
}

// Called after FEAT and again after each command it sends. The sent flags let each one out once:
// with both features the order is CLNT, OPTS UTF8 ON, PWD.
void LogonStep::NextAfterFeatures() {
    if (f.serverHasClnt && !f.clntSent) {
        f.clntSent = TRUE;
        f.logonStep = 3;
        Send(LogonInProgress, Join(u"CLNT ", f.clientName));
    } else if (f.utf8Encoding && !f.utf8Settled) {
        f.utf8Settled = TRUE;
        f.logonStep = 3;
        Send(LogonInProgress, u"OPTS UTF8 ON");
    } else {
        f.logonStep = 4;
        Send(LogonInProgress, u"PWD");
    }
}

void LogonStep::OnPwd(LONG code) {
    if (InRange(code, 200, 299)) {
        const CByteBuffer& reply = host.ReplyBuffer();
        const std::string line(reply.GetText(), std::strcspn(reply.GetText(), "\r\n"));
        // Skips the code and the blank: 257 "/home" is current gives /home. A line of four
        // characters or fewer gives an empty directory.
        const std::string directory = FtpPwdDirectory(line.size() > 4 ? line.c_str() + 4 : "");
        CComBSTR text = FtpDecodeReplyText(directory.data(), static_cast<DWORD>(directory.size()),
                                           f.utf8Encoding != FALSE);
        // Copied before the move below empties text.
        f.remotePath = CComBSTR(std::u16string_view(text.m_str ? text.m_str : u"", text.Length()));
        f.startDirectory = std::move(text);
    }
    // Every protocol but plain FTP sets up data protection here, after the logon. For explicit TLS
    // this repeats PBSZ and PROT; for FTPSimplicit it is the first time.
    if (f.protocol != FTP) {
        f.logonStep = 5;
        Send(LogonInProgress, u"PBSZ 0");
    } else {
        Complete();
    }
}

// LogonCompleted comes after the Connected event, so a blocking Connect is not let go before the
// handler has run.
void LogonStep::Complete() {
    if (!host.SetState(Connected)) return;
    if (!host.FireConnected(0, CComBSTR(u""))) return;
    host.LogonCompleted();
    host.ReplyBuffer().Clear();
}

}  // namespace

void FtpOnLogonReply(FtpLogonFields& f, FtpLogonHost& host) {
    LogonStep(f, host).Run();
}

std::string FtpPwdDirectory(const char* line) {
    const char* quote = std::strpbrk(line, "\"'");
    if (quote) {
        const char* start = quote + 1;
        return std::string(start, std::strcspn(start, "\"'"));
    }
    // Without a quote, "/home is current" gives "/home".
    return std::string(line, std::strcspn(line, " \r\n"));
}
