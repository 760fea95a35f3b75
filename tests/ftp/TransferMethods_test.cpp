// Every transfer method against vsftpd and proftpd, plain and over explicit FTPS: what lands
// on the server and on the local disk, compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;

struct Step {
    const char* name;
    std::function<HRESULT(ObjectSession&)> call;
    LONG done;  // the code of its Done
    std::function<void()> check;
};

TEST(TransferMethods, EveryMethodAgainstEveryServerAndMode) {
    const std::string source = Noise(300001, 3);
    const std::string tail = Noise(777, 4);
    const std::string patch = "PATCHED";
    for (const ServerMode& mode : ServerModes()) {
        SCOPED_TRACE(mode.name);
        auto server = mode.start();
        const fs::path root = server->root();
        server->AddFile("text.txt", "line one\r\nline two\r\n");
        server->AddFile("sub/keep.txt", "");
        server->AddFile("half.bin", source.substr(0, source.size() / 3));
        TempDir local;
        const fs::path src = local.Write("src.bin", source);
        const fs::path tailFile = local.Write("tail.bin", tail);
        const fs::path patchFile = local.Write("patch.bin", patch);
        local.Write("partial.bin", source.substr(0, source.size() / 2));
        fs::create_directory(local.path() / "in");
        auto L = [&](const char* name) { return Wide((local.path() / name).string()); };

        ObjectSession s;
        s.itf->put_SecureMethod(mode.method);
        ASSERT_EQ(s.ConnectAndWait(*server, mode.protocol), 0);
        DataHost host(s);
        std::string appended = source + tail;
        const Step steps[] = {
            {"PutFile",
             [&](ObjectSession& o) {
                 return o.itf->PutFile(Arg(Wide(src.string())), Arg(u"m.bin"));
             },
             0, [&] { EXPECT_EQ(Sha256(Contents(root / "m.bin")), Sha256(source)); }},
            {"PutFile without SmartPut changes to the folder first",
             [&](ObjectSession& o) {
                 o.itf->put_SmartPut(VARIANT_FALSE);
                 return o.itf->PutFile(Arg(Wide(src.string())), Arg(u"/sub/s.bin"));
             },
             0, [&] { EXPECT_EQ(Sha256(Contents(root / "sub" / "s.bin")), Sha256(source)); }},
            {"GetFile without SmartGet from the folder the upload changed to",
             [&](ObjectSession& o) {
                 o.itf->put_SmartGet(VARIANT_FALSE);
                 return o.itf->GetFile(Arg(L("s.bin")), Arg(u"/sub/s.bin"));
             },
             0,
             [&] {
                 EXPECT_EQ(Sha256(Contents(local.path() / "s.bin")), Sha256(source));
                 s.itf->put_SmartGet(VARIANT_TRUE);
                 s.itf->put_SmartPut(VARIANT_TRUE);
             }},
            {"a path in another folder never lands in the last one",
             [&](ObjectSession& o) {
                 return o.itf->PutFile(Arg(Wide(tailFile.string())), Arg(u"/top.bin"));
             },
             0,
             [&] {
                 EXPECT_EQ(Contents(root / "top.bin"), tail);
                 EXPECT_FALSE(fs::exists(root / "sub" / "top.bin"));
             }},
            {"GetFile",
             [&](ObjectSession& o) { return o.itf->GetFile(Arg(L("dl.bin")), Arg(u"/m.bin")); }, 0,
             [&] { EXPECT_EQ(Sha256(Contents(local.path() / "dl.bin")), Sha256(source)); }},
            {"GetFile into a folder keeps the remote name",
             [&](ObjectSession& o) { return o.itf->GetFile(Arg(L("in")), Arg(u"/m.bin")); }, 0,
             [&] {
                 EXPECT_EQ(Sha256(Contents(local.path() / "in" / "m.bin")), Sha256(source));
                 EXPECT_EQ(std::u16string(s.obj->LocalPath.View()), L("in/m.bin"));
             }},
            {"AppendFile",
             [&](ObjectSession& o) {
                 return o.itf->AppendFile(Arg(Wide(tailFile.string())), Arg(u"m.bin"));
             },
             0, [&] { EXPECT_EQ(Sha256(Contents(root / "m.bin")), Sha256(appended)); }},
            {"AppendFileFrom a local position",
             [&](ObjectSession& o) {
                 return o.itf->AppendFileFrom(Arg(Wide(src.string())), Arg(u"from.bin"),
                                              Arg(LONG(1000)));
             },
             0,
             [&] { EXPECT_EQ(Sha256(Contents(root / "from.bin")), Sha256(source.substr(1000))); }},
            {"GetFileAt a range",
             [&](ObjectSession& o) {
                 return o.itf->GetFileAt(Arg(L("range.bin")), Arg(u"m.bin"), 5000, 1234);
             },
             0,
             [&] { EXPECT_EQ(Contents(local.path() / "range.bin"), appended.substr(5000, 1234)); }},
            {"GetFileAt64 to the end",
             [&](ObjectSession& o) {
                 return o.itf->GetFileAt64(Arg(L("rest.bin")), Arg(u"m.bin"), 299000, 0, 0, 0);
             },
             0, [&] { EXPECT_EQ(Contents(local.path() / "rest.bin"), appended.substr(299000)); }},
            {"PutFileAt a remote position",
             [&](ObjectSession& o) {
                 return o.itf->PutFileAt(Arg(Wide(patchFile.string())), Arg(u"m.bin"), 10);
             },
             0,
             [&] {
                 const std::string now = Contents(root / "m.bin");
                 EXPECT_EQ(now.substr(0, 10), appended.substr(0, 10));
                 EXPECT_EQ(now.substr(10, patch.size()), patch);
             }},
            {"GetData", [&](ObjectSession& o) { return o.itf->GetData(Arg(u"text.txt")); }, 0,
             [&] {
                 CComBSTR item;
                 s.itf->get_ListItem(&item);
                 EXPECT_EQ(std::u16string(item.View()), u"line one\r\nline two\r\n");
                 EXPECT_EQ(s.obj->TempFileName[0], 0);
             }},
            {"PutData",
             [&](ObjectSession& o) { return o.itf->PutData(CComBSTR(u"hello"), Arg(u"d.txt")); }, 0,
             [&] { EXPECT_EQ(Contents(root / "d.txt"), "hello"); }},
            {"AppendData",
             [&](ObjectSession& o) {
                 return o.itf->AppendData(CComBSTR(u" world"), Arg(u"d.txt"));
             },
             0,
             [&] {
                 EXPECT_EQ(Contents(root / "d.txt"), "hello world");
                 EXPECT_EQ(s.obj->TempFileName[0], 0);
             }},
            {"PutData in UTF-8",
             [&](ObjectSession& o) {
                 o.itf->put_UTF8Encoding(VARIANT_TRUE);
                 return o.itf->PutData(CComBSTR(u"gr\u00FC\u00DFe"), Arg(u"u.txt"));
             },
             0,
             [&] {
                 EXPECT_EQ(Contents(root / "u.txt"),
                           "gr\xC3\xBC\xC3\x9F"
                           "e");
             }},
            {"PutData in the ANSI code page",
             [&](ObjectSession& o) {
                 o.itf->put_UTF8Encoding(VARIANT_FALSE);
                 return o.itf->PutData(CComBSTR(u"gr\u00FC\u00DFe"), Arg(u"a.txt"));
             },
             0,
             [&] {
                 EXPECT_EQ(Contents(root / "a.txt"),
                           "gr\xFC\xDF"
                           "e");
             }},
            {"PutData of nothing",
             [&](ObjectSession& o) { return o.itf->PutData(CComBSTR(u""), Arg(u"e.txt")); }, 0,
             [&] { EXPECT_EQ(Contents(root / "e.txt"), ""); }},
            {"Resume a get",
             [&](ObjectSession& o) {
                 o.itf->put_Resume(VARIANT_TRUE);
                 return o.itf->GetFile(Arg(L("partial.bin")), Arg(u"src.bin"));
             },
             0, [&] { EXPECT_EQ(Sha256(Contents(local.path() / "partial.bin")), Sha256(source)); }},
            {"Resume a put",
             [&](ObjectSession& o) {
                 return o.itf->PutFile(Arg(Wide(src.string())), Arg(u"half.bin"));
             },
             0,
             [&] {
                 EXPECT_EQ(Sha256(Contents(root / "half.bin")), Sha256(source));
                 s.itf->put_Resume(VARIANT_FALSE);
             }},
            {"Download without a local file",
             [&](ObjectSession& o) { return o.itf->GetFile(Arg(u""), Arg(u"src.bin")); }, 0,
             [&] {
                 EXPECT_EQ(Sha256(host.received), Sha256(source));
                 host.received.clear();
             }},
            {"Upload without a local file",
             [&](ObjectSession& o) {
                 host.pieces = {source.substr(0, 100000), source.substr(100000, 5),
                                source.substr(100005)};
                 return o.itf->PutFile(Arg(u""), Arg(u"mem.bin"));
             },
             0, [&] { EXPECT_EQ(Sha256(Contents(root / "mem.bin")), Sha256(source)); }},
            {"a missing remote file",
             [&](ObjectSession& o) { return o.itf->GetFile(Arg(L("no.bin")), Arg(u"none.bin")); },
             40550, [&] {}},
        };
        server->AddFile("src.bin", source);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_EQ(s.RunToDone([&] { return step.call(s); }), step.done);
            EXPECT_EQ(s.obj->State, Connected);
            step.check();
        }
        EXPECT_GT(s.Count(Ev::Progress), 0u);
    }
}

// Over implicit TLS the restart position follows the data connection.
TEST(TransferMethods, ImplicitTlsRestartsOnceTheDataConnectionIsUp) {
    FtpServerOptions options;
    options.tls = FtpTls::Implicit;
    Vsftpd server(options);
    const std::string source = Noise(200000, 13);
    server.AddFile("r.bin", source);
    TempDir local;
    const fs::path partial = local.Write("r.bin", source.substr(0, 70000));
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server, FTPSimplicit), 0);
    s.itf->put_Resume(VARIANT_TRUE);
    EXPECT_EQ(
        s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(partial.string())), Arg(u"r.bin")); }), 0);
    EXPECT_EQ(Sha256(Contents(partial)), Sha256(source));
    s.itf->put_Resume(VARIANT_FALSE);
    const fs::path range = local.path() / "range.bin";
    EXPECT_EQ(s.RunToDone([&] {
        return s.itf->GetFileAt(Arg(Wide(range.string())), Arg(u"r.bin"), 1000, 10);
    }),
              0);
    EXPECT_EQ(Contents(range), source.substr(1000, 10));
    // One entry per command (a command with a preliminary and a final reply shows twice).
    std::vector<std::u16string> commands = s.RepliedCommands();
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    ASSERT_GE(commands.size(), 8u);
    const std::vector<std::u16string> tail(commands.end() - 8, commands.end());
    EXPECT_EQ(tail,
              (std::vector<std::u16string>{u"PASV", u"REST 70000", u"RETR r.bin", u"TYPE I",
                                           u"SIZE r.bin", u"PASV", u"REST 1000", u"RETR r.bin"}));
}

// Blocking calls return when the transfer has ended, with its error as their result.
TEST(TransferMethods, BlockingCallsReturnTheTransfersResult) {
    Vsftpd server;
    const std::string source = Noise(65537, 9);
    server.AddFile("b.bin", source);
    TempDir local;
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    s.itf->put_Blocking(VARIANT_TRUE);
    const std::u16string target = Wide((local.path() / "b.bin").string());
    EXPECT_EQ(s.itf->GetFile(Arg(target), Arg(u"b.bin")), S_OK);
    EXPECT_EQ(Contents(local.path() / "b.bin"), source);
    EXPECT_EQ(s.itf->PutFile(Arg(target), Arg(u"c.bin")), S_OK);
    EXPECT_EQ(Contents(server.root() / "c.bin"), source);
    EXPECT_EQ(s.itf->GetFile(Arg(target), Arg(u"none.bin")), HRESULT(0x800A0000 | 40550));
    EXPECT_EQ(s.obj->LastError, 40550);
    LONG seconds = -1, rate = -1;
    EXPECT_EQ(s.itf->get_TransferTime(&seconds), S_OK);
    EXPECT_GE(seconds, 0);
    EXPECT_EQ(s.itf->get_TransferRate(&rate), S_OK);
    EXPECT_GT(rate, 0);  // the last transfer that moved bytes
}

}  // namespace
