// The MODE Z negotiation of the transfer set-up, as decisions on the connection's step:
// 0 not started, 1 "MODE Z" sent (the level option comes next), 9 negotiated, 10 none.
#pragma once

#include <string>

#include "platform/wintypes.h"

enum ModeZStepValue : LONG {
    kModeZNotStarted = 0,
    kModeZRequested = 1,
    kModeZNegotiated = 9,
    kModeZOff = 10,
};

enum class ModeZAction {
    None,             // go on to the directory step
    SendModeZ,        // send "MODE Z"
    SendLevelOption,  // send the level option
    Enable,           // switch the streams on at the Compression level, then the directory step
};

struct ModeZDecision {
    LONG step;
    ModeZAction action;
};

// What the set-up does next for a transfer, and the step it leaves behind.
ModeZDecision NextModeZStep(LONG step, SHORT compression);

// The step after a reply to "MODE Z" or to the level option. A refused "MODE Z" turns
// compression off for the connection; the level option's answer does not matter once the
// server is in MODE Z.
LONG ModeZStepAfterReply(LONG step, int replyCode);

// "OPTS MODE Z LEVEL n".
std::string ModeZLevelCommand(SHORT compression);
