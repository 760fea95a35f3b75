// Transfers that cannot finish end with an error, never with Done(0): a local file that
// cannot be written or read, a GetData whose temporary file is gone before it is read back,
// and a data connection the server breaks off.
#include <gtest/gtest.h>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr DISPID kProgress = 6;

struct FailureCase {
    const char* name;
    std::function<void(FtpScript&)> body;
    // Starts the operation (the local folder given); may shape the host's events.
    std::function<HRESULT(ObjectSession&, const fs::path&)> start;
    LONG code;
};

TEST(TransferFailures, EndInAnErrorNeverInSuccess) {
    const FailureCase cases[] = {
        {"a resumed get into a folder that does not exist",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a.bin").Reply("213 6");
             s.Expect("PASV").Passive().Expect("REST 0").Reply("350 From 0.");
             s.Expect("RETR a.bin").Reply("150 Here.").SendData("abcdef", "226 Done.");
         },
         [](ObjectSession& o, const fs::path& d) {
             o.itf->put_Resume(VARIANT_TRUE);
             o.itf->put_SmartGet(VARIANT_FALSE);
             return o.itf->GetFile(Arg(Wide((d / "none" / "a.bin").string())), Arg(u"a.bin"));
         },
         30024},
        {"a resumed put whose source is gone when the sizes are compared",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.");
             s.Expect("SIZE a.bin").Reply("213 2").Delay(300ms);
             s.Expect("PASV").Passive();
         },
         [](ObjectSession& o, const fs::path& d) {
             const fs::path src = d / "src.bin";
             zev::harness::WriteFile(src, "source");
             o.itf->put_Resume(VARIANT_TRUE);
             const HRESULT hr = o.itf->PutFile(Arg(Wide(src.string())), Arg(u"a.bin"));
             fs::remove(src);  // before the SIZE answer comes
             return hr;
         },
         30023},
        {"GetData whose temporary file is gone before it is read back",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a.txt").Reply("213 4");
             s.Expect("PASV").Passive().Expect("RETR a.txt").Reply("150 Here.");
             s.SendData("text", "226 Done.");
         },
         [](ObjectSession& o, const fs::path&) {
             CzevFtpKyrCom* obj = o.obj;
             o.sink.action = [obj](DISPID id, DISPPARAMS*) {
                 if (id == kProgress && obj->TempFileName[0]) fs::remove(obj->TempFileName);
             };
             return o.itf->GetData(Arg(u"a.txt"));
         },
         30023},
        {"the server breaks the data connection off",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a.bin").Reply("213 100000");
             s.Expect("PASV").Passive().Expect("RETR a.bin").Reply("150 Here.");
             s.SendData(std::string(5000, 'x'), "426 Connection closed; transfer aborted.");
         },
         [](ObjectSession& o, const fs::path& d) {
             return o.itf->GetFile(Arg(Wide((d / "a.bin").string())), Arg(u"a.bin"));
         },
         40426},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = ScriptedLogon();
        c.body(script);
        ScriptedFtpServer server(script);
        TempDir local;
        ObjectSession s;
        ASSERT_EQ(ConnectScripted(s, server), 0);
        EXPECT_EQ(s.RunToDone([&] { return c.start(s, local.path()); }), c.code);
        EXPECT_EQ(s.obj->State, Connected);
        if (c.code == 30023) {
            CComBSTR item;
            s.itf->get_ListItem(&item);
            EXPECT_EQ(item.Length(), 0u);
        }
        s.sink.action = nullptr;
    }
}

}  // namespace
