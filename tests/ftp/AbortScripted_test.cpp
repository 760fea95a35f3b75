// Abort at every step of a listing's or transfer's chain, made deterministic by a scripted
// server that holds the step's reply until the Abort is in: before the transfer command the
// chain runs its remaining steps and ends with the marker alone; once the command is out ABOR
// goes. Either way one Done(40551) comes and the next command gets its own reply. The same
// for a walk aborted as a folder's listing starts, and for a throttled protected upload whose
// server reads nothing until the Abort is in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The component's headers first, so that the TLS library is set up as the component takes it.
#include "net/proxy_socket_ssl.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/WalkSupport.h"

namespace {

using namespace zev::walk_test;
using Lines = std::vector<std::string>;

enum class DataCommand { Pasv, Epsv, Port, Eprt };

struct ChainStep {
    std::string command;  // for PORT and EPRT: the start of the line
    std::string reply;
    bool data = false;      // the step that opens the data connection
    bool transfer = false;  // LIST, RETR or STOR
};

ChainStep DataStep(DataCommand mode) {
    switch (mode) {
        case DataCommand::Pasv:
            return {"PASV", "", true};
        case DataCommand::Epsv:
            return {"EPSV", "", true};
        case DataCommand::Port:
            return {"PORT ", "200 PORT ok.", true};
        case DataCommand::Eprt:
            return {"EPRT ", "200 EPRT ok.", true};
    }
    return {};
}

const char* ModeName(DataCommand mode) {
    static const char* const names[] = {"PASV", "EPSV", "PORT", "EPRT"};
    return names[static_cast<int>(mode)];
}

void ScriptStep(FtpScript& s, const ChainStep& step, DataCommand mode) {
    if (!step.data) {
        s.Expect(step.command).Reply(step.reply);
        return;
    }
    switch (mode) {
        case DataCommand::Pasv:
            s.Expect(step.command).Passive();
            return;
        case DataCommand::Epsv:
            s.Expect(step.command).ExtendedPassive();
            return;
        case DataCommand::Port:
        case DataCommand::Eprt:
            s.Expect(step.command, FtpScript::Match::Prefix).Active().Reply(step.reply);
            return;
    }
}

// No reply held: the host aborts from the StateChange that starts the chain.
constexpr size_t kFromStateChange = static_cast<size_t>(-1);

bool TransferCommandHeld(const std::vector<ChainStep>& steps, size_t held) {
    return held != kFromStateChange && steps[held].transfer;
}

// The chain's steps, with the step whose reply is held until the Abort; then what an aborted
// chain sends: the marker PWD, after ABOR when the transfer command had gone out.
FtpScript AbortedChain(const std::vector<ChainStep>& steps, size_t held, DataCommand mode,
                       FtpScript s = ScriptedLogon()) {
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].transfer && i != held) continue;  // aborted before it: never sent
        ScriptStep(s, steps[i], mode);
        if (i == held) s.HoldReply("step");
    }
    if (TransferCommandHeld(steps, held)) s.Expect("ABOR").Reply("426 Aborted.\r\n226 ABOR done.");
    return s.Expect("PWD").Reply("257 \"/\"");
}

// The commands the server must have received for that script, after the logon.
Lines ExpectedCommands(const std::vector<ChainStep>& steps, size_t held) {
    Lines out;
    for (size_t i = 0; i < steps.size(); ++i)
        if (!steps[i].transfer || i == held) out.push_back(steps[i].command);
    if (TransferCommandHeld(steps, held)) out.push_back("ABOR");
    out.push_back("PWD");
    return out;
}

// PORT and EPRT lines carry a port of the moment: only their start is compared.
void ExpectCommands(const Lines& received, const Lines& expected) {
    ASSERT_EQ(received.size(), expected.size()) << testing::PrintToString(received);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(received[i].substr(
                      0, expected[i].back() == ' ' ? expected[i].size() : std::string::npos),
                  expected[i])
            << testing::PrintToString(received);
}

enum class Operation { List, Get, Put };

// A listing of a folder.
std::vector<ChainStep> FolderListing(const std::string& folder, DataCommand mode) {
    return {{"TYPE A", "200 A."},
            {"CWD " + folder, "250 Ok."},
            DataStep(mode),
            {"LIST -al", "150 Here.", false, true}};
}

// A resumed transfer of /pub/<name>: the whole path tried as a folder, then its folder; both
// sides hold 3 bytes of what goes across.
std::vector<ChainStep> ResumedChain(const std::string& name, const std::string& sizeReply,
                                    const std::string& transferCommand, DataCommand mode) {
    return {{"TYPE I", "200 I."},
            {"CWD /pub/" + name, "550 Not a folder."},
            {"CWD /pub/", "250 Ok."},
            {"SIZE " + name, sizeReply},
            DataStep(mode),
            {"REST 3", "350 Restarting."},
            {transferCommand + " " + name, "150 Go ahead.", false, true}};
}

std::vector<ChainStep> Chain(Operation op, DataCommand mode) {
    switch (op) {
        case Operation::List:
            return FolderListing("/list", mode);
        case Operation::Get:
            return ResumedChain("a.bin", "213 10", "RETR", mode);
        case Operation::Put:
            return ResumedChain("up.bin", "213 3", "STOR", mode);
    }
    return {};
}

const char* OperationName(Operation op) {
    static const char* const names[] = {"ListDir", "GetFile", "PutFile"};
    return names[static_cast<int>(op)];
}

// Pumps until the server has received `count` commands.
bool WaitForCommands(const ScriptedFtpServer& server, size_t count) {
    return socket_test::PumpUntil([&] { return server.Received().size() >= count; },
                                  std::chrono::seconds(10));
}

void UseDataCommand(ObjectSession& s, DataCommand mode) {
    const bool passive = mode == DataCommand::Pasv || mode == DataCommand::Epsv;
    const bool extended = mode == DataCommand::Epsv || mode == DataCommand::Eprt;
    EXPECT_EQ(s.itf->put_Passive(passive ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    EXPECT_EQ(s.itf->put_UseIPv6(extended ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
}

// One case: the reply of step `held` is held until the Abort is in.
void AbortAtStep(Operation op, DataCommand mode, size_t held) {
    const std::vector<ChainStep> steps = Chain(op, mode);
    FtpScript script = AbortedChain(steps, held, mode);
    script.Expect("SIZE /after.txt").Reply("213 7");
    ScriptedFtpServer server(script);
    TempDir local;
    const fs::path file = local.Write(op == Operation::Put ? "up.bin" : "a.bin",
                                      op == Operation::Put ? "abcdefgh" : "012");
    ObjectSession s;
    ASSERT_EQ(ConnectScripted(s, server), 0);
    UseDataCommand(s, mode);
    ASSERT_EQ(s.itf->put_Resume(VARIANT_TRUE), S_OK);
    const size_t done = s.Count(Ev::Done);
    switch (op) {
        case Operation::List:
            ASSERT_EQ(s.itf->ListDir(Arg(u"/list")), S_OK);
            break;
        case Operation::Get:
            ASSERT_EQ(s.itf->GetFile(Arg(Wide(file.string())), Arg(u"/pub/a.bin")), S_OK);
            break;
        case Operation::Put:
            ASSERT_EQ(s.itf->PutFile(Arg(Wide(file.string())), Arg(u"/pub/up.bin")), S_OK);
            break;
    }
    ASSERT_TRUE(WaitForCommands(server, kScriptedLogonCommands + held + 1))
        << testing::PrintToString(server.Received());
    EXPECT_EQ(s.itf->Abort(), S_OK);
    server.Release("step");
    ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1)) << testing::PrintToString(server.Received());
    EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 40551);
    EXPECT_EQ(s.obj->State, Connected);

    ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
    LONG size = 0;
    EXPECT_EQ(s.itf->GetSize(Arg(u"/after.txt"), &size), S_OK);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(s.Count(Ev::Done), done + 2);
    Lines received = server.Received();
    received.erase(received.begin(), received.begin() + kScriptedLogonCommands);
    Lines expected = ExpectedCommands(steps, held);
    expected.push_back("SIZE /after.txt");
    ExpectCommands(received, expected);
    if (op == Operation::Get) {
        EXPECT_EQ(Contents(file), "012");
    }
}

TEST(AbortScripted, EveryStepOfEveryChainEndsWithOneDoneAndRepliesInStep) {
    for (const Operation op : {Operation::List, Operation::Get, Operation::Put})
        for (const DataCommand mode :
             {DataCommand::Pasv, DataCommand::Epsv, DataCommand::Port, DataCommand::Eprt}) {
            const std::vector<ChainStep> steps = Chain(op, mode);
            for (size_t held = 0; held < steps.size(); ++held) {
                SCOPED_TRACE(std::string(OperationName(op)) + " " + ModeName(mode) +
                             ", held: " + steps[held].command);
                AbortAtStep(op, mode, held);
            }
        }
}

// A listing the server answers with `lines`.
void ScriptListing(FtpScript& s, const std::string& folder, DataCommand mode,
                   const std::string& lines) {
    for (const ChainStep& step : FolderListing(folder, mode)) {
        ScriptStep(s, step, mode);
        if (step.transfer) s.SendData(lines, "226 Done.");
    }
}

const std::string kTreeLines =
    "-rw-r--r-- 1 o g 1 Jan 01  2020 a.txt\r\ndrwxr-xr-x 2 o g 0 Jan 01  2020 sub\r\n";
const std::string kSubLines = "-rw-r--r-- 1 o g 1 Jan 01  2020 b.txt\r\n";

Lines ListingCommands(const std::string& folder, DataCommand mode) {
    Lines out;
    for (const ChainStep& step : FolderListing(folder, mode)) out.push_back(step.command);
    return out;
}

// A walk of /tree aborted as it starts listing /tree/sub, then the same walk once more.
void AbortWalkAtStep(DataCommand mode, size_t held) {
    const std::vector<ChainStep> sub = FolderListing("/tree/sub", mode);
    FtpScript script = ScriptedLogon();
    ScriptListing(script, "/tree/", mode, kTreeLines);
    script = AbortedChain(sub, held, mode, script);
    ScriptListing(script, "/tree/", mode, kTreeLines);
    ScriptListing(script, "/tree/sub", mode, kSubLines);
    ScriptedFtpServer server(script);
    ObjectSession s;
    ASSERT_EQ(ConnectScripted(s, server), 0);
    UseDataCommand(s, mode);
    WalkHost host(s);
    const size_t firstListing = sub.size();
    bool aborted = false;
    if (held == kFromStateChange)
        host.onEvent = [&](DISPID id) {
            // The first listing's LIST is out and answered before the walk moves on.
            if (id == Ev::StateChange && s.obj->State == ListingDirectory && !aborted &&
                server.Received().size() >= kScriptedLogonCommands + firstListing) {
                aborted = true;
                EXPECT_EQ(s.itf->Abort(), S_OK);
            }
        };
    const size_t done = s.Count(Ev::Done);
    ASSERT_EQ(s.itf->LoopFiles(Arg(u"/tree"), Arg(LONG(0))), S_OK);
    if (held != kFromStateChange) {
        ASSERT_TRUE(WaitForCommands(server, kScriptedLogonCommands + firstListing + held + 1))
            << testing::PrintToString(server.Received());
        EXPECT_EQ(s.itf->Abort(), S_OK);
        server.Release("step");
    }
    ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1)) << testing::PrintToString(server.Received());
    host.onEvent = nullptr;
    EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 40551);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.Remotes(),
              (std::vector<std::u16string>{u"/tree/a.txt", u"/tree/sub/.", u"/tree/sub"}));

    host.items.clear();
    EXPECT_EQ(s.RunToDone([&] { return s.itf->LoopFiles(Arg(u"/tree"), Arg(LONG(0))); }), 0)
        << testing::PrintToString(server.Received());
    EXPECT_EQ(s.Count(Ev::Done), done + 2);
    EXPECT_EQ(host.Remotes(), (std::vector<std::u16string>{u"/tree/a.txt", u"/tree/sub/.",
                                                           u"/tree/sub", u"/tree/sub/b.txt"}));
    EXPECT_TRUE(host.errors.empty());

    Lines expected = ListingCommands("/tree/", mode);
    for (const std::string& line : ExpectedCommands(sub, held)) expected.push_back(line);
    for (const char* folder : {"/tree/", "/tree/sub"})
        for (const std::string& line : ListingCommands(folder, mode)) expected.push_back(line);
    Lines received = server.Received();
    received.erase(received.begin(), received.begin() + kScriptedLogonCommands);
    ExpectCommands(received, expected);
}

// An Abort as the walk starts listing a subfolder, from the StateChange that starts it and at
// each step of that listing: the listing's Done is the walk's only one, and the next walk runs
// whole.
TEST(AbortScripted, AWalkAbortedAsAFolderListingStartsEndsWithThatListingsDone) {
    for (const DataCommand mode : {DataCommand::Pasv, DataCommand::Port}) {
        const std::vector<ChainStep> sub = FolderListing("/tree/sub", mode);
        {
            SCOPED_TRACE(std::string(ModeName(mode)) + ", from the StateChange");
            AbortWalkAtStep(mode, kFromStateChange);
        }
        for (size_t held = 0; held < sub.size(); ++held) {
            SCOPED_TRACE(std::string(ModeName(mode)) + ", held: " + sub[held].command);
            AbortWalkAtStep(mode, held);
        }
    }
}

// A throttled upload over protected data to a server that reads nothing until the Abort is in,
// then reads on to the client's close as servers that take no ABOR during a transfer do. The
// bytes the socket took while the network took none must stay few: the close waits for them.
TEST(AbortScripted, AThrottledProtectedUploadEndsSoonAfterAbortWhenItsServerReadsOn) {
    FtpScript script = ScriptedProtectedLogon(false);
    script.Expect("TYPE I").Reply("200 I.").Expect("PASV").Passive();
    script.Expect("STOR up.bin").Reply("150 Send.").ReceiveData("up", "226 Got it.");
    script.HoldReading("read");
    script.Expect("ABOR").Reply("225 No transfer to ABOR.").Expect("PWD").Reply("257 \"/\"");
    script.Expect("SIZE /after.txt").Reply("213 7");
    ScriptedFtpServer server(script);
    TempDir local;
    const std::string content = Noise(16 << 20, 7);
    const fs::path file = local.Write("up.bin", content);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    ASSERT_EQ(s.itf->put_LocalCertBag(CComBSTR(Wide(TestCa::Get().ca_cert().string()))), S_OK);
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port(), FTPSwithdata), 0);
    ASSERT_EQ(s.itf->put_SmartPut(VARIANT_FALSE), S_OK);
    ASSERT_EQ(s.itf->put_MaxTransferRate(4000000), S_OK);
    const size_t progress = s.Count(Ev::Progress);
    const size_t done = s.Count(Ev::Done);
    ASSERT_EQ(s.itf->PutFile(Arg(Wide(file.string())), Arg(u"up.bin")), S_OK);
    ASSERT_TRUE(s.WaitFor(Ev::Progress, progress + 1));
    // Long enough for the network to fill up and stop taking bytes.
    socket_test::PumpUntil([] { return false; }, std::chrono::seconds(1));
    ASSERT_NE(s.obj->DataSocket, nullptr);
    EXPECT_LT(s.obj->DataSocket->QueuedSendBytes(), 64u << 10);
    EXPECT_EQ(s.itf->Abort(), S_OK);
    server.Release("read");
    ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1, std::chrono::seconds(20)))
        << testing::PrintToString(server.Received());
    EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 40551);

    ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
    LONG size = 0;
    EXPECT_EQ(s.itf->GetSize(Arg(u"/after.txt"), &size), S_OK);
    EXPECT_EQ(size, 7);
    // What went out is the file's start, in order.
    const std::string stored = server.Upload("up");
    EXPECT_GT(stored.size(), 0u);
    EXPECT_LT(stored.size(), content.size());
    EXPECT_TRUE(stored == content.substr(0, stored.size()));
}

}  // namespace
