// A host calling Disconnect or Abort, releasing its last reference, or pumping messages until
// Timeout, from inside every event of an FTP and an explicit FTPS session, blocking or not,
// through an advised sink and through the Notification interface. Each event is its own test,
// with its own server, so that the table runs in parallel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/component/HostCallTable.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/harness.h"
#include "tests/harness/temp_dir.h"

namespace {

using host_calls::Row;
using zev::test::Arg;
using zev::test::Wide;
using Ev = _IzevFtpKyrComEventsIds;

// What the rows' operations read on the server and write locally.
struct Files {
    explicit Files(const zev::harness::FtpServer& server) {
        std::string big(1 << 20, 'x');
        // Marks the start of each 4096-byte block with a letter so that neighbouring blocks
        // differ: offset 0 gets 'a', 4096 gets 'o' (4096 % 26 is 14) and 8192 gets 'c'. The
        // letters repeat after 13 blocks.
        for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
        server.AddFile("big.bin", big);
        server.AddFile("tree/one.txt", "one\n");
        server.AddFile("tree/two.txt", "two\n");
        // Unreadable for the server's user: its download fails and the walk reports it.
        std::filesystem::permissions(server.AddFile("tree/locked.txt", "locked\n"),
                                     std::filesystem::perms::none);
        upload = local.Write("up.bin", big);
    }
    // Its initializer runs before the constructor's body, which already writes up.bin into this
    // directory. The struct has to stay alive while a row runs, since the downloads land here too.
    zev::harness::TempDir local{"zev-hostcalls"};
    std::filesystem::path upload;
};

// The call a row makes to provoke its event. Logon stands for no further call, because connecting
// raises the event by itself.
enum class Op { Logon, Get, Put, GetToHost, List, Attributes, Site, Walk };

using RowSpec = host_calls::RowSpec<Op>;

// The first column becomes part of the test's name and must be unique within the table, so events
// raised both at logon and during a transfer carry the Logon prefix in one of their rows. The
// second column is free text and may hold spaces. The operation has to be one that raises the
// event: LoopError, for instance, needs the walk over the tree with the locked file.
const RowSpec kRows[] = {
    {"LogonBanner", "Banner", Ev::Banner, Op::Logon},
    {"LogonStateChange", "StateChange", Ev::StateChange, Op::Logon},
    {"LogonPreTranslateCommand", "PreTranslateCommand", Ev::PreTranslateCommand, Op::Logon},
    {"LogonPreTranslateReply", "PreTranslateReply", Ev::PreTranslateReply, Op::Logon},
    {"LogonFTPReply", "FTPReply", Ev::FTPReply, Op::Logon, true, true, true},
    {"Connected", "Connected", Ev::Connected, Op::Logon, false},
    {"StateChange", "StateChange", Ev::StateChange, Op::Get},
    {"PreTranslateCommand", "PreTranslateCommand", Ev::PreTranslateCommand, Op::Get},
    {"PreTranslateReply", "PreTranslateReply", Ev::PreTranslateReply, Op::Get},
    {"FTPReply", "FTPReply", Ev::FTPReply, Op::Get},
    {"ProgressOfGetFile", "Progress of GetFile", Ev::Progress, Op::Get, true, true, true},
    {"ProgressOfPutFile", "Progress of PutFile", Ev::Progress, Op::Put},
    {"FileTransferData", "FileTransferData", Ev::FileTransferData, Op::GetToHost},
    {"ListItems", "ListItems", Ev::ListItems, Op::List},
    {"Attributes", "Attributes", Ev::Attributes, Op::Attributes, false},
    {"SiteReply", "SiteReply", Ev::SiteReply, Op::Site, false, false},
    {"LoopItem", "LoopItem", Ev::LoopItem, Op::Walk},
    {"LoopError", "LoopError", Ev::LoopError, Op::Walk},
    {"Done", "Done", Ev::Done, Op::Get, false},
};

// Kept apart from kRows because Cases() runs these two for FTPS and not for plain FTP.
const RowSpec kTlsRows[] = {
    {"LogonHostCertificate", "HostCertificate", Ev::HostCertificate, Op::Logon, true, true, true},
    {"LogonCryptoInformation", "CryptoInformation", Ev::CryptoInformation, Op::Logon},
};

// Turns an Op into a callable that may run long after this function has returned, so the lambdas
// capture their path strings by value. The strings still name places inside files.local, whose
// directory must exist when the callable runs.
std::function<HRESULT(IzevFtpKyrCom*)> Operation(Op op, const Files& files) {
    const std::u16string target = Wide((files.local.path() / "got.bin").string());
    const std::u16string tree = Wide((files.local.path() / "tree").string());
    const std::u16string upload = Wide(files.upload.string());
    switch (op) {
        case Op::Logon:
            // An empty function: the row consists of the logon alone.
            return nullptr;
        case Op::Get:
            return [target](IzevFtpKyrCom* o) { return o->GetFile(Arg(target), Arg(u"big.bin")); };
        case Op::Put:
            return [upload](IzevFtpKyrCom* o) { return o->PutFile(Arg(upload), Arg(u"up.bin")); };
        case Op::GetToHost:
            // Without a local name the bytes go to the host through FileTransferData.
            return [](IzevFtpKyrCom* o) { return o->GetFile(Arg(u""), Arg(u"big.bin")); };
        case Op::List:
            return [](IzevFtpKyrCom* o) { return o->ListDir(Arg(u"/")); };
        case Op::Attributes:
            return
                [](IzevFtpKyrCom* o) { return o->GetAttributes(Arg(u"big.bin"), VARIANT_FALSE); };
        case Op::Site:
            return [](IzevFtpKyrCom* o) {
                BSTR reply = nullptr;
                const HRESULT hr = o->Site(CComBSTR(u"HELP"), &reply);
                // The caller owns the returned string. SysFreeString accepts null, so this also
                // holds when Site fails and leaves the pointer as it was.
                SysFreeString(reply);
                return hr;
            };
        case Op::Walk:
            return [tree](IzevFtpKyrCom* o) {
                return o->GetFiles(Arg(tree), Arg(u"tree"), Arg(LONG(0)));
            };
    }
    return nullptr;
}

// Pairs the step that sets the object's properties with the step that connects it. Both callables
// hold the server by reference, so it must outlive the returned Protocol.
host_calls::Protocol FtpSession(const zev::harness::FtpServer& server, ProtocolsEnum protocol) {
    return {
        [&server](IzevFtpKyrCom* o) {
            o->put_Login(CComBSTR(Wide(server.user())));
            o->put_Password(CComBSTR(Wide(server.password())));
            // Set for plain FTP as well, so both protocols share one setup; the FTPS rows need it
            // for the test CA that signs the server's certificate.
            o->put_LocalCertBag(CComBSTR(Wide(zev::harness::TestCa::Get().ca_cert().string())));
            o->put_Timeout(20);
        },
        [&server, protocol](IzevFtpKyrCom* o) {
            return o->Connect(Arg(Wide(server.host())), Arg(LONG(server.port())),
                              Arg(LONG(protocol)));
        },
    };
}

struct Case {
    ProtocolsEnum protocol;
    RowSpec spec;
};

// Builds names such as Ftp_LogonBanner and Ftps_LogonHostCertificate. GoogleTest accepts letters,
// digits and underscores here, which is why the row's spaced text is not used.
std::string Name(const Case& c) {
    return std::string(c.protocol == FTP ? "Ftp_" : "Ftps_") + c.spec.name;
}
// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// case; without it the output would be the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << Name(c);
}

// Gives 40 cases: the 19 common rows for FTP, the 2 certificate and cipher rows for FTPS, then the
// 19 common rows again for FTPS.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const RowSpec& spec : kRows) cases.push_back({FTP, spec});
    for (const RowSpec& spec : kTlsRows) cases.push_back({FTPSwithdata, spec});
    for (const RowSpec& spec : kRows) cases.push_back({FTPSwithdata, spec});
    return cases;
}

class HostCallsInEvents : public testing::TestWithParam<Case> {};

// The order of the locals matters: the files must be on the server before a session runs, and the
// row and the session refer to the server and the files, which as earlier locals are destroyed
// after them.
TEST_P(HostCallsInEvents, TakesDisconnectAbortTheLastReleaseAndTimeout) {
    const Case& c = GetParam();
    zev::harness::FtpServerOptions options;
    if (c.protocol != FTP) options.tls = zev::harness::FtpTls::Explicit;
    zev::harness::Vsftpd server(options);
    const Files files(server);
    const Row row = host_calls::MakeRow(c.spec, Operation(c.spec.op, files));
    const host_calls::Protocol session = FtpSession(server, c.protocol);
    host_calls::RunEveryAction(session, row);
    // An additional run for the rows whose spec asks for it, after the other actions have had
    // theirs.
    if (c.spec.timeoutRows) host_calls::RunUntilTimeout(session, row);
}

// Uses the same Name() as PrintTo, so a case has one name in the test list and in failure
// messages.
INSTANTIATE_TEST_SUITE_P(Table, HostCallsInEvents, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return Name(info.param); });

}  // namespace
