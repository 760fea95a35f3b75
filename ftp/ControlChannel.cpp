// The main object's control-channel members that need no socket of their own.
#include "component/CzevFtpKyrCom.h"
#include "ftp/ObjectFields.h"
#include "ftp/ReplyText.h"

// The end of every operation: a command left unanswered has its late reply dropped, and the
// replies of keep-alive NOOPs already buffered are swallowed.
void CzevFtpKyrCom::ConsumeNoopReplies() {
    FtpReplyFields fields = ObjectReplyFields(*this);
    const std::string debug = ObjectDebugPath(*this);
    FtpNoteOperationEnded(fields, debug.c_str());
}

void CzevFtpKyrCom::ConsumeCommand() {
    FtpReplyFields fields = ObjectReplyFields(*this);
    const std::string debug = ObjectDebugPath(*this);
    FtpConsumeCommand(fields, debug.c_str());
}

bool CzevFtpKyrCom::CollectBanner() {
    if (BannerFired) return true;
    BannerFired = 1;
    CComBSTR text = FtpBannerText(ReplyBuffer);
    return FireBanner(text);
}
