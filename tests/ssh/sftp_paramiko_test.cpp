// SFTP logons against Paramiko playing what OpenSSH never does: keyboard-interactive notices
// and several prompts, a password-change request, a refused subsystem with an exec handler,
// a global request, keep-alives during a stalled request, and SFTP lengths no packet may have.
#include <gtest/gtest.h>

#include <string>

#include "sftp_session.h"

namespace {

using namespace sftp_test;
using zev::harness::ParamikoSftp;

std::u16string Wide16(const ParamikoSftp& peer) {
    return Wide(peer.Root().string());
}

TEST(SftpParamiko, KeyboardInteractiveNoticeAndPrompts) {
    ParamikoSftp peer("interactive");
    SftpSession s;
    s.itf->put_Authentication(authKeyboardInteractive);
    std::vector<std::u16string> answers = {u"", u"4711", u"0815"};
    size_t next = 0;
    s.answer.reset();
    s.also = [&](DISPID id, DISPPARAMS* params) {
        if (id != Ev::LoginChallenge || next >= answers.size()) return;
        BSTR* response = params->rgvarg[0].pbstrVal;
        SysFreeString(*response);
        *response = SysAllocString(answers[next++].c_str());
    };
    ASSERT_EQ(s.Logon(peer), 0);
    EXPECT_EQ(s.RemotePath(), Wide16(peer));
    ASSERT_EQ(s.challenges.size(), 3u);
    // The notice carries the name and the instruction; each prompt of the next request
    // comes alone, and only the first is pre-filled with the Password property.
    EXPECT_EQ(s.challenges[0], u"NOTIFICATION ONLY:\r\nSign-in\r\nGrüße: two codes follow\r\n");
    EXPECT_EQ(s.challenges[1], u"Code: ");
    EXPECT_EQ(s.challenges[2], u"PIN: ");
    EXPECT_EQ(s.prefills[1], u"Peer-Pass-1");
    EXPECT_EQ(s.prefills[2], u"");
    const std::string log = peer.Log();
    EXPECT_NE(log.find("answers \n"), std::string::npos) << log;
    EXPECT_NE(log.find("answers 4711|0815"), std::string::npos) << log;
}

TEST(SftpParamiko, OnePromptIsAnsweredWithThePassword) {
    ParamikoSftp peer("one-prompt");
    SftpSession s;
    s.itf->put_Authentication(authKeyboardInteractive);
    ASSERT_EQ(s.Logon(peer), 0);
    ASSERT_EQ(s.challenges.size(), 1u);
    EXPECT_EQ(s.challenges[0], u"Password: ");
    EXPECT_NE(peer.Log().find("answers Peer-Pass-1"), std::string::npos);
}

// A server that asks on for ever, or asks too much at once, ends the attempt as a refusal, and
// what it asked past the bound is never answered.
TEST(SftpParamiko, KeyboardInteractiveRoundsAndPromptsAreBounded) {
    struct Case {
        const char* scenario;
        size_t answered;  // requests answered, each with one LoginChallenge
    };
    for (const Case& c : {Case{"endless-prompts", 32}, Case{"many-prompts", 0}}) {
        SCOPED_TRACE(c.scenario);
        ParamikoSftp peer(c.scenario);
        SftpSession s;
        s.itf->put_Authentication(authKeyboardInteractive);
        EXPECT_EQ(s.Logon(peer), 30016);
        ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.challenges.size(), c.answered);
        ASSERT_TRUE(
            socket_test::PumpUntil([&] { return peer.Log().find("closed\n") != std::string::npos; },
                                   std::chrono::seconds(30)));
        const std::string log = peer.Log();
        size_t answers = 0;
        for (size_t at = log.find("answers"); at != std::string::npos;
             at = log.find("answers", at + 1))
            ++answers;
        EXPECT_EQ(answers, c.answered) << log;
        EXPECT_EQ(log.find("malformed"), std::string::npos) << log;
    }
}

TEST(SftpParamiko, PasswordChangeRequestCountsAsAFailedPassword) {
    struct Case {
        const char* scenario;
        LONG code;
    };
    // With keyboard-interactive left the logon goes on there; without, it fails.
    for (const Case& c : {Case{"password-change", 0}, Case{"change-only", 30016}}) {
        SCOPED_TRACE(c.scenario);
        ParamikoSftp peer(c.scenario);
        SftpSession s;
        EXPECT_EQ(s.Logon(peer), c.code);
        const std::string log = peer.Log();
        EXPECT_NE(log.find("password Peer-Pass-1"), std::string::npos) << log;
        EXPECT_NE(log.find("change requested"), std::string::npos) << log;
        if (c.code == 0) {
            EXPECT_NE(log.find("answers Peer-Pass-1"), std::string::npos) << log;
        }
    }
}

TEST(SftpParamiko, RefusedSubsystemFallsBackToExec) {
    {
        ParamikoSftp peer("exec-fallback");
        SftpSession s;
        ASSERT_EQ(s.Logon(peer), 0);
        EXPECT_EQ(s.RemotePath(), Wide16(peer));
        const std::string log = peer.Log();
        EXPECT_NE(log.find("subsystem sftp"), std::string::npos) << log;
        EXPECT_NE(log.find("exec test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\\n"
                           "test -x /usr/local/lib/sftp-server && exec "
                           "/usr/local/lib/sftp-server\\nexec sftp-server\n"),
                  std::string::npos)
            << log;
    }
    {
        ParamikoSftp peer("no-sftp");
        SftpSession s;
        EXPECT_EQ(s.Logon(peer), 30016);
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

TEST(SftpParamiko, GlobalRequestWithWantReplyIsRefused) {
    ParamikoSftp peer("global-request");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    ASSERT_TRUE(socket_test::PumpUntil(
        [&] { return peer.Log().find("global ") != std::string::npos; }, std::chrono::seconds(30)));
    EXPECT_NE(peer.Log().find("global refused"), std::string::npos);
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
}

TEST(SftpParamiko, ServerKeepAlivesKeepNoStalledOperationAlive) {
    ParamikoSftp peer("stall-keepalive");
    SftpSession s;
    s.itf->put_Timeout(2);
    ASSERT_EQ(s.Logon(peer), 0);
    // The server's keep-alives come while the request waits, and are answered, yet the
    // operation has seen nothing of its own for Timeout seconds.
    EXPECT_EQ(s.RunToDone([&] { return s.itf->MakeDir(Arg(u"held")); }, std::chrono::seconds(30)),
              10060);
    size_t keepAlives = 0;
    const std::string log = peer.Log();
    for (size_t at = log.find("keepalive"); at != std::string::npos;
         at = log.find("keepalive", at + 1))
        ++keepAlives;
    EXPECT_GE(keepAlives, 4u);
    EXPECT_NE(log.find("mkdir held"), std::string::npos);
}

TEST(SftpParamiko, SftpLengthOutOfRangeEndsTheSession) {
    for (const char* scenario : {"sftp-length-0", "sftp-length-huge"}) {
        SCOPED_TRACE(scenario);
        ParamikoSftp peer(scenario);
        SftpSession s;
        ASSERT_EQ(s.Logon(peer), 0);
        ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->LastError, 30011);
        EXPECT_EQ(s.obj->State, Disconnected);
        // The logon's Connected stays the only one.
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
    }
}

}  // namespace
