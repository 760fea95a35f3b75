// A host calling Disconnect or Abort, releasing its last reference, or pumping messages until
// Timeout, from inside every event of an FTP and an explicit FTPS session, blocking or not,
// through an advised sink and through the Notification interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/component/HostCallTable.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/harness.h"
#include "tests/harness/temp_dir.h"

namespace {

using host_calls::Delivery;
using host_calls::HostAction;
using host_calls::Phase;
using host_calls::Row;
using zev::test::Arg;
using zev::test::Wide;
using Ev = _IzevFtpKyrComEventsIds;

// What the rows' operations read on the server and write locally.
struct Files {
    explicit Files(const zev::harness::FtpServer& server) {
        std::string big(1 << 20, 'x');
        for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
        server.AddFile("big.bin", big);
        server.AddFile("tree/one.txt", "one\n");
        server.AddFile("tree/two.txt", "two\n");
        // Unreadable for the server's user: its download fails and the walk reports it.
        std::filesystem::permissions(server.AddFile("tree/locked.txt", "locked\n"),
                                     std::filesystem::perms::none);
        upload = local.Write("up.bin", big);
    }
    zev::harness::TempDir local{"zev-hostcalls"};
    std::filesystem::path upload;
};

std::vector<Row> FtpRows(const Files& files, bool tls) {
    const std::u16string target = Wide((files.local.path() / "got.bin").string());
    const std::u16string tree = Wide((files.local.path() / "tree").string());
    const std::u16string upload = Wide(files.upload.string());
    auto get = [target](IzevFtpKyrCom* o) { return o->GetFile(Arg(target), Arg(u"big.bin")); };
    auto put = [upload](IzevFtpKyrCom* o) { return o->PutFile(Arg(upload), Arg(u"up.bin")); };
    auto getData = [](IzevFtpKyrCom* o) { return o->GetData(Arg(u"big.bin")); };
    auto list = [](IzevFtpKyrCom* o) { return o->ListDir(Arg(u"/")); };
    auto attributes = [](IzevFtpKyrCom* o) {
        return o->GetAttributes(Arg(u"big.bin"), VARIANT_FALSE);
    };
    auto site = [](IzevFtpKyrCom* o) {
        BSTR reply = nullptr;
        const HRESULT hr = o->Site(CComBSTR(u"HELP"), &reply);
        SysFreeString(reply);
        return hr;
    };
    auto walk = [tree](IzevFtpKyrCom* o) {
        return o->GetFiles(Arg(tree), Arg(u"tree"), Arg(LONG(0)));
    };
    std::vector<Row> rows = {
        {"Banner", Ev::Banner, Phase::Logon, nullptr},
        {"StateChange", Ev::StateChange, Phase::Logon, nullptr},
        {"PreTranslateCommand", Ev::PreTranslateCommand, Phase::Logon, nullptr},
        {"PreTranslateReply", Ev::PreTranslateReply, Phase::Logon, nullptr},
        {"FTPReply", Ev::FTPReply, Phase::Logon, nullptr},
        {"Connected", Ev::Connected, Phase::Logon, nullptr, false},
        {"StateChange", Ev::StateChange, Phase::Operation, get},
        {"PreTranslateCommand", Ev::PreTranslateCommand, Phase::Operation, get},
        {"PreTranslateReply", Ev::PreTranslateReply, Phase::Operation, get},
        {"FTPReply", Ev::FTPReply, Phase::Operation, get},
        {"Progress of GetFile", Ev::Progress, Phase::Operation, get},
        {"Progress of PutFile", Ev::Progress, Phase::Operation, put},
        {"FileTransferData", Ev::FileTransferData, Phase::Operation, getData},
        {"ListItems", Ev::ListItems, Phase::Operation, list},
        {"Attributes", Ev::Attributes, Phase::Operation, attributes, false},
        {"SiteReply", Ev::SiteReply, Phase::Operation, site, false},
        {"LoopItem", Ev::LoopItem, Phase::Operation, walk},
        {"LoopError", Ev::LoopError, Phase::Operation, walk},
        {"Done", Ev::Done, Phase::Operation, get, false},
    };
    if (tls) {
        rows.insert(rows.begin(),
                    {"CryptoInformation", Ev::CryptoInformation, Phase::Logon, nullptr});
        rows.insert(rows.begin(), {"HostCertificate", Ev::HostCertificate, Phase::Logon, nullptr});
    }
    return rows;
}

host_calls::Protocol FtpSession(const zev::harness::FtpServer& server, ProtocolsEnum protocol) {
    return {
        [&server](IzevFtpKyrCom* o) {
            o->put_Login(CComBSTR(Wide(server.user())));
            o->put_Password(CComBSTR(Wide(server.password())));
            o->put_LocalCertBag(CComBSTR(Wide(zev::harness::TestCa::Get().ca_cert().string())));
            o->put_Timeout(20);
        },
        [&server, protocol](IzevFtpKyrCom* o) {
            return o->Connect(Arg(Wide(server.host())), Arg(LONG(server.port())),
                              Arg(LONG(protocol)));
        },
    };
}

void RunTable(const zev::harness::FtpServer& server, ProtocolsEnum protocol) {
    const Files files(server);
    const std::vector<Row> rows = FtpRows(files, protocol != FTP);
    const host_calls::Protocol session = FtpSession(server, protocol);
    for (const Row& row : rows)
        for (HostAction action : {HostAction::Disconnect, HostAction::Abort, HostAction::Release})
            for (bool blocking : {false, true})
                for (Delivery delivery : {Delivery::Sink, Delivery::Notification})
                    host_calls::RunRow(session, row, action, blocking, delivery);
    // A modal loop inside an event that holds the logon or the transfer up: Timeout ends it.
    for (const Row& row : rows) {
        const bool holds = (row.id == Ev::FTPReply && row.phase == Phase::Logon) ||
                           (row.id == Ev::Progress && row.operation && row.cutsOperation) ||
                           row.id == Ev::HostCertificate;
        if (!holds || std::string(row.event) == "Progress of PutFile") continue;
        for (bool blocking : {false, true})
            host_calls::RunRow(session, row, HostAction::PumpUntilTimeout, blocking,
                               blocking ? Delivery::Sink : Delivery::Notification);
    }
}

TEST(HostCallsInEvents, EveryFtpEventTakesDisconnectAbortAndTheLastRelease) {
    zev::harness::Vsftpd server;
    RunTable(server, FTP);
}

TEST(HostCallsInEvents, EveryProtectedFtpEventTakesDisconnectAbortAndTheLastRelease) {
    zev::harness::FtpServerOptions options;
    options.tls = zev::harness::FtpTls::Explicit;
    zev::harness::Vsftpd server(options);
    RunTable(server, FTPSwithdata);
}

}  // namespace
