// The reply to CCC: the control connection leaves TLS. Most servers close their side with
// close_notify and expect ours; a few products drop TLS without one, and so must we there.
#include <cstring>

#include "component/CzevFtpKyrCom.h"
#include "ftp/CommandReplyEnd.h"
#include "net/proxy_socket_ssl.h"

namespace {

bool Contains(const CComBSTR& text, const char16_t* what) {
    return text.View().find(what) != std::u16string_view::npos;
}

// Servers known to go on in the clear at once, without a TLS close.
bool DropsTlsWithoutClose(const CzevFtpKyrCom& o) {
    return Contains(o.GreetingText, u"Secure FTP Server") ||
           Contains(o.GreetingText, u"Connect:Enterprise") ||
           Contains(o.GreetingText, u"EFT Server") || Contains(o.GreetingText, u"Microsoft FTP") ||
           Contains(o.LoginReplyText, u"Connect:Enterprise") || o.CccPlainServer;
}

}  // namespace

void CzevFtpKyrCom::OnClearCommandChannelReply(LONG code) {
    if (code < 200 || code > 209) {
        FailWithReply(code);
        return;
    }
    if (!ControlSocket) return;
    if (!CccShutdownSent) {
        CccShutdownSent = 1;
        if (DropsTlsWithoutClose(*this)) {
            ControlSocket->TlsState = CSSLSocket::kPlain;
            SucceedCommandReply(*this);
            return;
        }
        // close_notify goes out; the reply stays buffered and is read again when the
        // server's close_notify has come.
        if (ControlSocket->ClearTls()) SucceedCommandReply(*this);
        return;
    }
    if (ControlSocket->ClearTls()) SucceedCommandReply(*this);
}
