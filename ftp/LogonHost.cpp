// The main object as the logon's host: its reader, sender, State, events and control socket.
#include <cstring>

#include "component/CzevFtpKyrCom.h"
#include "ftp/Logon.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

// Lives for one reply on the stack of OnLogonReply and owns neither the object nor the socket.
class ObjectLogonHost final : public FtpLogonHost {
  public:
    ObjectLogonHost(CzevFtpKyrCom& o, CzevWinSocket* socket) : o(o), socket(socket) {}

    LONG GetServerResponse() override { return o.GetServerResponse(socket); }
    bool CollectBanner() override { return o.CollectBanner(); }
    CByteBuffer& ReplyBuffer() override { return o.ReplyBuffer; }
    LONG CurrentState() override { return o.State; }
    bool SetState(LONG state) override { return o.SetState(static_cast<StatesEnum>(state)); }
    FtpSendResult SendCommand(BSTR command) override { return o.SendCommand(command); }
    bool FireConnected(LONG code, BSTR text) override { return o.FireConnected(code, text); }
    bool FireDisconnected() override { return o.FireDisconnected(); }
    bool FireDone(LONG code, BSTR text) override { return o.FireDone(code, text); }
    void SetLastError(LONG code) override { o.LastError = code; }
    void DiscardControlSocket() override {
        // The timer is stopped first, while the socket it belongs to still exists.
        if (o.ActiveControlSocket) o.ActiveControlSocket->KillTimer(TIMER_SECOND);
        o.DeleteControlSockets();
    }
    void StartControlTls() override {
        CProxySocketSSL* control = o.ControlSocket;
        // Without a control socket no handshake starts, and State stays as the caller left it.
        if (!control) return;
        control->m_controlChannel = true;
        control->BeginTls(false);
        control->FDConnect(0);
    }
    std::string PlainPassword() override {
        DWORD length = 0;
        const char* plain = o.Password.ToUtf8Rotated(&length);
        // The copy is made before WipeNarrow clears the object's narrow form. A null result gives
        // an empty password.
        std::string copy(plain ? plain : "", plain ? length : 0);
        o.Password.WipeNarrow();
        return copy;
    }
    // Sets one bit and keeps the other wake flags.
    void LogonCompleted() override { o.WakeFlags |= 16; }
    bool TakeProxyLogin(CComBSTR& login) override {
        if (!o.ControlSocket) return false;
        return Take(o.ControlSocket->ProxyLogin, login);
    }
    bool TakeProxyPassword(CComBSTR& password) override {
        if (!o.ControlSocket) return false;
        return Take(o.ControlSocket->ProxyPassword, password);
    }

  private:
    // Each copy the socket carries is used once.
    static bool Take(CBstrAnsi& copy, CComBSTR& out) {
        // False for an empty copy is what makes the proxy logon skip that command. Wiping after
        // the copy makes a second call return false as well.
        if (copy.IsEmpty()) return false;
        out = CComBSTR(std::u16string_view(copy.Get(), copy.Length()));
        copy.Wipe();
        return true;
    }

    CzevFtpKyrCom& o;
    CzevWinSocket* socket;
};

}  // namespace

// The initializers must follow the order in which FtpLogonFields declares its members. Many
// neighbours share a type, such as the BOOL flags and the CComBSTR texts, so two swapped names
// would still compile and bind the wrong fields. The references write straight into the object,
// which is how progress lasts from one reply to the next.
void CzevFtpKyrCom::OnLogonReply(CzevWinSocket* socket) {
    FtpLogonFields fields{LogonStep,     AccountSent,    ServerHasClnt,
                          ServerHasMfmt, ServerHasMlst,  ClntSent,
                          Utf8Settled,   CccPlainServer, ClearDataChannel,
                          GreetingText,  LoginReplyText, StartDirectory,
                          Protocol,      Authentication, UTF8Encoding,
                          Compression,   Login,          Account,
                          VirtualHost,   ClientName,     ListParams,
                          RemotePath,    Hostname,       Port,
                          ProxyType,     ProxyPassword};
    ObjectLogonHost host(*this, socket);
    // Nothing may follow this call that uses the object, since an event raised inside it may have
    // released it.
    FtpOnLogonReply(fields, host);
}
