/*
 * Feeds FTP server bytes to the reply scanner and to the reader built on it, and checks what comes
 * back. The first tests call the scanning functions directly on a buffer; the rest drive a
 * ScriptedControl, where Notify delivers a piece of bytes and returns a reply code, or 0 when
 * there is nothing to act on. The reply stays at the front of the buffer until Consume removes it,
 * and ReadAgain then looks at what follows. Events land in control.replies, so a test can tell a
 * reply that was reported from one that was returned. State and sent commands are set up before
 * the bytes arrive, because they decide which replies are dropped.
 */
#include "ftp/ReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/ReplyScan.h"
#include "tests/ftp/ControlChannelFixture.h"
#include "tests/harness/temp_dir.h"

namespace {

using zev::test::ScriptedControl;

// A frame counts the line end, the text does not: "226 bare\n" takes 9 bytes of which 8 are text.
// In a multi-line reply the inner line ends belong to the text and the last one does not, so three
// lines of 9 bytes give a frame of 27 and a text of 25. Incomplete input takes 0 bytes, and a
// stray line takes itself alone, which leaves the "220 x" after "garbage" to be scanned next.
TEST(ReplyFraming, FrontReplyOfTheBufferedBytes) {
    struct Case {
        const char* bytes;
        FtpReplyFrame::Kind kind;
        int code;
        bool multiLine;
        const char* text;  // the reply text
        DWORD frame;       // bytes taken by the reply
    } cases[] = {
        {"220 ready\r\n331 x\r\n", FtpReplyFrame::Reply, 220, false, "220 ready", 11},
        {"220 ready", FtpReplyFrame::Incomplete, 0, false, "", 0},
        {"226 bare\n", FtpReplyFrame::Reply, 226, false, "226 bare", 9},
        {"220-one\r\n220-two\r\n220 end\r\n", FtpReplyFrame::Reply, 220, true,
         "220-one\r\n220-two\r\n220 end", 27},
        // Lines inside may begin with anything, another code included.
        {"150-a\r\n b\r\n230 c\r\n150 d\r\n", FtpReplyFrame::Reply, 150, true,
         "150-a\r\n b\r\n230 c\r\n150 d", 25},
        {"150-a\r\n150 end", FtpReplyFrame::Incomplete, 0, false, "", 0},
        {"211-x\r\n211\r\n", FtpReplyFrame::Reply, 211, true, "211-x\r\n211", 12},
        // A TAB stays in the text and does not end the reply.
        {"220 a\tb\r\n", FtpReplyFrame::Reply, 220, false, "220 a\tb", 9},
        // Only the code: a reply with no text, not the start of a multi-line one.
        {"550\r\n", FtpReplyFrame::Reply, 550, false, "550", 5},
        {"220x\r\n", FtpReplyFrame::Reply, 220, false, "220x", 6},
        // Lines that cannot start a reply.
        {"garbage\r\n220 x\r\n", FtpReplyFrame::StrayLine, 0, false, "", 9},
        {"\r\n", FtpReplyFrame::StrayLine, 0, false, "", 2},
        {" 220 x\r\n", FtpReplyFrame::StrayLine, 0, false, "", 8},
        {"22\n", FtpReplyFrame::StrayLine, 0, false, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string bytes = c.bytes;
        const FtpReplyFrame frame = ScanFtpReply(bytes.data(), static_cast<DWORD>(bytes.size()));
        EXPECT_EQ(frame.kind, c.kind);
        EXPECT_EQ(frame.frameLength, c.frame);
        // Code, multiLine and text are compared for complete replies alone; in the other rows
        // those columns are just fillers.
        if (c.kind == FtpReplyFrame::Reply) {
            EXPECT_EQ(frame.code, c.code);
            EXPECT_EQ(frame.multiLine, c.multiLine);
            EXPECT_EQ(bytes.substr(0, frame.textLength), c.text);
        }
    }
}

// Pieces arrive one per notification; every reply the reader hands out is consumed by the
// "handler" and the buffer is read again until nothing more is ready.
struct Delivery {
    const char* name;
    std::vector<std::string> pieces;
    // Chooses how reply bytes are decoded. The expected texts are UTF-8 either way, so the single
    // ANSI byte E4 has to come out as C3 A4.
    BOOL utf8;
    std::vector<LONG> codes;         // every non-zero result, in order
    std::vector<std::string> texts;  // the FTPReply texts, in order
};

std::vector<Delivery> Deliveries() {
    std::vector<Delivery> d;
    d.push_back(
        {"split single line", {"220 Serv", "ice ready\r\n"}, 0, {220}, {"220 Service ready"}});
    std::vector<std::string> bytes;
    // One string per character, so each CR, LF and digit arrives in its own notification. No code
    // may come back until the line feed after "220 Go".
    for (char c : std::string("220-Welcome\r\n220-to here\r\n220 Go\r\n")) bytes.push_back({c});
    d.push_back(
        {"multi-line byte by byte", bytes, 1, {220}, {"220-Welcome\r\n220-to here\r\n220 Go"}});
    d.push_back({"two replies in one piece",
                 {"350 Ready\r\n250 Done\r\n"},
                 0,
                 {350, 250},
                 {"350 Ready", "250 Done"}});
    d.push_back({"stray line before a reply", {"hello there\r\n220 Hi\r\n"}, 0, {220}, {"220 Hi"}});
    d.push_back(
        {"stray line alone, reply later", {"\r\n", "noise\n", "230 In\r\n"}, 0, {230}, {"230 In"}});
    d.push_back({"tab inside a reply",
                 {"220 a\tb\r\n331 Next\r\n"},
                 0,
                 {220, 331},
                 {"220 a\tb", "331 Next"}});
    d.push_back({"bare line feeds", {"200 A\n200 B\n"}, 0, {200, 200}, {"200 A", "200 B"}});
    // The explicit length of 9 keeps the bytes after the NUL; built from the bare literal, the
    // string would stop at "220 a".
    d.push_back({"NUL bytes dropped", {std::string("220 a\0b\r\n", 9)}, 0, {220}, {"220 ab"}});
    d.push_back(
        {"single-line reply in UTF-8", {"257 \"/\xC3\xA4\"\r\n"}, 1, {257}, {"257 \"/\xC3\xA4\""}});
    d.push_back(
        {"single-line reply in ANSI", {"257 \"/\xE4\"\r\n"}, 0, {257}, {"257 \"/\xC3\xA4\""}});
    return d;
}

// The bound on a line leaves out its line end: "220 " plus kMaxReplyLine - 4 characters is exactly
// at the limit, and one more character breaks it. A line that is too long is caught without
// waiting for its line feed, so a peer that sends none cannot make the buffer grow on.
TEST(ReplyFraming, BoundsOfLinesAndReplies) {
    const std::string longLine(kMaxReplyLine, 'x');
    // Builds an open multi-line reply from whole lines of 1006 bytes, so the result can exceed the
    // requested size by up to 1005. The cases that must stay within the bound therefore ask for
    // 2000 less, which also leaves room for the closing "220 end". The last case adds 4000 to the
    // second reply to make up for that, so the total is past twice kMaxReplyBytes.
    auto multi = [](size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += "220-" + std::string(1000, 'm') + "\r\n";
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool over;
    } cases[] = {
        {"a line at the bound", "220 " + longLine.substr(4) + "\r\n", false},
        {"a line one past it", "220 " + longLine.substr(3) + "\r\n", true},
        {"a line past it before its line feed", "220 " + longLine, true},
        {"a stray line past it", "x" + longLine + "\n220 ok\r\n", true},
        {"a long reply still open", multi(kMaxReplyBytes - 2000), false},
        {"a reply that has outgrown the bound", multi(kMaxReplyBytes + 1), true},
        {"a long reply complete", multi(kMaxReplyBytes - 2000) + "220 end\r\n", false},
        {"more waiting than two replies may hold",
         multi(kMaxReplyBytes - 2000) + "220 end\r\n" + multi(kMaxReplyBytes + 4000), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpReplyBreaksBounds(c.bytes.data(), DWORD(c.bytes.size())), c.over) << c.name;
}

TEST(ReplyReader, AssemblesRepliesWhateverTheSplit) {
    for (const Delivery& d : Deliveries()) {
        SCOPED_TRACE(d.name);
        ScriptedControl control;
        control.utf8Encoding = d.utf8;
        std::vector<LONG> codes;
        for (const std::string& piece : d.pieces) {
            // Consume has to come before ReadAgain: an unconsumed reply is returned again with the
            // same code, and this loop would not end. A piece that completes no reply yields 0 and
            // skips the loop.
            for (LONG code = control.Notify(piece); code != 0; code = control.ReadAgain()) {
                codes.push_back(code);
                control.Consume();
            }
        }
        EXPECT_EQ(codes, d.codes);
        std::vector<std::string> texts;
        for (const auto& r : control.replies) texts.push_back(r.text);
        EXPECT_EQ(texts, d.texts);
        // Stray lines never show up in codes or texts, so the empty buffer is what proves the
        // reader removed them itself.
        EXPECT_EQ(control.Buffered(), "");
    }
}

// Reading the front reply three times returns its code each time, but the host sees one
// PreTranslateReply and one FTPReply, and the bytes stay as the first read left them.
TEST(ReplyReader, ReadingAgainWithoutConsumingIsSilent) {
    for (const char* reply : {"550 No such file\r\n", "211-Features\r\n MLST\r\n211 End\r\n"}) {
        SCOPED_TRACE(reply);
        ScriptedControl control;
        const LONG code = control.Notify(reply);
        EXPECT_NE(code, 0);
        const std::string front = control.Buffered();
        EXPECT_EQ(control.ReadAgain(), code);
        EXPECT_EQ(control.ReadAgain(), code);
        EXPECT_EQ(control.replies.size(), 1u);
        EXPECT_EQ(control.preTranslations, 1);
        EXPECT_EQ(control.Buffered(), front);
    }
}

TEST(ReplyReader, HostRewritesTheReply) {
    ScriptedControl control;
    control.lastCommand = CComBSTR(u"DELE a");
    // The hook changes both code and text, and the new values replace the reply everywhere: in the
    // result, the event, the last reply text and the buffer.
    control.rewriteReply = [](SHORT& code, CComBSTR& text) {
        code = 250;
        text = CComBSTR(u"250 Fine");
    };
    EXPECT_EQ(control.Notify("550 No\r\n226 Next\r\n"), 250);
    // The rewritten text goes back into the buffer with a single line feed in place of the old
    // line and its CR LF. The reply behind it must survive the change of length from 8 to 9 bytes.
    EXPECT_EQ(control.Buffered(), "250 Fine\n226 Next\r\n");
    ASSERT_EQ(control.replies.size(), 1u);
    EXPECT_EQ(control.replies[0].command, "DELE a");
    EXPECT_EQ(control.replies[0].code, 250);
    EXPECT_EQ(control.replies[0].text, "250 Fine");
    EXPECT_EQ(zev::test::Narrow(control.lastReplyText), "250 Fine");
    control.Consume();
    // With the hook still set, the 226 would be turned into 250 as well.
    control.rewriteReply = nullptr;
    EXPECT_EQ(control.ReadAgain(), 226);
}

TEST(ReplyReader, ObjectGoneOrDisconnectedInsideAnEvent) {
    struct Case {
        const char* name;
        bool releaseInPreTranslate, releaseInReply;
        LONG stateAfterReply;
        size_t events;
    } cases[] = {
        {"released in PreTranslateReply", true, false, -1, 0},
        {"released in FTPReply", false, true, -1, 1},
        {"disconnected in FTPReply", false, false, Disconnected, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedControl control;
        control.releaseInPreTranslateReply = c.releaseInPreTranslate;
        control.releaseInFtpReply = c.releaseInReply;
        control.stateAfterFtpReply = c.stateAfterReply;
        // A complete 220 did arrive, yet the result is 0, so the caller does not act on an object
        // that is gone or a session that has ended. The event count shows where delivery stopped:
        // before FTPReply in the first row, after it in the others.
        EXPECT_EQ(control.Notify("220 Hi\r\n"), 0);
        EXPECT_EQ(control.replies.size(), c.events);
    }
}

TEST(ReplyReader, AbortingReportsOnlyTheMarkerReply) {
    ScriptedControl control;
    control.state = Aborting;
    // While aborting, the 426 is returned but raises no event, which is why the single recorded
    // reply below is the 257.
    EXPECT_EQ(control.Notify("426 Transfer aborted\r\n"), 426);
    control.Consume();
    // No Consume follows, since the reader takes the skipped 225 out of the buffer itself;
    // otherwise it would still be in front of the 257.
    EXPECT_EQ(control.Notify("225 ABOR ok\r\n"), 0);  // a 225 after the 426 is skipped
    EXPECT_EQ(control.Notify("257 \"/\"\r\n"), 257);
    ASSERT_EQ(control.replies.size(), 1u);
    EXPECT_EQ(control.replies[0].code, 257);
}

TEST(ReplyReader, KeepAliveRepliesNeverAnswerTheWaitingCommand) {
    // A NOOP sent during a transfer: its 200 is swallowed, the transfer's reply comes through.
    {
        ScriptedControl control;
        control.state = Receiving;
        FtpNoteKeepAliveSent(control.fields, control.state);
        EXPECT_EQ(control.Notify("200 NOOP ok\r\n226 Transfer complete\r\n"), 226);
        EXPECT_EQ(control.pendingNoops, 0);
        EXPECT_EQ(control.replies.size(), 2u);  // both reported
    }
    // A real reply ahead of the NOOP's is returned and not counted as the last reply.
    {
        ScriptedControl control;
        control.state = Receiving;
        control.lastReplyCode = 150;
        FtpNoteKeepAliveSent(control.fields, control.state);
        EXPECT_EQ(control.Notify("550 Failed\r\n"), 550);
        // Still the 150 set above, although 550 was returned.
        EXPECT_EQ(control.lastReplyCode, 150);
    }
    // A NOOP sent while idle and refused: the refusal is dropped, and the next command's 200
    // is not taken for the NOOP's.
    {
        ScriptedControl control;
        FtpNoteKeepAliveSent(control.fields, Connected);
        EXPECT_EQ(control.Notify("500 NOOP not understood\r\n"), 0);
        EXPECT_EQ(control.Send(u"TYPE I"), FtpSendResult::Sent);
        control.state = SettingTransferMode;
        EXPECT_EQ(control.Notify("200 Type set to I\r\n"), 200);
        // The dropped 500 was reported to the host too; dropping keeps a reply from answering a
        // command, not from being seen.
        EXPECT_EQ(control.replies.size(), 2u);
    }
    // The host starts a command before the idle NOOP's reply arrived: both in one piece.
    {
        ScriptedControl control;
        FtpNoteKeepAliveSent(control.fields, Connected);
        EXPECT_EQ(control.Send(u"MKD a"), FtpSendResult::Sent);
        control.state = MakingDirectory;
        // FTP servers answer in the order of the commands, so the first reply belongs to the NOOP
        // whatever its code, and the 550 answers MKD.
        EXPECT_EQ(control.Notify("421 Busy\r\n550 Exists\r\n"), 550);
    }
}

TEST(ReplyReader, LateReplyOfAnEndedOperationIsDropped) {
    ScriptedControl control;
    control.state = Receiving;
    EXPECT_EQ(control.Send(u"RETR file"), FtpSendResult::Sent);
    // The operation fails locally (say the local file cannot be opened) before any reply.
    FtpNoteOperationEnded(control.fields);
    control.state = Connected;
    EXPECT_EQ(control.Send(u"PWD"), FtpSendResult::Sent);
    control.state = ExecutingSite;
    // A 150 is preliminary, so dropping it does not settle what RETR is still owed. The 550 is
    // dropped as its final reply, and the 257 right behind it in the same piece answers PWD.
    EXPECT_EQ(control.Notify("150 Opening\r\n"), 0);
    EXPECT_EQ(control.Notify("550 Failed\r\n257 \"/home\"\r\n"), 257);
    EXPECT_EQ(control.discardReplies, 0);
    EXPECT_EQ(control.awaitingReply, FALSE);
}

TEST(ReplyReader, DebugLogNeverHoldsThePassword) {
    zev::harness::TempDir dir("zev-ftp-reply");
    ScriptedControl control;
    control.debugPath = (dir.path() / "debug.log").string();
    for (const char16_t* command : {u"PASS Peer-Pass-1", u"ACCT Secret-Acct"}) {
        ASSERT_EQ(control.Send(command), FtpSendResult::Sent);
        control.state = LogonInProgress;
        EXPECT_EQ(control.Notify("230 Logged in\r\n"), 230);
        control.Consume();
    }
    const std::string log = zev::harness::ReadFile(dir.path() / "debug.log");
    // The logged verb is followed directly by the reply text, which shows that the argument was
    // cut out and nothing was put in its place.
    EXPECT_NE(log.find("Command: PASS 230 Logged in\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Command: ACCT 230 Logged in\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Peer-Pass-1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret-Acct"), std::string::npos) << log;
    // The count is of raw bytes, line end included: 13 characters plus CR LF make 15.
    EXPECT_NE(log.find("ReadServerResponse::read 15 bytes: 230 Logged in\r\n"), std::string::npos);
}

}  // namespace
