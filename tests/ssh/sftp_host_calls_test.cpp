// A host calling Disconnect or Abort, releasing its last reference, or pumping messages until
// Timeout, from inside every event of an SFTP session, blocking or not, through an advised
// sink and through the Notification interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sftp_transfer_support.h"
#include "tests/component/HostCallTable.h"
#include "tests/harness/paramiko_sftp.h"

namespace {

using host_calls::Delivery;
using host_calls::HostAction;
using host_calls::Phase;
using host_calls::Row;
using sftp_test::Arg;
using sftp_test::Wide;
using Ev = _IzevFtpKyrComEventsIds;
namespace fs = std::filesystem;

host_calls::Protocol SftpSession(const zev::harness::Peer& server) {
    return {
        [](IzevFtpKyrCom* o) {
            o->put_Login(CComBSTR(u"peertest"));
            o->put_Password(CComBSTR(u"Peer-Pass-1"));
            o->put_Protocol(SFTP);
            o->put_Timeout(20);
        },
        [&server](IzevFtpKyrCom* o) {
            return o->Connect(Arg(Wide(server.host())), Arg(LONG(server.port())), Arg(LONG(SFTP)));
        },
    };
}

void RunRows(const host_calls::Protocol& session, const std::vector<Row>& rows,
             const std::u16string& answer = u"") {
    for (const Row& row : rows)
        for (HostAction action : {HostAction::Disconnect, HostAction::Abort, HostAction::Release})
            for (bool blocking : {false, true})
                for (Delivery delivery : {Delivery::Sink, Delivery::Notification})
                    host_calls::RunRow(session, row, action, blocking, delivery, answer);
}

TEST(SftpHostCalls, EveryEventTakesDisconnectAbortAndTheLastRelease) {
    CertificateClassRegistration registration;
    zev::harness::TempDir folder("zev-sftp-hostcalls");
    const fs::path remote = folder.path() / "remote";
    fs::create_directories(remote / "tree");
    std::string big(1 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
    zev::harness::WriteFile(remote / "big.bin", big);
    zev::harness::WriteFile(remote / "tree" / "one.txt", "one\n");
    zev::harness::WriteFile(remote / "tree" / "locked.txt", "locked\n");
    const fs::path upload = folder.Write("up.bin", big);
    for (const fs::path& p : {folder.path(), remote, remote / "tree", remote / "big.bin",
                              remote / "tree" / "one.txt", remote / "tree" / "locked.txt"})
        sftp_test::GiveToTestUser(p);
    fs::permissions(remote / "tree" / "locked.txt", fs::perms::none);

    const std::u16string big16 = Wide((remote / "big.bin").string());
    const std::u16string target = Wide((folder.path() / "got.bin").string());
    const std::u16string tree = Wide((remote / "tree").string());
    const std::u16string localTree = Wide((folder.path() / "tree").string());
    const std::u16string up16 = Wide(upload.string());
    const std::u16string upTarget = Wide((remote / "up.bin").string());
    auto get = [&](IzevFtpKyrCom* o) { return o->GetFile(Arg(target), Arg(big16)); };
    auto put = [&](IzevFtpKyrCom* o) { return o->PutFile(Arg(up16), Arg(upTarget)); };
    auto getData = [&](IzevFtpKyrCom* o) { return o->GetData(Arg(big16)); };
    auto list = [&](IzevFtpKyrCom* o) { return o->ListDir(Arg(tree)); };
    auto attributes = [&](IzevFtpKyrCom* o) { return o->GetAttributes(Arg(big16), VARIANT_FALSE); };
    auto walk = [&](IzevFtpKyrCom* o) {
        return o->GetFiles(Arg(localTree), Arg(tree), Arg(LONG(0)));
    };
    const std::vector<Row> rows = {
        {"StateChange", Ev::StateChange, Phase::Logon, nullptr},
        {"HostFingerprint", Ev::HostFingerprint, Phase::Logon, nullptr},
        {"CryptoInformation", Ev::CryptoInformation, Phase::Logon, nullptr},
        {"Connected", Ev::Connected, Phase::Logon, nullptr, false},
        {"StateChange", Ev::StateChange, Phase::Operation, get},
        {"Progress of GetFile", Ev::Progress, Phase::Operation, get},
        {"Progress of PutFile", Ev::Progress, Phase::Operation, put},
        {"FileTransferData", Ev::FileTransferData, Phase::Operation, getData},
        {"ListItems", Ev::ListItems, Phase::Operation, list},
        {"Attributes", Ev::Attributes, Phase::Operation, attributes, false},
        {"LoopItem", Ev::LoopItem, Phase::Operation, walk},
        {"LoopError", Ev::LoopError, Phase::Operation, walk},
        {"Done", Ev::Done, Phase::Operation, get, false},
    };
    zev::harness::SshdOptions options;
    options.legacy = true;
    zev::harness::Sshd server(options);
    const host_calls::Protocol session = SftpSession(server);
    RunRows(session, rows);
    // A modal loop inside the host-key check and inside a download's progress: the
    // component's Timeout ends each.
    for (const Row& row : {rows[1], rows[5]})
        for (bool blocking : {false, true})
            host_calls::RunRow(session, row, HostAction::PumpUntilTimeout, blocking,
                               blocking ? Delivery::Sink : Delivery::Notification);
}

// Keyboard-interactive from a scripted peer, one connection each: the peer logs what it got.
TEST(SftpHostCalls, LoginChallengeTakesDisconnectAbortReleaseAndTimeout) {
    const Row row{"LoginChallenge", Ev::LoginChallenge, Phase::Logon, nullptr};
    auto one = [&](HostAction action, bool blocking, Delivery delivery) {
        zev::harness::ParamikoSftp peer("one-prompt");
        const host_calls::Protocol base = SftpSession(peer);
        const host_calls::Protocol session{[&](IzevFtpKyrCom* o) {
                                               base.setUp(o);
                                               o->put_Authentication(authKeyboardInteractive);
                                           },
                                           base.connect};
        host_calls::RunRow(session, row, action, blocking, delivery, u"Peer-Pass-1");
        // Nothing was answered, and what the peer received was sound SSH.
        const std::string log = peer.Log();
        EXPECT_EQ(log.find("answers"), std::string::npos) << log;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    };
    for (HostAction action : {HostAction::Disconnect, HostAction::Abort, HostAction::Release})
        for (bool blocking : {false, true})
            for (Delivery delivery : {Delivery::Sink, Delivery::Notification})
                one(action, blocking, delivery);
    // A dialog waiting for a person: seconds inside LoginChallenge count toward Timeout.
    one(HostAction::PumpUntilTimeout, true, Delivery::Sink);
    one(HostAction::PumpUntilTimeout, false, Delivery::Notification);
}

}  // namespace
