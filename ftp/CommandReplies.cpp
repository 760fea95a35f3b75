// The replies of the FTP operations that need no data connection and end on one reply (or, for
// a rename, two): MKD, DELE and RMD, the CWD probe, the attribute setters, the checksum
// commands, RNFR and RNTO, and the end of an abort.
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "ftp/CommandReplyEnd.h"
#include "ftp/ReplyText.h"

namespace {

bool Is2xx(LONG code) {
    return code >= 200 && code <= 299;
}

bool Is25x(LONG code) {
    return code >= 250 && code <= 259;
}

}  // namespace

void CzevFtpKyrCom::OnMakeDirReply(LONG code) {
    if (Is25x(code))
        SucceedCommandReply(*this);
    else
        FailWithReply(code);
}

void CzevFtpKyrCom::OnRemoveReply(LONG code) {
    if (Is2xx(code))
        SucceedCommandReply(*this);
    else
        FailWithReply(code);
}

void CzevFtpKyrCom::OnSetAttributesReply(LONG code) {
    if (Is2xx(code))
        SucceedCommandReply(*this);
    else
        FailWithReply(code);
}

void CzevFtpKyrCom::OnCheckDirReply(LONG code) {
    if (Is25x(code)) {
        CheckDirResult = 0;
        SucceedCommandReply(*this);
        return;
    }
    CheckDirResult = 40000 + code;
    FailWithReply(code);
}

void CzevFtpKyrCom::OnRemoteCRCReply(LONG code) {
    if (!Is2xx(code)) {
        FailWithReply(code);
        return;
    }
    const std::string text = FtpChecksumReplyText(ReplyBuffer);
    // The checksum alone becomes the ListItem text, which RemoteCRC returns.
    ClearListingText();
    if (!ListingBuffer.Append(text.data(), static_cast<DWORD>(text.size()))) {
        ReplyBuffer.Clear();
        if (!SetState(Connected)) return;
        FireDone(8, ConnectionErrorText(8));
        return;
    }
    SucceedCommandReply(*this);
}

void CzevFtpKyrCom::OnRenameReply(LONG code) {
    if (OperationState == RenamingFile && code == 350) {
        // RNFR accepted: the new name (in RemotePath since Rename) follows in the same State.
        OperationState = Connected;
        ReplyBuffer.Clear();
        std::u16string command(u"RNTO ");
        command.append(RemotePath.View());
        if (SendCommand(CComBSTR(std::u16string_view(command))) == FtpSendResult::Refused)
            FailUnsafeCommand();
        return;
    }
    if (OperationState == Connected && Is2xx(code)) {
        SucceedCommandReply(*this);
        return;
    }
    FailWithReply(code);
}

void CzevFtpKyrCom::OnAbortReply(LONG code, CzevWinSocket* socket) {
    // The replies to ABOR and to the aborted transfer come without events; the reply to the
    // marker PWD ends the sequence.
    while (code != 0) {
        ConsumeCommand();
        if (code == 257) {
            if (!SetState(Connected)) return;
            FireDone(40551, ConnectionErrorText(40551));
            return;
        }
        code = GetServerResponse(socket);
    }
}

void CzevFtpKyrCom::EndAbortedTransfer() {
    DropTransfer();
    if (!SetState(Aborting)) return;
    if (SendCommandA("PWD") == FtpSendResult::Refused) FailUnsafeCommand();
}
