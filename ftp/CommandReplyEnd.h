// The success end of a command reply: the reply goes, State Connected, Done(0) with an empty
// text.
#pragma once

#include "component/CzevFtpKyrCom.h"

inline void SucceedCommandReply(CzevFtpKyrCom& o) {
    o.ReplyBuffer.Clear();
    if (!o.SetState(Connected)) return;
    o.FireDone(0, CComBSTR(u""));
}
