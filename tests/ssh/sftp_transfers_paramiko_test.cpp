// SFTP transfers against Paramiko scripted as a server that answers READs and WRITEs as real
// servers rarely do: short reads, answers out of order, error statuses in the middle of a
// transfer, answers that come after the transfer ended, and replies of the wrong kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "sftp_transfer_support.h"
#include "tests/harness/paramiko_sftp.h"

namespace {

using namespace sftp_test;
namespace fs = std::filesystem;
using zev::harness::ParamikoSftp;
using zev::transfer_test::DataHost;
using zev::transfer_test::Noise;
using zev::transfer_test::Sha256;

constexpr char kScript[] = "paramiko_sftp_transfers.py";

struct ScriptedTransfers {
    explicit ScriptedTransfers(const std::string& scenario) : server(scenario, kScript) {
        s.also = [this](DISPID id, DISPPARAMS* params) {
            host.Handle(id, params);
            if (onEvent) onEvent(id);
        };
        EXPECT_EQ(s.Logon(server, true), 0) << server.Log();
    }
    std::u16string Remote(const std::string& name) const {
        return Wide((server.Root() / name).string());
    }
    std::u16string Local(const std::string& name) const {
        return Wide((local.path() / name).string());
    }
    LONG Get(const std::string& name, const std::string& into) {
        return s.RunToDone([&] {
            return s.itf->GetFile(Arg(into.empty() ? u"" : Local(into)), Arg(Remote(name)));
        });
    }
    LONG Put(const std::string& from, const std::string& name) {
        return s.RunToDone([&] {
            return s.itf->PutFile(Arg(from.empty() ? u"" : Local(from)), Arg(Remote(name)));
        });
    }
    std::string LocalBytes(const std::string& name) const {
        return zev::transfer_test::Contents(local.path() / name);
    }
    std::string RemoteBytes(const std::string& name) const {
        return zev::transfer_test::Contents(server.Root() / name);
    }

    ParamikoSftp server;
    zev::harness::TempDir local{"zev-sftp-scripted"};
    SftpSession s;
    DataHost host;
    std::function<void(DISPID)> onEvent;
};

// Short reads are asked again for the rest; answers out of order land at their own offsets
// (a binary file), or wait for the bytes before them (text lines and the host's pieces).
TEST(SftpTransfersScripted, ShortReadsAndAnswersOutOfOrderKeepEveryByte) {
    const std::string content = Noise(300000, 21);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    std::string crlf;
    for (char c : text) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
        crlf += c;
    }
    for (const char* scenario : {"short-reads", "reorder"}) {
        SCOPED_TRACE(scenario);
        ScriptedTransfers t(scenario);
        zev::harness::WriteFile(t.server.Root() / "data", content);
        zev::harness::WriteFile(t.server.Root() / "text", text);
        ASSERT_EQ(t.Get("data", "data"), 0) << DoneText(t.s) << t.server.Log();
        EXPECT_EQ(Sha256(t.LocalBytes("data")), Sha256(content));
        ASSERT_EQ(t.Get("data", ""), 0) << DoneText(t.s);
        EXPECT_EQ(Sha256(t.host.received), Sha256(content));
        t.s.itf->put_TransferMode(AscII);
        ASSERT_EQ(t.Get("text", "text"), 0) << DoneText(t.s);
        EXPECT_EQ(Sha256(t.LocalBytes("text")), Sha256(crlf));
        t.s.itf->put_TransferMode(Binary);
        ASSERT_EQ(t.Put("data", "up"), 0) << DoneText(t.s);
        EXPECT_EQ(Sha256(t.RemoteBytes("up")), Sha256(content));
        if (std::string(scenario) == "reorder")
            EXPECT_NE(t.server.Log().find("reordered"), std::string::npos);
        else
            EXPECT_NE(t.server.Log().find("read 10910 21822"), std::string::npos) << t.server.Log();
    }
}

// An error status answering a READ or a WRITE ends the transfer with it, the handle closed,
// never a success; the next transfer goes through.
TEST(SftpTransfersScripted, ErrorStatusInTheMiddleEndsTheTransfer) {
    ScriptedTransfers t("errors");
    const std::string content = Noise(200000, 22);
    zev::harness::WriteFile(t.server.Root() / "bad-data", content);
    zev::harness::WriteFile(t.server.Root() / "good-data", content);
    zev::harness::WriteFile(t.local.path() / "source", content);
    const size_t before = t.s.Count(Ev::Done);
    EXPECT_EQ(t.Get("bad-data", "bad"), 30031);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), u"Server returned an error: General failure");
    EXPECT_EQ(t.Put("source", "bad-up"), 30031);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), u"Server returned an error: Permission denied");
    ASSERT_EQ(t.Get("good-data", "good"), 0) << DoneText(t.s);
    EXPECT_EQ(Sha256(t.LocalBytes("good")), Sha256(content));
    ASSERT_EQ(t.Put("source", "good-up"), 0) << DoneText(t.s);
    EXPECT_EQ(Sha256(t.RemoteBytes("good-up")), Sha256(content));
    EXPECT_EQ(t.s.Count(Ev::Done), before + 4);
    // Each transfer closed its handle.
    const std::string log = t.server.Log();
    size_t closes = 0;
    for (size_t at = 0; (at = log.find("close\n", at)) != std::string::npos; ++at) ++closes;
    EXPECT_EQ(closes, 4u) << log;
}

// Answers to READs that come after Abort ended the download (the server sends them with its
// answer to the next OPEN) are drained: nothing completes twice, the next transfer runs.
TEST(SftpTransfersScripted, LateAnswersAfterAbortAreDrained) {
    ScriptedTransfers t("late");
    const std::string content = Noise(2000000, 23);
    zev::harness::WriteFile(t.server.Root() / "late-data", content);
    zev::harness::WriteFile(t.server.Root() / "data", content);
    t.s.itf->put_Blocking(VARIANT_FALSE);
    bool abortNow = true;
    t.onEvent = [&](DISPID id) {
        if ((id == Ev::Progress || id == Ev::Progress64) && abortNow) {
            abortNow = false;
            t.s.itf->Abort();
        }
    };
    const size_t before = t.s.Count(Ev::Done);
    EXPECT_EQ(t.Get("late-data", "late"), 40551);
    ASSERT_EQ(t.Get("data", "data"), 0) << DoneText(t.s) << t.server.Log();
    EXPECT_EQ(Sha256(t.LocalBytes("data")), Sha256(content));
    EXPECT_NE(t.server.Log().find("late "), std::string::npos) << t.server.Log();
    ASSERT_EQ(t.Get("data", "again"), 0) << DoneText(t.s);
    EXPECT_EQ(t.s.Count(Ev::Done), before + 3);
    EXPECT_EQ(t.s.obj->State, Connected);
}

// A READ the server never answers while it answers all the others: a download that hands its
// bytes on in order (text lines, the host's pieces) asks for no more than 4 MiB past the gap,
// so the connection goes quiet and Timeout ends it; a binary one keeps its whole pipeline and
// writes each piece in place. Either way the file keeps only what has no hole before it.
TEST(SftpTransfersScripted, WithheldReadEndsInTimeoutWithBoundedHolding) {
    struct Case {
        const char* name;
        TransferModesEnum mode;
        bool intoMemory;
    };
    const Case cases[] = {
        {"ascii", AscII, false}, {"memory", Binary, true}, {"binary", Binary, false}};
    std::string content;
    for (int i = 0; content.size() < 12 * 1024 * 1024; ++i)
        content += "line " + std::to_string(i) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransfers t("withhold");
        zev::harness::WriteFile(t.server.Root() / "withhold-data", content);
        t.s.itf->put_Timeout(2);
        t.s.itf->put_TransferMode(c.mode);
        EXPECT_EQ(t.Get("withhold-data", c.intoMemory ? "" : "local"), 10060) << DoneText(t.s);
        EXPECT_NE(t.server.Log().find("withheld"), std::string::npos);
        const SftpTransfer& x = t.s.obj->SftpXfer;
        EXPECT_LE(x.mostHeldAhead, SftpTransfer::kInOrderReach);
        if (c.mode == Binary && !c.intoMemory) {
            EXPECT_EQ(x.mostHeldAhead, 0u);
            EXPECT_GE(x.mostInFlight, 256u);
        } else {
            // The bound was reached, and the pipeline stopped there.
            EXPECT_GT(x.mostHeldAhead, SftpTransfer::kInOrderReach / 2);
        }
        if (!c.intoMemory) {
            EXPECT_EQ(t.LocalBytes("local").size(), 0u);
        }
        EXPECT_EQ(t.host.received.size(), 0u);
        EXPECT_EQ(t.s.obj->State, Disconnected);
    }
}

// The same gap filled late, once the client stopped at the bound: the pipeline goes on from
// there and the download completes in order.
TEST(SftpTransfersScripted, AGapFilledLateLetsTheInOrderPipelineGoOn) {
    ScriptedTransfers t("withhold");
    std::string content;
    for (int i = 0; content.size() < 12 * 1024 * 1024; ++i)
        content += "line " + std::to_string(i) + "\r\n";
    zev::harness::WriteFile(t.server.Root() / "late-gap-data", content);
    t.s.itf->put_TransferMode(AscII);
    ASSERT_EQ(t.Get("late-gap-data", "local"), 0) << DoneText(t.s);
    EXPECT_NE(t.server.Log().find("gap filled"), std::string::npos);
    EXPECT_EQ(Sha256(t.LocalBytes("local")), Sha256(content));
    EXPECT_GT(t.s.obj->SftpXfer.mostHeldAhead, SftpTransfer::kInOrderReach / 2);
    EXPECT_LE(t.s.obj->SftpXfer.mostHeldAhead, SftpTransfer::kInOrderReach);
    t.s.itf->put_TransferMode(Binary);
    ASSERT_EQ(t.Get("late-gap-data", ""), 0) << DoneText(t.s);
    EXPECT_EQ(Sha256(t.host.received), Sha256(content));
    EXPECT_LE(t.s.obj->SftpXfer.mostHeldAhead, SftpTransfer::kInOrderReach);
}

// End of file where the server already sent bytes further on, before or after them: the
// download fails (no file with a zeroed hole passes as whole), keeping only its prefix. A CLOSE
// that fails fails an upload, whose bytes the server may not have kept, but not a download
// that has all of its bytes.
TEST(SftpTransfersScripted, ContradictoryEndsAndFailedClosesAreNoSuccess) {
    ScriptedTransfers t("ends");
    const std::string content = Noise(300000, 25);
    for (const char* name : {"eof-data", "eof-after-data", "closefail-data"})
        zev::harness::WriteFile(t.server.Root() / name, content);
    zev::harness::WriteFile(t.local.path() / "source", content);
    const std::u16string protocolError =
        u"Invalid data received from remote server. Protocol error.";
    for (TransferModesEnum mode : {Binary, AscII}) {
        t.s.itf->put_TransferMode(mode);
        for (const char* name : {"eof-data", "eof-after-data"}) {
            SCOPED_TRACE(std::string(name) + (mode == AscII ? " ascii" : " binary"));
            EXPECT_EQ(t.Get(name, "local"), 30011) << t.server.Log();
            EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), protocolError);
            EXPECT_EQ(t.LocalBytes("local").size(), 0u);
        }
    }
    t.s.itf->put_TransferMode(Binary);
    EXPECT_EQ(t.Put("source", "closefail-up"), 30031);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), u"Server returned an error: General failure");
    ASSERT_EQ(t.Get("closefail-data", "whole"), 0) << DoneText(t.s);
    EXPECT_EQ(Sha256(t.LocalBytes("whole")), Sha256(content));
    // The session goes on.
    ASSERT_EQ(t.Put("source", "up"), 0) << DoneText(t.s);
    EXPECT_EQ(Sha256(t.RemoteBytes("up")), Sha256(content));
}

// Replies of the wrong kind, and a folder part that names a file.
TEST(SftpTransfersScripted, RepliesOfTheWrongKindEndWithTheirCodes) {
    ScriptedTransfers t("odd");
    zev::harness::WriteFile(t.server.Root() / "odd-read", "some bytes");
    zev::harness::WriteFile(t.server.Root() / "odd-handle", "some bytes");
    zev::harness::WriteFile(t.server.Root() / "plain", "plain bytes");
    zev::harness::WriteFile(t.local.path() / "source", "source");
    const std::u16string badReply = u"Server returned invalid response to FXP_ATTRS.";
    EXPECT_EQ(t.Get("odd-stat", "x"), 30033);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), badReply);
    EXPECT_EQ(t.Get("odd-read", "x"), 30033);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), badReply);
    // A handle past 256 bytes is refused, and closed.
    EXPECT_EQ(t.Get("odd-handle", "x"), 30033);
    EXPECT_NE(t.server.Log().find("close"), std::string::npos);
    EXPECT_EQ(t.Put("source", "odd-folder/new"), 30034);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), u"Server cannot write to a given path.");
    EXPECT_EQ(t.Put("source", "file-as-folder/new"), 30020);
    EXPECT_EQ(t.s.Last(Ev::Done).texts.at(0), u"Failed to open channel on the server.");
    ASSERT_EQ(t.Get("plain", "plain"), 0) << DoneText(t.s);
    EXPECT_EQ(t.LocalBytes("plain"), "plain bytes");
}

// A server named among those whose folder checks fail, and which take few READs at once: the
// failed check of an upload's folder does not stop the upload, and 32 READs are in flight.
TEST(SftpTransfersScripted, QuirkServersGetTheirOwnRules) {
    ScriptedTransfers t("quirk");
    const std::string content = Noise(3000000, 24);
    zev::harness::WriteFile(t.server.Root() / "data", content);
    ASSERT_EQ(t.Get("data", "data"), 0) << DoneText(t.s);
    EXPECT_EQ(Sha256(t.LocalBytes("data")), Sha256(content));
    EXPECT_EQ(t.s.obj->SftpXfer.mostInFlight, 32u);
    fs::create_directory(t.server.Root() / "sub");
    ASSERT_EQ(t.Put("data", "sub/new"), 0) << DoneText(t.s) << t.server.Log();
    EXPECT_EQ(Sha256(t.RemoteBytes("sub/new")), Sha256(content));
}

}  // namespace
