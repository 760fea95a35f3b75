// A host calling Disconnect or Abort, releasing its last reference, or pumping messages until
// Timeout, from inside every event of an SFTP session, blocking or not, through an advised
// sink and through the Notification interface. Each event is its own test, with its own
// server; the server's log shows that what it received was sound SSH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sftp_transfer_support.h"
#include "tests/component/HostCallTable.h"
#include "tests/harness/paramiko_sftp.h"

namespace {

using host_calls::HostAction;
using host_calls::Phase;
using host_calls::Row;
using sftp_test::Arg;
using sftp_test::Wide;
using Ev = _IzevFtpKyrComEventsIds;
namespace fs = std::filesystem;

// Pairs the two callbacks that a row runs on a new object: the first sets the login, the second
// connects. The second holds the server by reference and asks for host and port only when called,
// so the server must outlive the returned Protocol.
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

// What the rows' operations read on the server and write locally.
struct Files {
    // The order matters: files are written first, then handed to the test user, and the
    // permissions of locked.txt go last. Taken away earlier, they could be changed again by the
    // hand-over.
    Files() {
        fs::create_directories(remote / "tree");
        std::string big(1 << 20, 'x');
        // Marks one byte in each 4096, so neighbouring blocks differ: offset 0 gets 'a', 4096 gets
        // 'o' (4096 % 26 is 14) and 8192 gets 'c'. The letters repeat after 13 blocks.
        for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
        zev::harness::WriteFile(remote / "big.bin", big);
        zev::harness::WriteFile(remote / "tree" / "one.txt", "one\n");
        zev::harness::WriteFile(remote / "tree" / "locked.txt", "locked\n");
        upload = folder.Write("up.bin", big);
        // The directories are handed over with the files, because PutFile has to create up.bin
        // inside remote. The local up.bin is left out, as only the client reads it.
        for (const fs::path& p : {folder.path(), remote, remote / "tree", remote / "big.bin",
                                  remote / "tree" / "one.txt", remote / "tree" / "locked.txt"})
            sftp_test::GiveToTestUser(p);
        // Unreadable for the server's user: its download fails and the walk reports it.
        fs::permissions(remote / "tree" / "locked.txt", fs::perms::none);
    }
    // Must stay the first member: members are initialised in declaration order, and remote is
    // built from folder.path().
    zev::harness::TempDir folder{"zev-sftp-hostcalls"};
    const fs::path remote = folder.path() / "remote";
    fs::path upload;
};

// Names what the host starts once it is logged on. Logon starts nothing, since its rows wait for
// events that the connect itself brings.
enum class Op { Logon, Get, Put, GetToHost, List, Attributes, Walk };

using RowSpec = host_calls::RowSpec<Op>;

// The first field becomes the test's name and must be unique, which the event need not be:
// StateChange and Progress have two rows each, told apart by their operation. The trailing flags
// may be left out and then take the defaults of RowSpec.
const RowSpec kRows[] = {
    {"LogonStateChange", "StateChange", Ev::StateChange, Op::Logon},
    {"LogonHostFingerprint", "HostFingerprint", Ev::HostFingerprint, Op::Logon, true, true, true},
    {"LogonCryptoInformation", "CryptoInformation", Ev::CryptoInformation, Op::Logon},
    {"Connected", "Connected", Ev::Connected, Op::Logon, false},
    {"StateChange", "StateChange", Ev::StateChange, Op::Get},
    {"ProgressOfGetFile", "Progress of GetFile", Ev::Progress, Op::Get, true, true, true},
    {"ProgressOfPutFile", "Progress of PutFile", Ev::Progress, Op::Put},
    {"FileTransferData", "FileTransferData", Ev::FileTransferData, Op::GetToHost},
    {"ListItems", "ListItems", Ev::ListItems, Op::List},
    {"Attributes", "Attributes", Ev::Attributes, Op::Attributes, false},
    {"LoopItem", "LoopItem", Ev::LoopItem, Op::Walk},
    {"LoopError", "LoopError", Ev::LoopError, Op::Walk},
    {"Done", "Done", Ev::Done, Op::Get, false},
};

// Builds the call that provokes a row's event. The lambdas capture by value, so the returned
// function keeps its own copies of the paths and does not depend on this frame or on files.
std::function<HRESULT(IzevFtpKyrCom*)> Operation(Op op, const Files& files) {
    const std::u16string big = Wide((files.remote / "big.bin").string());
    const std::u16string target = Wide((files.folder.path() / "got.bin").string());
    const std::u16string tree = Wide((files.remote / "tree").string());
    const std::u16string localTree = Wide((files.folder.path() / "tree").string());
    const std::u16string upload = Wide(files.upload.string());
    const std::u16string uploadTarget = Wide((files.remote / "up.bin").string());
    switch (op) {
        case Op::Logon:
            // Gives an empty std::function, so whoever runs the row has to test it before calling.
            return nullptr;
        case Op::Get:
            // The local name comes first and the remote one second, here as in PutFile and
            // GetFiles.
            return [=](IzevFtpKyrCom* o) { return o->GetFile(Arg(target), Arg(big)); };
        case Op::Put:
            return [=](IzevFtpKyrCom* o) { return o->PutFile(Arg(upload), Arg(uploadTarget)); };
        case Op::GetToHost:
            // Without a local name the bytes go to the host through FileTransferData.
            return [=](IzevFtpKyrCom* o) { return o->GetFile(Arg(u""), Arg(big)); };
        case Op::List:
            return [=](IzevFtpKyrCom* o) { return o->ListDir(Arg(tree)); };
        case Op::Attributes:
            return [=](IzevFtpKyrCom* o) { return o->GetAttributes(Arg(big), VARIANT_FALSE); };
        case Op::Walk:
            // One walk serves both the LoopItem and the LoopError row, because the tree holds a
            // readable file and an unreadable one.
            return [=](IzevFtpKyrCom* o) {
                return o->GetFiles(Arg(localTree), Arg(tree), Arg(LONG(0)));
            };
    }
    // Each enumerator returns inside the switch, so only a value outside the enum gets here.
    return nullptr;
}

class SftpHostCalls : public testing::TestWithParam<RowSpec> {};

// One server takes all the connections of a row, so the log read at the end covers the runs of
// every action together. A malformed packet from any of them fails the row.
TEST_P(SftpHostCalls, TakesDisconnectAbortTheLastReleaseAndTimeout) {
    CertificateClassRegistration registration;
    const RowSpec& spec = GetParam();
    const Files files;
    zev::harness::SshdOptions options;
    options.legacy = true;
    zev::harness::Sshd server(options);
    const Row row = host_calls::MakeRow(spec, Operation(spec.op, files));
    const host_calls::Protocol session = SftpSession(server);
    host_calls::RunEveryAction(session, row);
    // Rows without the flag skip the run that lasts until the Timeout of 20 set in SftpSession.
    if (spec.timeoutRows) host_calls::RunUntilTimeout(session, row);
    const std::string log = server.Logs();
    EXPECT_EQ(sftp_test::SshdMalformedInput(log), "") << log;
}

// GoogleTest allows only letters, digits and underscores in these names. That is why the row has
// "ProgressOfGetFile" beside the readable "Progress of GetFile", which has spaces.
INSTANTIATE_TEST_SUITE_P(Table, SftpHostCalls, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<RowSpec>& info) {
                             return std::string(info.param.name);
                         });

// Keyboard-interactive from a scripted peer, one connection each: the peer logs what it got.
TEST(SftpHostCallsInLoginChallenge, TakesDisconnectAbortReleaseAndTimeout) {
    // Has no operation to start: the challenge comes while the logon is still under way.
    const Row row{"LoginChallenge", Ev::LoginChallenge, Phase::Logon, nullptr};
    // Gives each run its own peer and reads the log before that peer is destroyed, so a failed
    // check points to a single combination.
    auto one = [&](auto run) {
        zev::harness::ParamikoSftp peer("one-prompt");
        const host_calls::Protocol base = SftpSession(peer);
        // Adds the authentication method to the common setup and reuses its connect step. It
        // refers to base, which lives as long as this session does.
        const host_calls::Protocol session{[&](IzevFtpKyrCom* o) {
                                               base.setUp(o);
                                               o->put_Authentication(authKeyboardInteractive);
                                           },
                                           base.connect};
        run(session);
        // Nothing was answered, and what the peer received was sound SSH.
        const std::string log = peer.Log();
        // The Password property is set, so an answer was at hand. Finding none in the log shows
        // that the host's call inside the event kept it from being sent.
        EXPECT_EQ(log.find("answers"), std::string::npos) << log;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("malformed"), std::string::npos) << log;
    };
    // Three actions, two modes and two deliveries make twelve connections.
    for (HostAction action : {HostAction::Disconnect, HostAction::Abort, HostAction::Release})
        for (bool blocking : {false, true})
            for (auto delivery : {host_calls::Delivery::Sink, host_calls::Delivery::Notification})
                one([&](const host_calls::Protocol& session) {
                    host_calls::RunRow(session, row, action, blocking, delivery, u"Peer-Pass-1");
                });
    // A dialog waiting for a person: seconds inside LoginChallenge count toward Timeout.
    for (bool blocking : {false, true})
        one([&](const host_calls::Protocol& session) {
            // Two runs instead of four: each mode and each delivery still waits out the Timeout
            // once.
            host_calls::RunRow(
                session, row, HostAction::PumpUntilTimeout, blocking,
                blocking ? host_calls::Delivery::Sink : host_calls::Delivery::Notification,
                u"Peer-Pass-1");
        });
}

}  // namespace
