// The transfer methods that refuse before anything is sent: the session stays Connected,
// the error is the method's result and LastError, and no local file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;

struct RefusalCase {
    const char* name;
    std::function<HRESULT(ObjectSession&, const std::filesystem::path&)> call;
    LONG code;
};

HRESULT ErrorResult(LONG code) {
    return static_cast<HRESULT>(0x800A0000u | static_cast<ULONG>(code));
}

TEST(TransferRefusals, NothingIsSentAndTheSessionStaysConnected) {
    using P = const std::filesystem::path&;
    auto resume = [](ObjectSession& s) { s.itf->put_Resume(VARIANT_TRUE); };
    auto local = [](P dir, const char* name) { return Wide((dir / name).string()); };
    const RefusalCase cases[] = {
        {"GetFileAt with Resume",
         [&](ObjectSession& s, P d) {
             resume(s);
             return s.itf->GetFileAt(Arg(local(d, "x")), Arg(u"a"), 1, 1);
         },
         30027},
        {"GetFileAt64 with Resume",
         [&](ObjectSession& s, P d) {
             resume(s);
             return s.itf->GetFileAt64(Arg(local(d, "x")), Arg(u"a"), 1, 1, 1, 0);
         },
         30027},
        {"PutFileAt with Resume",
         [&](ObjectSession& s, P d) {
             resume(s);
             return s.itf->PutFileAt(Arg(local(d, "src")), Arg(u"a"), 5);
         },
         30027},
        {"AppendFile with Resume",
         [&](ObjectSession& s, P d) {
             resume(s);
             return s.itf->AppendFile(Arg(local(d, "src")), Arg(u"a"));
         },
         30027},
        {"AppendFileFrom with Resume",
         [&](ObjectSession& s, P d) {
             resume(s);
             return s.itf->AppendFileFrom(Arg(local(d, "src")), Arg(u"a"), Arg(LONG(2)));
         },
         30027},
        {"AppendData with Resume",
         [&](ObjectSession& s, P) {
             resume(s);
             return s.itf->AppendData(CComBSTR(u"text"), Arg(u"a"));
         },
         30027},
        {"PutFile of a missing local file",
         [&](ObjectSession& s, P d) { return s.itf->PutFile(Arg(local(d, "none")), Arg(u"a")); },
         30021},
        {"PutFile of a folder",
         [&](ObjectSession& s, P d) { return s.itf->PutFile(Arg(Wide(d.string())), Arg(u"a")); },
         30021},
        {"PutFile without SmartPut to a remote folder",
         [&](ObjectSession& s, P d) {
             s.itf->put_SmartPut(VARIANT_FALSE);
             return s.itf->PutFile(Arg(local(d, "src")), Arg(u"/pub/"));
         },
         30030},
        {"PutFile without SmartPut to an empty remote path",
         [&](ObjectSession& s, P d) {
             s.itf->put_SmartPut(VARIANT_FALSE);
             return s.itf->PutFile(Arg(local(d, "src")), Arg(u""));
         },
         30030},
        {"SmartGet into a missing folder",
         [&](ObjectSession& s, P d) {
             return s.itf->GetFile(Arg(local(d, "missing/a.txt")), Arg(u"/pub/a.txt"));
         },
         30009},
        {"a target that cannot be created",
         [&](ObjectSession& s, P d) {
             s.itf->put_SmartGet(VARIANT_FALSE);
             return s.itf->GetFile(Arg(local(d, "missing/a.txt")), Arg(u"/pub/a.txt"));
         },
         30024},
        {"a folder as the target without SmartGet",
         [&](ObjectSession& s, P d) {
             s.itf->put_SmartGet(VARIANT_FALSE);
             return s.itf->GetFile(Arg(Wide(d.string())), Arg(u"/pub/a.txt"));
         },
         30024},
        {"a remote path that would add a command",
         [&](ObjectSession& s, P d) {
             return s.itf->GetFile(Arg(local(d, "x")), Arg(u"a\r\nDELE b"));
         },
         380},
        {"a remote name too long to split",
         [&](ObjectSession& s, P d) {
             s.itf->put_SmartPut(VARIANT_FALSE);
             return s.itf->PutFile(Arg(local(d, "src")), Arg(std::u16string(300, u'n')));
         },
         380},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(ScriptedLogon());
        TempDir dir;
        dir.Write("src", "source bytes");
        ObjectSession s;
        ASSERT_EQ(ConnectScripted(s, server), 0);
        const size_t events = s.sink.calls.size();

        EXPECT_EQ(c.call(s, dir.path()), ErrorResult(c.code));
        EXPECT_EQ(s.obj->LastError, c.code);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(s.Count(Ev::Done), 0u);
        EXPECT_EQ(s.sink.calls.size(), events);  // not even a StateChange
        EXPECT_EQ(server.Received().size(), kScriptedLogonCommands);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    }
}

TEST(TransferRefusals, MethodsNeedAConnection) {
    ObjectSession s;
    EXPECT_EQ(s.itf->GetFile(Arg(u"/tmp/x"), Arg(u"a")), ErrorResult(30002));
    EXPECT_EQ(s.itf->PutData(CComBSTR(u"abc"), Arg(u"a")), ErrorResult(30002));
    EXPECT_EQ(s.itf->GetData(Arg(u"a")), ErrorResult(30002));
    EXPECT_EQ(s.obj->TempFileName[0], 0);
}

}  // namespace
