// The commands before a transfer, as a scripted server receives them: TYPE, MODE Z and its
// level, the CWD decision against the recorded directory, SIZE and the "nothing to do" ends,
// and the refusals that end an operation before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
using Lines = std::vector<std::string>;

// One server and one connected object per case. The members are built in declaration order, so the
// server exists before the object connects to it, and the object is destroyed first, while its
// server is still there.
struct Session {
    explicit Session(const FtpScript& script) : server(script) {
        EXPECT_EQ(ConnectScripted(s, server), 0);
    }
    // The commands after the logon.
    Lines Commands() const {
        // The min keeps the start iterator within the list: if the logon broke off early, fewer
        // lines than kScriptedLogonCommands were received and the result is empty.
        Lines all = server.Received();
        return Lines(all.begin() + std::min(all.size(), kScriptedLogonCommands), all.end());
    }
    ScriptedFtpServer server;
    ObjectSession s;
};

std::u16string Local(const TempDir& dir, const std::string& name) {
    return Wide((dir.path() / name).string());
}

// The script and the expected commands are separate on purpose: the script supplies the server's
// answers, while the command list is compared with what was received after the logon, so an extra,
// absent or reordered command shows up as a difference.
struct ChainCase {
    const char* name;
    std::string features;
    std::function<void(FtpScript&)> script;  // after the logon
    // Runs the operations; returns the Done codes in order.
    std::function<std::vector<LONG>(ObjectSession&, const TempDir&)> run;
    Lines commands;
    std::vector<LONG> codes;
};

// A resumed get of a local file that already holds the remote file's 10 bytes.
LONG ResumedGet(ObjectSession& s, const std::u16string& local, const char16_t* remote) {
    // Resume is not switched on here; a case that relies on it sets it first. With it on, a SIZE
    // answer no larger than the 10 local bytes ends the get with code 0, which is why these
    // scripts have no PASV or RETR.
    return s.RunToDone([&] { return s.itf->GetFile(Arg(local), Arg(remote)); });
}

TEST(TransferChain, CommandsBeforeTheTransfer) {
    const ChainCase cases[] = {
        {"complete local file: SmartGet tries the whole path, then its folder; no data channel",
         "",
         [](FtpScript& s) {
             // The 550 for the whole path tells the client that a.zip is not a folder, so it falls
             // back to the part up to the last slash.
             s.Expect("TYPE I").Reply("200 I.").Expect("CWD /pub/a.zip").Reply("550 No.");
             // Inside /pub/ the bare name is enough for SIZE. The answer 10 equals the local
             // length, so nothing is left to fetch.
             s.Expect("CWD /pub/").Reply("250 Ok.").Expect("SIZE a.zip").Reply("213 10");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             return std::vector<LONG>{ResumedGet(s, Local(d, "ten"), u"/pub/a.zip")};
         },
         {"TYPE I", "CWD /pub/a.zip", "CWD /pub/", "SIZE a.zip"},
         {0}},
        {"local file larger than the remote one",
         "",
         [](FtpScript& s) { s.Expect("TYPE I").Reply("200 I.").Expect("SIZE big").Reply("213 4"); },
         [](ObjectSession& s, const TempDir& d) {
             // 4 remote bytes against 10 local ones count as complete too, not as an error: the
             // code is 0. The name has no slash, so no CWD comes before SIZE.
             s.itf->put_Resume(VARIANT_TRUE);
             return std::vector<LONG>{ResumedGet(s, Local(d, "ten"), u"big")};
         },
         {"TYPE I", "SIZE big"},
         {0}},
        {"SmartGet off: the folder at once, then no TYPE and no CWD into the same folder; a name "
         "without extension stays",
         "",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("CWD /pub/").Reply("250 Ok.");
             // README has no dot, yet it is taken as a file name in /pub/ and not as another
             // folder to enter. Its 3 bytes are again fewer than the 10 local ones.
             s.Expect("SIZE a.zip").Reply("213 10").Expect("SIZE README").Reply("213 3");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             s.itf->put_SmartGet(VARIANT_FALSE);
             return std::vector<LONG>{ResumedGet(s, Local(d, "ten"), u"/pub/a.zip"),
                                      ResumedGet(s, Local(d, "ten"), u"/pub/README")};
         },
         {"TYPE I", "CWD /pub/", "SIZE a.zip", "SIZE README"},
         {0, 0}},
        {"a refused folder change is not recorded: the next get changes again",
         "",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("CWD /pub/").Reply("550 No.");
             // After the refusal the session is still in its old directory, so SIZE must carry the
             // whole path; the bare name would point to the wrong place.
             s.Expect("SIZE /pub/a.zip").Reply("213 10");
             s.Expect("CWD /pub/").Reply("250 Ok.").Expect("SIZE a.zip").Reply("213 10");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             s.itf->put_SmartGet(VARIANT_FALSE);
             return std::vector<LONG>{ResumedGet(s, Local(d, "ten"), u"/pub/a.zip"),
                                      ResumedGet(s, Local(d, "ten"), u"/pub/a.zip")};
         },
         {"TYPE I", "CWD /pub/", "SIZE /pub/a.zip", "CWD /pub/", "SIZE a.zip"},
         {0, 0}},
        {"another operation in between forgets the recorded folder",
         "",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("CWD /pub/").Reply("250 Ok.");
             s.Expect("SIZE a.zip").Reply("213 10");
             s.Expect("CWD /pub/").Reply("250 Ok.").Expect("SIZE a.zip").Reply("213 10");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             s.itf->put_SmartGet(VARIANT_FALSE);
             std::vector<LONG> codes{ResumedGet(s, Local(d, "ten"), u"/pub/a.zip")};
             s.obj->BeginOperation(Connected);  // what every other operation starts with
             // No real operation runs here, so nothing would end it; the pending mark is cleared
             // by hand to let the next get start.
             s.obj->OperationPending = 0;
             codes.push_back(ResumedGet(s, Local(d, "ten"), u"/pub/a.zip"));
             return codes;
         },
         {"TYPE I", "CWD /pub/", "SIZE a.zip", "CWD /pub/", "SIZE a.zip"},
         {0, 0}},
        {"the whole path is a folder: the local name is used inside it",
         "",
         [](FtpScript& s) {
             // A 250 for the whole path means that it names a folder, which leaves no remote file
             // name. The local file's own name, "ten", takes its place in SIZE.
             s.Expect("TYPE I").Reply("200 I.").Expect("CWD /pub/sub").Reply("250 Ok.");
             s.Expect("SIZE ten").Reply("213 10");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             return std::vector<LONG>{ResumedGet(s, Local(d, "ten"), u"/pub/sub")};
         },
         {"TYPE I", "CWD /pub/sub", "SIZE ten"},
         {0}},
        {"an upload without SmartPut whose folder is refused stores the whole path",
         "",
         [](FtpScript& s) {
             // The refused folder does not end the upload. STOR then carries /pub/x.bin in full,
             // since the current directory is not /pub/.
             s.Expect("TYPE I").Reply("200 I.").Expect("CWD /pub/").Reply("550 No.");
             s.Expect("PASV").Passive().Expect("STOR /pub/x.bin").Reply("150 Send.");
             // "x" is the label under which the scripted server keeps the upload; it is not part
             // of the protocol.
             s.ReceiveData("x", "226 Got it.");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_SmartPut(VARIANT_FALSE);
             return std::vector<LONG>{s.RunToDone(
                 [&] { return s.itf->PutFile(Arg(Local(d, "ten")), Arg(u"/pub/x.bin")); })};
         },
         {"TYPE I", "CWD /pub/", "PASV", "STOR /pub/x.bin"},
         {0}},
        {"an upload without SmartPut of a bare name stays where the session is: no CWD",
         "",
         [](FtpScript& s) {
             // x.bin has no folder part, so there is nothing to change to and PASV follows TYPE
             // directly.
             s.Expect("TYPE I").Reply("200 I.").Expect("PASV").Passive();
             s.Expect("STOR x.bin").Reply("150 Send.").ReceiveData("x", "226 Got it.");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_SmartPut(VARIANT_FALSE);
             return std::vector<LONG>{
                 s.RunToDone([&] { return s.itf->PutFile(Arg(Local(d, "ten")), Arg(u"x.bin")); })};
         },
         {"TYPE I", "PASV", "STOR x.bin"},
         {0}},
        {"a listing changes to its folder and lists it without an argument",
         "MLST type*;size*;",
         [](FtpScript& s) {
             // Listings use TYPE A, where the file transfers above use TYPE I. The announced MLST
             // feature makes the client choose MLSD, and after the CWD it needs no path.
             s.Expect("TYPE A").Reply("200 A.").Expect("CWD /pub").Reply("250 Ok.");
             s.Expect("PASV").Passive().Expect("MLSD").Reply("150 Here.");
             s.SendData("type=file;size=1; a\r\n", "226 Done.");
         },
         [](ObjectSession& s, const TempDir&) {
             return std::vector<LONG>{s.RunToDone([&] { return s.itf->ListDir(Arg(u"/pub")); })};
         },
         {"TYPE A", "CWD /pub", "PASV", "MLSD"},
         {0}},
        {"a listing whose folder is refused ends with the refusal",
         "",
         [](FtpScript& s) {
             // Here a refused folder is final, unlike in a get or an upload, which go on with the
             // whole path. The Done code is 40000 plus the reply code: 550 gives 40550. No PASV
             // may follow.
             s.Expect("TYPE A").Reply("200 A.").Expect("CWD /none").Reply("550 No such folder.");
         },
         [](ObjectSession& s, const TempDir&) {
             return std::vector<LONG>{s.RunToDone([&] { return s.itf->ListDir(Arg(u"/none")); })};
         },
         {"TYPE A", "CWD /none"},
         {40550}},
        {"names of a bare path: no CWD, NLST without parameters",
         "",
         [](FtpScript& s) {
             // ListNames passes the path as the argument of NLST and leaves the current directory
             // alone, whereas ListDir enters the folder first.
             s.Expect("TYPE A").Reply("200 A.").Expect("PASV").Passive();
             s.Expect("NLST pub").Reply("150 Here.").SendData("a\r\n", "226 Done.");
         },
         [](ObjectSession& s, const TempDir&) {
             return std::vector<LONG>{s.RunToDone([&] { return s.itf->ListNames(Arg(u"pub")); })};
         },
         {"TYPE A", "PASV", "NLST pub"},
         {0}},
        {"TYPE refused",
         "",
         [](FtpScript& s) { s.Expect("TYPE I").Reply("504 No type."); },
         [](ObjectSession& s, const TempDir& d) {
             // Resume can stay off because the operation ends at TYPE, before any size is
             // compared. The 504 becomes 40504.
             return std::vector<LONG>{ResumedGet(s, Local(d, "ten"), u"a")};
         },
         {"TYPE I"},
         {40504}},
        {"TYPE A and TYPE E always go out",
         "",
         [](FtpScript& s) {
             // The SIZE answer of 1 is below the 10 local bytes, so both gets end without a data
             // connection and just the type commands differ.
             s.Expect("TYPE A").Reply("200 A.").Expect("SIZE a").Reply("213 1");
             s.Expect("TYPE E").Reply("200 E.").Expect("SIZE a").Reply("213 1");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             s.itf->put_TransferMode(AscII);
             std::vector<LONG> codes{ResumedGet(s, Local(d, "ten"), u"a")};
             s.itf->put_TransferMode(EBCDIC);
             codes.push_back(ResumedGet(s, Local(d, "ten"), u"a"));
             return codes;
         },
         {"TYPE A", "SIZE a", "TYPE E", "SIZE a"},
         {0, 0}},
        {"MODE Z refused: no level option, and never again on this connection",
         "MODE Z",
         [](FtpScript& s) {
             // The refusal is not an error for the get: it goes on uncompressed to SIZE and ends
             // with 0. The level option is skipped, as it makes sense only once the mode is on.
             s.Expect("TYPE I").Reply("200 I.").Expect("MODE Z").Reply("504 No.");
             s.Expect("SIZE a").Reply("213 1");
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a").Reply("213 1");
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a").Reply("213 1");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             std::vector<LONG> codes{ResumedGet(s, Local(d, "ten"), u"a"),
                                     ResumedGet(s, Local(d, "ten"), u"a")};
             s.itf->put_Compression(3);  // a new level does not try the refused mode again
             codes.push_back(ResumedGet(s, Local(d, "ten"), u"a"));
             return codes;
         },
         {"TYPE I", "MODE Z", "SIZE a", "TYPE I", "SIZE a", "TYPE I", "SIZE a"},
         {0, 0, 0}},
        {"MODE Z accepted: the level once, then nothing until the level changes",
         "MODE Z",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("MODE Z").Reply("200 Z.");
             // Level 6 is what the object uses when the host sets none. It goes out after the mode
             // is accepted and before SIZE.
             s.Expect("OPTS MODE Z LEVEL 6").Reply("200 Level.").Expect("SIZE a").Reply("213 1");
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a").Reply("213 1");
             // Only the level is sent again, not MODE Z: the mode belongs to the connection and is
             // still on, while the recorded level 6 no longer matches the requested 0.
             s.Expect("TYPE I").Reply("200 I.").Expect("OPTS MODE Z LEVEL 0").Reply("200 L.");
             s.Expect("SIZE a").Reply("213 1");
         },
         [](ObjectSession& s, const TempDir& d) {
             s.itf->put_Resume(VARIANT_TRUE);
             std::vector<LONG> codes{ResumedGet(s, Local(d, "ten"), u"a"),
                                     ResumedGet(s, Local(d, "ten"), u"a")};
             // Set between the second and the third get, so the second one shows that an unchanged
             // level sends nothing.
             s.itf->put_Compression(0);
             codes.push_back(ResumedGet(s, Local(d, "ten"), u"a"));
             EXPECT_EQ(s.obj->ModeZActive, 1);  // level 0 still sends stored blocks
             return codes;
         },
         {"TYPE I", "MODE Z", "OPTS MODE Z LEVEL 6", "SIZE a", "TYPE I", "SIZE a", "TYPE I",
          "OPTS MODE Z LEVEL 0", "SIZE a"},
         {0, 0, 0}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The logon lines must come first in the script, because the Session constructor already
        // uses them up. The case then appends its own exchange.
        FtpScript script = ScriptedLogon(c.features);
        c.script(script);
        TempDir dir;
        // Ten bytes, the length that the SIZE answers in the cases are measured against.
        dir.Write("ten", "0123456789");
        Session session(script);
        EXPECT_EQ(c.run(session.s, dir), c.codes);
        EXPECT_EQ(session.Commands(), c.commands);
        // Holds for the refused operations too: 40550 and 40504 end the operation but leave the
        // connection usable.
        EXPECT_EQ(session.s.obj->State, Connected);
    }
}

}  // namespace
