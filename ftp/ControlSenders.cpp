// The small command senders of the FTP operations, the reply error convention and the SITE
// reply handler.
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "ftp/ReplyText.h"

namespace {

CComBSTR Join(const char16_t* word, BSTR value) {
    std::u16string line(word);
    if (value) line.append(value, SysStringLen(value));
    return CComBSTR(std::u16string_view(line));
}

}  // namespace

// Ends the operation without any network traffic. False means that the object must not be used
// further.
bool CzevFtpKyrCom::FailUnsafeCommand() {
    if (!SetState(Connected)) return false;
    return FireDone(kFtpUnsafeCommandError, ConnectionErrorText(kFtpUnsafeCommandError));
}

// A caller must stop on false: after a refusal the operation has already been ended here, and
// after a release the object is gone.
bool CzevFtpKyrCom::SendOrFail(BSTR command) {
    switch (SendCommand(command)) {
        case FtpSendResult::Sent:
            return true;
        case FtpSendResult::Refused:
            FailUnsafeCommand();
            return false;
        case FtpSendResult::Released:
            return false;
    }
    return false;
}

// The reply code is offset by 40000, so a 550 reply is reported as error 40550.
bool CzevFtpKyrCom::FailWithReply(LONG code) {
    return EndTransfer(40000 + code, FtpReplyErrorText(ReplyBuffer));
}

namespace {

// Clears the buffered reply, enters state and sends; false when nothing went out.
bool SendInState(CzevFtpKyrCom& o, StatesEnum state, BSTR command) {
    // The old reply goes first, so that the next one starts in an empty buffer. SetState comes
    // before the command, and when it returns false nothing is sent and the object is not touched
    // again.
    o.ReplyBuffer.Clear();
    if (!o.SetState(state)) return false;
    return o.SendOrFail(command);
}

}  // namespace

bool CzevFtpKyrCom::SendCwd(CComBSTR path) {
    return SendInState(*this, ChangingDirectory, Join(u"CWD ", path));
}

bool CzevFtpKyrCom::SendRmd() {
    return SendInState(*this, RemovingFile, Join(u"RMD ", RemotePath));
}

bool CzevFtpKyrCom::SendMkd() {
    return SendInState(*this, MakingDirectory, Join(u"MKD ", RemotePath));
}

bool CzevFtpKyrCom::SendRnfr(CComBSTR oldName) {
    OperationState = RenamingFile;
    // The sender stores the command as LastCommand, which the rename reply reads.
    return SendInState(*this, RenamingFile, Join(u"RNFR ", oldName));
}

bool CzevFtpKyrCom::SendDele() {
    // SendRmd enters the same RemovingFile state but leaves OperationState alone; only DELE
    // records it here.
    OperationState = RemovingFile;
    return SendInState(*this, RemovingFile, Join(u"DELE ", RemotePath));
}

bool CzevFtpKyrCom::SendType(const char* letter) {
    std::u16string command(u"TYPE ");
    // The letter is widened one character at a time, which suits ASCII only; null leaves a bare
    // "TYPE ".
    for (const char* c = letter; c && *c; ++c) command += static_cast<char16_t>(*c);
    return SendInState(*this, SettingTransferMode, CComBSTR(std::u16string_view(command)));
}

bool CzevFtpKyrCom::SendSize() {
    RemoteSizeUnknown = 0;
    // The file part is preferred, and the whole RemotePath is the fallback when that part is
    // empty.
    const CComBSTR& name = RemoteFilePart.Length() ? RemoteFilePart : RemotePath;
    return SendInState(*this, CheckRemoteSize, Join(u"SIZE ", name));
}

void CzevFtpKyrCom::OnSiteReply(LONG code) {
    ConsumeCommand();
    // The text is reworked before the state change, so a handler run by SetState already finds the
    // final LastReplyText.
    LastReplyText = FtpSiteReplyText(LastReplyText);
    if (!SetState(Connected)) return;
    FireSiteReply(static_cast<SHORT>(code), LastReplyText);
}
