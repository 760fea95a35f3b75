/*
 * Sends commands through ScriptedControl, which records the bytes that would go to the server and
 * can step in through its rewrite hook. The tests compare these bytes, the result, the remembered
 * command and the flag for an awaited reply, because a command that is refused or never goes out
 * must not leave the channel waiting.
 */
#include "ftp/CommandSender.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ControlChannelFixture.h"

namespace {

using zev::test::ScriptedControl;

TEST(CommandSender, SendsOneLineInTheChosenEncoding) {
    struct Case {
        const char16_t* command;
        BOOL utf8;
        std::string bytes;
    } cases[] = {
        {u"USER alice", 0, "USER alice\r\n"},
        {u"CWD /\u00e4", 1, "CWD /\xC3\xA4\r\n"},
        {u"CWD /\u00e4", 0, "CWD /\xE4\r\n"},
        {u"NOOP", 0, "NOOP\r\n"},
    };
    for (const Case& c : cases) {
        // A new control for each row, because sent grows with each call.
        ScriptedControl control;
        control.utf8Encoding = c.utf8;
        EXPECT_EQ(control.Send(c.command), FtpSendResult::Sent);
        EXPECT_EQ(control.sent, c.bytes);
        EXPECT_EQ(std::u16string(control.lastCommand.m_str), c.command);
        EXPECT_EQ(control.awaitingReply, TRUE);
    }
}

TEST(CommandSender, RefusesLineBreaksAndNul) {
    const std::u16string refused[] = {
        u"CWD x\r\nDELE y",
        u"USER a\nPASS b",
        u"MKD a\rb",
        std::u16string(u"RETR a\0b", 8),
    };
    for (const std::u16string& command : refused) {
        ScriptedControl control;
        // An earlier command stands here to show that a refusal leaves it in place.
        control.lastCommand = CComBSTR(u"PWD");
        CComBSTR text{std::u16string_view(command)};
        EXPECT_EQ(FtpSendCommand(control.commandFields, control, text), FtpSendResult::Refused);
        EXPECT_EQ(control.sent, "");
        EXPECT_EQ(std::u16string(control.lastCommand.m_str), u"PWD");
        EXPECT_EQ(control.awaitingReply, FALSE);
    }
}

TEST(CommandSender, HostMayRewriteTheLine) {
    ScriptedControl control;
    std::u16string seen;
    // The hook sees the line with its CR LF already added, and its own text may hold several
    // lines, which a caller's command may not. The remembered command stays the caller's NOOP.
    control.rewriteCommand = [&](CComBSTR& line) {
        seen = line.m_str;
        line = CComBSTR(u"SITE IDLE 60\r\nNOOP\r\n");
    };
    EXPECT_EQ(control.Send(u"NOOP"), FtpSendResult::Sent);
    EXPECT_EQ(seen, u"NOOP\r\n");
    EXPECT_EQ(control.sent, "SITE IDLE 60\r\nNOOP\r\n");
    EXPECT_EQ(std::u16string(control.lastCommand.m_str), u"NOOP");

    ScriptedControl released;
    released.releaseInPreTranslateCommand = true;
    EXPECT_EQ(released.Send(u"QUIT"), FtpSendResult::Released);
    EXPECT_EQ(released.sent, "");

    ScriptedControl emptied;
    emptied.rewriteCommand = [](CComBSTR& line) { line = CComBSTR(u""); };
    EXPECT_EQ(emptied.Send(u"NOOP"), FtpSendResult::Sent);
    EXPECT_EQ(emptied.sent, "");
    EXPECT_EQ(emptied.awaitingReply, FALSE);  // nothing went out, so no reply is owed
}

TEST(CommandSender, AnsiCommandText) {
    ScriptedControl control;
    control.utf8Encoding = 1;
    // The single byte E4 is read as one character and then encoded again as UTF-8, giving C3 A4.
    EXPECT_EQ(FtpSendCommandA(control.commandFields, control, "DELE \xE4"), FtpSendResult::Sent);
    EXPECT_EQ(control.sent, "DELE \xC3\xA4\r\n");
}

}  // namespace
