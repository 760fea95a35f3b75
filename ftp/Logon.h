// The logon on the FTP control connection: an FTP-style proxy's own logon, greeting, explicit
// TLS (AUTH TLS, AUTH SSL, PBSZ, PROT), virtual host, user name, password or one-time-password
// response, account, features, client name, UTF-8 and the start directory, up to the Connected
// event.
//
// The main object forwards its logon reply handler here with the fields it owns and an
// FtpLogonHost for the reader, the sender, the State and the events.
#pragma once

#include "component/ByteBuffer.h"
#include "ftp/CommandSender.h"
#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

class FtpLogonHost {
  public:
    virtual ~FtpLogonHost() = default;
    // The reply reader (keep-alive rules included); 0 when no reply is ready.
    virtual LONG GetServerResponse() = 0;
    // Banner, once per connection; false when the object is gone.
    virtual bool CollectBanner() = 0;
    virtual CByteBuffer& ReplyBuffer() = 0;
    virtual LONG CurrentState() = 0;
    // Each returns false when the object was released inside its event.
    virtual bool SetState(LONG state) = 0;
    virtual FtpSendResult SendCommand(BSTR command) = 0;
    virtual bool FireConnected(LONG code, BSTR text) = 0;
    virtual bool FireDisconnected() = 0;
    virtual bool FireDone(LONG code, BSTR text) = 0;
    virtual void SetLastError(LONG code) = 0;
    // Closes and deletes the control socket.
    virtual void DiscardControlSocket() = 0;
    // Starts the control connection's TLS handshake; its end delivers "220 TLS Successfull".
    virtual void StartControlTls() = 0;
    // The password as plain UTF-8, for one use; the caller wipes it.
    virtual std::string PlainPassword() = 0;
    // The logon is complete: the blocking Connect may return.
    virtual void LogonCompleted() = 0;
    // The FTP-style proxy's login and password: the control socket's copies, each handed out
    // once (false when it is empty or gone). The socket's password copy is wiped as it goes;
    // the caller wipes what it got.
    virtual bool TakeProxyLogin(CComBSTR& login) = 0;
    virtual bool TakeProxyPassword(CComBSTR& password) = 0;
};

// The main object's fields the logon reads and writes (properties included).
struct FtpLogonFields {
    LONG& logonStep;
    BOOL& accountSent;
    BOOL& serverHasClnt;
    BOOL& serverHasMfmt;
    BOOL& serverHasMlst;
    BOOL& clntSent;
    BOOL& utf8Settled;
    BOOL& cccPlainServer;
    BOOL& clearDataChannel;
    CComBSTR& greetingText;
    CComBSTR& loginReplyText;
    CComBSTR& startDirectory;
    // Properties.
    ProtocolsEnum& protocol;
    AuthenticationsEnum& authentication;
    BOOL& utf8Encoding;
    SHORT& compression;
    CComBSTR& login;
    CComBSTR& account;
    CComBSTR& virtualHost;
    CComBSTR& clientName;
    CComBSTR& listParams;
    CComBSTR& remotePath;
    // The target and the FTP-style proxy in front of it.
    CComBSTR& hostname;
    LONG& port;
    ProxyTypes& proxyType;
    CComBSTR& proxyPassword;
};

// Handles the reply waiting on the control connection in the logon States (ProxyConnecting,
// Connecting, Encrypting, LogonInProgress, SettingDataChannel, ChangingVirtualHost); nothing in
// others.
void FtpOnLogonReply(FtpLogonFields& f, FtpLogonHost& host);

// The directory named by a PWD reply line: between the first quote and the next one, or the
// first word when the line has no quote.
std::string FtpPwdDirectory(const char* line);
