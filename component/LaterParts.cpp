// Stand-ins for builds without the data channel, the remote operations and the multi-file
// walker: their definitions take the place of these weak ones.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"

// Called only while a multi-file job exists, which only the walker makes.
__attribute__((weak)) void CzevFtpKyrCom::LoopFilesStep(LONG, BSTR) {
    std::abort();
}

// Without the listing objects no collection can be made: say so, never hand out nothing.
__attribute__((weak)) HRESULT CzevFtpKyrCom::BuildDirItems() {
    return E_NOTIMPL;
}

// Reply handlers of the transfer chain and the remote operations: the dispatcher calls each
// only in a State that its own operation sets, so none is reached before it exists.
#define ZEV_UNREACHED_HANDLER(name)                        \
    __attribute__((weak)) void CzevFtpKyrCom::name(LONG) { \
        std::abort();                                      \
    }
ZEV_UNREACHED_HANDLER(OnTypeReply)
ZEV_UNREACHED_HANDLER(OnCwdReply)
ZEV_UNREACHED_HANDLER(OnSizeReply)
ZEV_UNREACHED_HANDLER(OnRestReply)
ZEV_UNREACHED_HANDLER(OnMakeDirReply)
ZEV_UNREACHED_HANDLER(OnRemoveReply)
ZEV_UNREACHED_HANDLER(OnRenameReply)
ZEV_UNREACHED_HANDLER(OnClearCommandChannelReply)
ZEV_UNREACHED_HANDLER(OnRemoteCRCReply)
ZEV_UNREACHED_HANDLER(OnCheckDirReply)
ZEV_UNREACHED_HANDLER(OnGetAttributesReply)
ZEV_UNREACHED_HANDLER(OnSetAttributesReply)
#undef ZEV_UNREACHED_HANDLER
__attribute__((weak)) void CzevFtpKyrCom::NextTransferStep() {
    std::abort();
}
__attribute__((weak)) void CzevFtpKyrCom::OnAbortReply(LONG, CzevWinSocket*) {
    std::abort();
}
