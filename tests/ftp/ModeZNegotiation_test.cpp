#include "ftp/ModeZNegotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/PropertyRules.h"

namespace {

// The commands a connection sends and whether it compresses, transfer after transfer, with
// the server's reply to every command and the level changes between transfers.
struct Transfer {
    SHORT level;  // the Compression value before this transfer
    std::vector<int> replies;
    std::vector<std::string> commands;
    bool compressed;
};

void RunConnection(const std::vector<Transfer>& transfers) {
    LONG step = kModeZNotStarted;
    SHORT level = transfers.empty() ? 0 : transfers.front().level;
    int n = 0;
    for (const Transfer& t : transfers) {
        // Level changes between transfers follow the Compression property's rule.
        if (t.level != level) {
            step = ModeZStepAfterLevelChange(step, level, t.level);
            level = t.level;
        }
        std::vector<std::string> sent;
        bool compressed = false;
        size_t reply = 0;
        for (;;) {
            ModeZDecision d = NextModeZStep(step, level);
            step = d.step;
            if (d.action == ModeZAction::None) break;
            if (d.action == ModeZAction::Enable) {
                compressed = true;
                break;
            }
            sent.push_back(d.action == ModeZAction::SendModeZ ? "MODE Z"
                                                              : ModeZLevelCommand(level));
            ASSERT_LT(reply, t.replies.size()) << "transfer " << n;
            step = ModeZStepAfterReply(step, t.replies[reply++]);
        }
        EXPECT_EQ(sent, t.commands) << "transfer " << n;
        EXPECT_EQ(compressed, t.compressed) << "transfer " << n;
        ++n;
    }
}

TEST(ModeZNegotiation, CommandsAndCompressionAcrossTransfers) {
    // Accepted: both commands once, then compression on every transfer.
    RunConnection({{6, {200, 200}, {"MODE Z", "OPTS MODE Z LEVEL 6"}, true}, {6, {}, {}, true}});
    // Refused: no level option, no compression, and never again on this connection, even
    // after the level changes.
    RunConnection({{6, {504}, {"MODE Z"}, false},
                   {6, {}, {}, false},
                   {9, {}, {}, false},
                   {0, {}, {}, false}});
    // The level option's answer does not matter once the server is in MODE Z.
    RunConnection({{6, {200, 501}, {"MODE Z", "OPTS MODE Z LEVEL 6"}, true}});
    // Level 0 on a MODE Z connection: the server stays in MODE Z, so the data still goes out
    // compressed (as stored blocks).
    RunConnection({{6, {200, 200}, {"MODE Z", "OPTS MODE Z LEVEL 6"}, true},
                   {0, {200}, {"OPTS MODE Z LEVEL 0"}, true},
                   {3, {200, 200}, {"MODE Z", "OPTS MODE Z LEVEL 3"}, true}});
    // Compression 0 from the start: nothing is sent; switching it on negotiates afresh.
    RunConnection({{0, {}, {}, false}, {5, {200, 200}, {"MODE Z", "OPTS MODE Z LEVEL 5"}, true}});
}

TEST(ModeZNegotiation, ReplyRule) {
    struct Row {
        LONG step;
        int code;
        LONG want;
    } rows[] = {{kModeZRequested, 200, kModeZRequested},
                {kModeZRequested, 504, kModeZOff},
                {kModeZRequested, 421, kModeZOff},
                {kModeZNegotiated, 501, kModeZNegotiated},
                {kModeZNegotiated, 200, kModeZNegotiated}};
    for (const Row& r : rows) EXPECT_EQ(ModeZStepAfterReply(r.step, r.code), r.want);
    EXPECT_EQ(ModeZLevelCommand(9), "OPTS MODE Z LEVEL 9");
}

}  // namespace
