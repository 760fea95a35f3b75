// SFTP replies that real servers rarely send, played by a scripted Paramiko peer: a reply
// under an id nobody sent, an oversized handle, every error status, names holding "/", "..",
// CR and LF, duplicate replies, and an Abort in the middle of a listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sftp_session.h"

namespace {

using namespace sftp_test;
using zev::harness::ParamikoSftp;

constexpr char kScript[] = "paramiko_sftp_replies.py";

struct ScriptedSession {
    explicit ScriptedSession(const std::string& scenario) : peer(scenario, kScript) {
        EXPECT_EQ(s.Logon(peer, true), 0) << peer.Log();
    }
    std::u16string LastDoneText() { return s.Last(Ev::Done).texts.at(0); }
    std::string Listing() const {
        return std::string(s.obj->ListingBuffer.GetText(), s.obj->ListingBuffer.GetLength());
    }
    ParamikoSftp peer;
    SftpSession s;
};

TEST(SftpReplies, ReplyUnderAnIdNobodySentEndsTheOperationOnce) {
    ScriptedSession t("bad-id");
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->ListDir(Arg(u"/x")); }), 30025);
    EXPECT_EQ(t.LastDoneText(), u"Server replied with invalid response ID.");
    EXPECT_EQ(t.s.Count(Ev::Done), 1u);
    EXPECT_EQ(t.s.obj->State, Connected);
    // The session goes on with the next request.
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->GetAttributes(Arg(u"/x"), VARIANT_FALSE); }), 0);
    EXPECT_EQ(t.s.Count(Ev::Done), 2u);
}

TEST(SftpReplies, HandleLongerThanTheDraftAllowsIsRefusedAndNeverClosed) {
    ScriptedSession t("long-handle");
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->ListDir(Arg(u"/x")); }), 30033);
    EXPECT_EQ(t.LastDoneText(), u"Server returned invalid response to FXP_OPENDIR");
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->GetAttributes(Arg(u"/x"), VARIANT_TRUE); }), 0);
    EXPECT_EQ(t.peer.Log().find("close"), std::string::npos) << t.peer.Log();
}

TEST(SftpReplies, EveryErrorStatusCarriesItsText) {
    ScriptedSession t("statuses");
    const std::vector<std::u16string> texts = {
        u"End of file", u"No such file or folder", u"Permission denied", u"General failure",
        u"Bad message", u"No connection",          u"Connection lost",   u"Operation unsupported",
        u"<unknown>"};
    for (size_t code = 1; code <= texts.size(); ++code) {
        SCOPED_TRACE(code);
        const std::u16string name = u"/x/status-" + Wide(std::to_string(code));
        EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->DeleteFile(Arg(name)); }), 30031);
        EXPECT_EQ(t.LastDoneText(), u"Server returned an error: " + texts[code - 1]);
        EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->GetAttributes(Arg(name), VARIANT_FALSE); }),
                  30031);
    }
    // An OK status is no answer to a STAT.
    EXPECT_EQ(
        t.s.RunToDone([&] { return t.s.itf->GetAttributes(Arg(u"/x/status-0"), VARIANT_TRUE); }),
        30033);
    EXPECT_EQ(t.LastDoneText(), u"Server returned invalid response to FXP_LSTAT");
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->DeleteFile(Arg(u"/x/status-0")); }), 0);
    // GetSize and GetDate ask without following links.
    LONG size = 0;
    EXPECT_EQ(t.s.itf->GetSize(Arg(u"/x/file"), &size), S_OK);
    EXPECT_EQ(size, 42);
    EXPECT_NE(t.peer.Log().find("request 7 /x/file"), std::string::npos) << t.peer.Log();
}

TEST(SftpReplies, NamesFromTheServerAreListedAsText) {
    ScriptedSession t("names");
    ASSERT_EQ(t.s.RunToDone([&] { return t.s.itf->ListNames(Arg(u"/x")); }), 0);
    // No "/" after a name that holds one, none after a socket; CR and LF stay in the names.
    EXPECT_EQ(t.Listing(), "a/b\r\n../\r\ncr\rname\r\nlf\nname\r\nsock\r\nrun\r\ndir/\r\n");
    EXPECT_EQ(t.s.Count(Ev::ListItems), 1u);
    EXPECT_NE(t.peer.Log().find("close 10"), std::string::npos) << t.peer.Log();

    // The long names, the marker after "run" cut under fmtAuto and kept under fmtWindows.
    for (const auto& [format, line] :
         {std::pair{fmtAuto, std::string("1 Jan 1 2020 run\r\n")},
          std::pair{fmtWindows, std::string("1 Jan 1 2020 run*\r\n")}}) {
        SCOPED_TRACE(format);
        t.s.itf->put_DirFormat(format);
        ASSERT_EQ(t.s.RunToDone([&] { return t.s.itf->ListDir(Arg(u"/x")); }), 0);
        EXPECT_NE(t.Listing().find(line), std::string::npos) << t.Listing();
    }
}

TEST(SftpReplies, ListingEndsOnceWithItsHandleClosed) {
    {
        // An OK status has no meaning after READDIR: one Done with the error, after the CLOSE.
        ScriptedSession t("readdir-ok");
        EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->ListDir(Arg(u"/x")); }), 30031);
        EXPECT_EQ(t.LastDoneText(), u"Server returned an error: OK");
        EXPECT_TRUE(t.s.StaysUp(std::chrono::seconds(1)));
        EXPECT_EQ(t.s.Count(Ev::Done), 1u);
        EXPECT_NE(t.peer.Log().find("close 10"), std::string::npos) << t.peer.Log();
    }
    {
        // A listing past the text bound ends with 8 and keeps nothing.
        ScriptedSession t("names");
        t.s.obj->ListingTextLimit = 20;
        EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->ListNames(Arg(u"/x")); }), 8);
        EXPECT_EQ(t.s.obj->ListingBuffer.GetLength(), 0u);
        EXPECT_EQ(t.s.Count(Ev::ListItems), 0u);
        EXPECT_EQ(t.s.Count(Ev::Done), 1u);
        EXPECT_NE(t.peer.Log().find("close 10"), std::string::npos) << t.peer.Log();
    }
}

TEST(SftpReplies, DuplicateAndStrayRepliesAreDropped) {
    ScriptedSession t("duplicates");
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->MakeDir(Arg(u"/x/new")); }), 0);
    // The second answer and the stray status reach an idle session: nothing happens.
    EXPECT_TRUE(t.s.StaysUp(std::chrono::seconds(1)));
    EXPECT_EQ(t.s.Count(Ev::Done), 1u);
    EXPECT_EQ(t.s.RunToDone([&] { return t.s.itf->GetAttributes(Arg(u"/x/new"), VARIANT_TRUE); }),
              0);
    EXPECT_EQ(t.s.Count(Ev::Done), 2u);
}

TEST(SftpReplies, AbortInTheMiddleOfAListingClosesItsHandle) {
    ParamikoSftp peer("endless", kScript);
    SftpSession s;
    const auto log = peer.dir() / "client.log";
    s.itf->put_DebugFile(CComBSTR(Wide(log.string())));
    ASSERT_EQ(s.Logon(peer), 0);
    s.also = [&](DISPID id, DISPPARAMS*) {
        if (id == Ev::ListItems && s.Count(Ev::ListItems) == 3) s.itf->Abort();
    };
    EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(u"/x")); }), 40551);
    EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"Action aborted: broken pipe.");
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
    EXPECT_EQ(s.Count(Ev::Done), 1u);
    EXPECT_NE(peer.Log().find("close 10"), std::string::npos) << peer.Log();
    const std::string text = zev::harness::ReadFile(log);
    EXPECT_NE(text.find("FdReceive for SSH packet: SftpStateListDir start\r\n"), std::string::npos);
    EXPECT_NE(text.find("FdReceive for SSH packet: SftpStateCloseFile end\r\n"), std::string::npos);
}

}  // namespace
