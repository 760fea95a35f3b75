#include "ftp/ModeZNegotiation.h"

ModeZDecision NextModeZStep(LONG step, SHORT compression) {
    switch (step) {
        case kModeZNotStarted:
            if (compression == 0) return {kModeZOff, ModeZAction::None};
            return {kModeZRequested, ModeZAction::SendModeZ};
        case kModeZRequested:
            return {kModeZNegotiated, ModeZAction::SendLevelOption};
        case kModeZNegotiated:
            // Also at level 0: the server stays in MODE Z, so the data goes out as stored
            // deflate blocks rather than not at all.
            return {kModeZNegotiated, ModeZAction::Enable};
        default:
            return {kModeZOff, ModeZAction::None};
    }
}

LONG ModeZStepAfterReply(LONG step, int replyCode) {
    const bool positive = replyCode >= 200 && replyCode <= 299;
    if (positive || step == kModeZNegotiated) return step;
    return kModeZOff;
}

std::string ModeZLevelCommand(SHORT compression) {
    return "OPTS MODE Z LEVEL " + std::to_string(compression);
}
