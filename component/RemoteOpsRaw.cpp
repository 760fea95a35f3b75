// The raw command methods: Site and RawSend write the host's bytes to the control connection
// as they stand (no PreTranslateCommand, no line end of ours); RawReceived feeds text to the
// reply reader as if the server had sent it. Site ends with SiteReply, RawSend with FTPReply;
// neither fires Done.
#include <string>

#include "component/CzevFtpKyrCom.h"
#include "component/StateText.h"
#include "ftp/ControlText.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

constexpr LONG kNotOverSftp = 30037;

// The command word of a raw text: up to the first blank, CR or LF.
CComBSTR FirstWord(std::u16string_view text) {
    const size_t end = text.find_first_of(u" \r\n");
    return CComBSTR(text.substr(0, end));
}

std::u16string_view View(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// The blocking wait of the raw methods: pumps while the session stays in state.
void WaitWhileIn(CzevFtpKyrCom& o, StatesEnum state) {
    int quitCode = 0;
    while (o.Blocking && !o.Job && o.State == state && o.ActiveControlSocket) {
        o.WakeFlags = 0;
        if (!o.PumpMessages(&quitCode)) {
            PostQuitMessage(quitCode);  // the host's own loop must still see its quit
            return;
        }
    }
}

}  // namespace

STDMETHODIMP CzevFtpKyrCom::Site(BSTR command, BSTR* pVal) {
    const CallScope call(*this);
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (Protocol == SFTP) return RaiseError(kNotOverSftp);
    // Only the host's command goes on the line: a line break in it would send a second one.
    if (!FtpIsSafeCommandText(command)) return RaiseError(kFtpUnsafeCommandError);
    // A SITE command may move the server's directory.
    CachedRemoteDir.Empty();
    std::u16string line(u"SITE ");
    line.append(View(command));
    line.append(u"\r\n");
    LastCommand = CComBSTR(u"SITE");
    ReplyBuffer.Clear();
    if (!SetState(ExecutingSite)) return StoppedResult();
    AwaitingReply = 1;
    WriteControlRaw(FtpEncodeReplyText(CComBSTR(std::u16string_view(line)), false));
    if (!Blocking || Job) return S_OK;
    WaitWhileIn(*this, ExecutingSite);
    if (pVal) *pVal = LastReplyText.Copy();
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::RawSend(BSTR data) {
    const CallScope call(*this);
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (Protocol == SFTP) return RaiseError(kNotOverSftp);
    // Raw bytes may hold any command, a CWD among them.
    CachedRemoteDir.Empty();
    LastCommand = FirstWord(View(data));
    ReplyBuffer.Clear();
    if (!SetState(Executing)) return StoppedResult();
    WriteControlRaw(FtpEncodeReplyText(data, false));
    WaitWhileIn(*this, Executing);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::RawReceived(BSTR data) {
    const CallScope call(*this);
    if (State < LogonInProgress || State == ProxyConnecting) return RaiseError(30002);
    if (Protocol == SFTP) return RaiseError(kNotOverSftp);
    const std::string bytes = FtpEncodeReplyText(data, true);
    if (!ReplyBuffer.Append(bytes.data(), static_cast<DWORD>(bytes.size()))) return RaiseError(8);
    if (ActiveControlSocket)
        PostMessage(ActiveControlSocket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
    return S_OK;
}
