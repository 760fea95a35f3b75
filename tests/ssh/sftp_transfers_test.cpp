// Whole SFTP transfers against real servers: every download and upload method, sizes around
// the READ length, positioned and resumed transfers, text line ends, transfers through the
// host's FileTransferData, and the ends by error and by Abort.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sftp_transfer_support.h"

namespace {

using namespace sftp_test;
namespace fs = std::filesystem;
using zev::harness::Sshd;
using zev::harness::SshdOptions;
using zev::transfer_test::Noise;
using zev::transfer_test::Sha256;

// The sizes around one READ (32732 bytes with the default buffer) and one large file.
const size_t kSizes[] = {0, 1, 32731, 32732, 32733, 50u << 20};

TEST(SftpTransfers, EverySizeDownAndUpOnEachServer) {
    TransferServers servers;
    for (const TransferTarget& server : servers.All()) {
        for (const bool blocking : {false, true}) {
            SftpSession s;
            ASSERT_EQ(s.Logon(*server.peer, blocking), 0) << server.name;
            for (const size_t size : kSizes) {
                SCOPED_TRACE(std::string(server.name) + (blocking ? " blocking " : " ") +
                             std::to_string(size));
                const std::string content = Noise(size, static_cast<unsigned>(size) + 7);
                const std::string stem = "f" + std::to_string(size) + (blocking ? "b" : "n");
                server.Put(stem + ".src", content);
                const fs::path local = servers.local.path() / (stem + ".down");
                ASSERT_EQ(s.RunToDone([&] {
                    return s.itf->GetFile(Arg(Wide(local.string())),
                                          Arg(server.Remote(stem + ".src")));
                }),
                          0)
                    << DoneText(s);
                EXPECT_EQ(Sha256(zev::harness::ReadFile(local)), Sha256(content));
                ASSERT_EQ(s.RunToDone([&] {
                    return s.itf->PutFile(Arg(Wide(local.string())),
                                          Arg(server.Remote(stem + ".up")));
                }),
                          0)
                    << DoneText(s);
                EXPECT_EQ(Sha256(server.Get(stem + ".up")), Sha256(content));
            }
            EXPECT_EQ(s.obj->State, Connected);
        }
    }
}

// The last Progress or Progress64 event as (position, total).
std::pair<unsigned long long, unsigned long long> LastProgress(const SftpSession& s) {
    std::pair<unsigned long long, unsigned long long> last{~0ull, ~0ull};
    for (const RecordedCall& c : s.sink.calls) {
        if (c.dispid == Ev::Progress)
            last = {static_cast<DWORD>(c.numbers.at(0)), static_cast<DWORD>(c.numbers.at(1))};
        if (c.dispid == Ev::Progress64)
            last = {zev::transfer_test::JoinedPosition(c),
                    (static_cast<unsigned long long>(static_cast<DWORD>(c.numbers.at(3))) << 32) |
                        static_cast<DWORD>(c.numbers.at(2))};
    }
    return last;
}

// Every method of a transfer, on each server: its bytes on the other side checked.
TEST(SftpTransfers, EveryMethodOnEachServer) {
    TransferServers servers;
    const std::string content = Noise(100000, 3);
    for (const TransferTarget& server : servers.All()) {
        SCOPED_TRACE(server.name);
        SftpSession s;
        zev::transfer_test::DataHost host;
        s.also = [&](DISPID id, DISPPARAMS* params) { host.Handle(id, params); };
        ASSERT_EQ(s.Logon(*server.peer, true), 0);
        const fs::path mine = servers.local.path() / server.name;
        fs::create_directory(mine);
        auto local = [&](const std::string& name) { return mine / name; };
        auto run = [&](auto&& call) {
            const LONG code = s.RunToDone(call);
            EXPECT_EQ(code, 0) << DoneText(s);
            return code;
        };
        server.Put("m.src", content);

        // A range: READs from its start, exactly its bytes, Progress counted to its end. The
        // rate limit of the session goes to its socket with the transfer's start.
        s.obj->MaxTransferRate = 40000000;
        run([&] {
            return s.itf->GetFileAt(Arg(Wide(local("range").string())), Arg(server.Remote("m.src")),
                                    100, 50);
        });
        EXPECT_EQ(zev::harness::ReadFile(local("range")), content.substr(100, 50));
        EXPECT_EQ(LastProgress(s), std::make_pair(150ull, 150ull));
        ASSERT_NE(s.obj->SshSocket, nullptr);
        EXPECT_EQ(s.obj->SshSocket->m_tickAllowance, 4000000);
        s.itf->put_MaxTransferRate(0);
        run([&] {
            return s.itf->GetFileAt64(Arg(Wide(local("range64").string())),
                                      Arg(server.Remote("m.src")), 99990, 0, 100, 0);
        });
        EXPECT_EQ(zev::harness::ReadFile(local("range64")), content.substr(99990));

        // Uploads at a position keep what is around them; appends go after the end.
        server.Put("at.dst", std::string(2000, 'o'));
        zev::harness::WriteFile(local("piece"), std::string(500, 'n'));
        run([&] {
            return s.itf->PutFileAt(Arg(Wide(local("piece").string())),
                                    Arg(server.Remote("at.dst")), 1000);
        });
        EXPECT_EQ(server.Get("at.dst"),
                  std::string(1000, 'o') + std::string(500, 'n') + std::string(500, 'o'));
        run([&] {
            return s.itf->PutFileAt64(Arg(Wide(local("piece").string())),
                                      Arg(server.Remote("at.dst")), 1900, 0);
        });
        EXPECT_EQ(server.Get("at.dst").size(), 2400u);
        server.Put("app.dst", "head:");
        run([&] {
            return s.itf->AppendFile(Arg(Wide(local("piece").string())),
                                     Arg(server.Remote("app.dst")));
        });
        EXPECT_EQ(server.Get("app.dst"), "head:" + std::string(500, 'n'));
        zev::harness::WriteFile(local("from"), "0123456789");
        run([&] {
            return s.itf->AppendFileFrom(Arg(Wide(local("from").string())),
                                         Arg(server.Remote("app.dst")), Arg(LONG(6)));
        });
        EXPECT_EQ(server.Get("app.dst"), "head:" + std::string(500, 'n') + "6789");

        // Resume both ways: only the missing end moves.
        zev::harness::WriteFile(local("resumed"), content.substr(0, 40000));
        s.itf->put_Resume(VARIANT_TRUE);
        run([&] {
            return s.itf->GetFile(Arg(Wide(local("resumed").string())),
                                  Arg(server.Remote("m.src")));
        });
        EXPECT_EQ(Sha256(zev::harness::ReadFile(local("resumed"))), Sha256(content));
        server.Put("resumed.dst", content.substr(0, 70000));
        run([&] {
            return s.itf->PutFile(Arg(Wide(local("resumed").string())),
                                  Arg(server.Remote("resumed.dst")));
        });
        EXPECT_EQ(Sha256(server.Get("resumed.dst")), Sha256(content));
        s.itf->put_Resume(VARIANT_FALSE);

        // Text: GetData's bytes become the listing text; PutData and AppendData send text.
        server.Put("text.src", "first line\nsecond\n");
        run([&] { return s.itf->GetData(Arg(server.Remote("text.src"))); });
        EXPECT_EQ(std::string(s.obj->ListingBuffer.GetText(), s.obj->ListingBuffer.GetLength()),
                  "first line\nsecond\n");
        run([&] { return s.itf->PutData(CComBSTR(u"put text"), Arg(server.Remote("data.dst"))); });
        run([&] { return s.itf->AppendData(CComBSTR(u", more"), Arg(server.Remote("data.dst"))); });
        EXPECT_EQ(server.Get("data.dst"), "put text, more");
        EXPECT_EQ(s.obj->TempFileName[0], 0);

        // SmartGet into a local folder and SmartPut into a remote one keep the file's name.
        fs::create_directory(local("into"));
        run([&] {
            return s.itf->GetFile(Arg(Wide(local("into").string())), Arg(server.Remote("m.src")));
        });
        EXPECT_EQ(Sha256(zev::harness::ReadFile(local("into") / "m.src")), Sha256(content));
        fs::create_directory(server.disk / "folder");
        GiveToTestUser(server.disk / "folder");
        run([&] {
            return s.itf->PutFile(Arg(Wide(local("piece").string())), Arg(server.Remote("folder")));
        });
        EXPECT_EQ(server.Get("folder/piece"), std::string(500, 'n'));
        // Appending into a folder goes after the end of the file inside it.
        run([&] {
            return s.itf->AppendFile(Arg(Wide(local("from").string())),
                                     Arg(server.Remote("folder")));
        });
        fs::copy_file(local("from"), local("into") / "from");
        run([&] {
            return s.itf->AppendFile(Arg(Wide((local("into") / "from").string())),
                                     Arg(server.Remote("folder/")));
        });
        EXPECT_EQ(server.Get("folder/from"), "01234567890123456789");
        // Resume into a folder goes on from the size of the file inside it.
        zev::harness::WriteFile(local("into") / "from", "01234567890123456789-and-the-rest");
        s.itf->put_Resume(VARIANT_TRUE);
        run([&] {
            return s.itf->PutFile(Arg(Wide((local("into") / "from").string())),
                                  Arg(server.Remote("folder")));
        });
        s.itf->put_Resume(VARIANT_FALSE);
        EXPECT_EQ(server.Get("folder/from"), "01234567890123456789-and-the-rest");
        // Without Resume a longer local file is replaced whole.
        zev::harness::WriteFile(local("longer"), std::string(200000, 'L'));
        run([&] {
            return s.itf->GetFile(Arg(Wide(local("longer").string())), Arg(server.Remote("m.src")));
        });
        EXPECT_EQ(Sha256(zev::harness::ReadFile(local("longer"))), Sha256(content));

        // Without a local file the bytes go through FileTransferData both ways.
        host.received.clear();
        run([&] { return s.itf->GetFile(Arg(u""), Arg(server.Remote("m.src"))); });
        EXPECT_EQ(Sha256(host.received), Sha256(content));
        host.pieces = {content.substr(0, 70000), content.substr(70000)};
        run([&] { return s.itf->PutFile(Arg(u""), Arg(server.Remote("memory.dst"))); });
        EXPECT_EQ(Sha256(server.Get("memory.dst")), Sha256(content));
        EXPECT_EQ(LastProgress(s), std::make_pair(100000ull, 100000ull));

        // AscII: lines end in CR LF here and in LF on the server, a last line without one kept.
        s.itf->put_TransferMode(AscII);
        server.Put("lines.src", "one\ntwo\r\nthree");
        run([&] {
            return s.itf->GetFile(Arg(Wide(local("lines").string())),
                                  Arg(server.Remote("lines.src")));
        });
        EXPECT_EQ(zev::harness::ReadFile(local("lines")), "one\r\ntwo\r\nthree");
        zev::harness::WriteFile(local("lines.up"), "a\r\nb\nc\r");
        run([&] {
            return s.itf->PutFile(Arg(Wide(local("lines.up").string())),
                                  Arg(server.Remote("lines.dst")));
        });
        EXPECT_EQ(server.Get("lines.dst"), "a\nb\nc\r");
        s.itf->put_TransferMode(Binary);

        // The clocks of the last transfer are readable; the session goes on.
        LONG seconds = -1, rate = -1;
        EXPECT_EQ(s.itf->get_TransferTime(&seconds), S_OK);
        EXPECT_EQ(s.itf->get_TransferRate(&rate), S_OK);
        EXPECT_GE(seconds, 0);
        EXPECT_GE(rate, 0);
        EXPECT_EQ(s.obj->State, Connected);
    }
}

// The ends by error a real server leads to, each with its code and text and a session that
// goes on.
TEST(SftpTransfers, FailuresEndWithTheirCodesAndTheSessionGoesOn) {
    TransferServers servers(false);
    const TransferTarget server = servers.All().front();
    SftpSession s;
    ASSERT_EQ(s.Logon(*server.peer, true), 0);
    const fs::path local = servers.local.path();
    server.Put("small", "small file");
    fs::create_directory(server.disk / "sub");
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        LONG code;
        std::u16string text;
    };
    const std::u16string into = Wide((local / "got").string());
    const Case cases[] = {
        {"download of a folder",
         [&] { return s.itf->GetFile(Arg(into), Arg(server.Remote("sub"))); }, 30030,
         u"Given path on the server is a directory."},
        {"download of a missing file",
         [&] { return s.itf->GetFile(Arg(into), Arg(server.Remote("none"))); }, 30031,
         u"Server returned an error: No such file or folder"},
        // The check of the folder part finds that it is not one (the server names the
        // missing file only when it is opened).
        {"upload below a file",
         [&] {
             return s.itf->PutFile(Arg(Wide((local / "src").string())),
                                   Arg(server.Remote("small/x")));
         },
         30031, u"Server returned an error: No such file or folder"},
        {"local file that cannot be made",
         [&] {
             // Resume and no SmartGet: nothing looks at the local side before the OPEN.
             s.itf->put_Resume(VARIANT_TRUE);
             s.itf->put_SmartGet(VARIANT_FALSE);
             const HRESULT hr = s.itf->GetFile(Arg(Wide((local / "no" / "where").string())),
                                               Arg(server.Remote("small")));
             s.itf->put_Resume(VARIANT_FALSE);
             s.itf->put_SmartGet(VARIANT_TRUE);
             return hr;
         },
         30022, u"Error occured trying to open local file."},
        {"local write that fails",
         [&] { return s.itf->GetFile(Arg(u"/dev/full"), Arg(server.Remote("small"))); }, 30024,
         u"Error occurred trying to write to local file."},
    };
    zev::harness::WriteFile(local / "src", "source");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = s.Count(Ev::Done);
        EXPECT_EQ(s.RunToDone(c.call), c.code);
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0), c.text);
        EXPECT_EQ(s.Count(Ev::Done), before + 1);
        EXPECT_EQ(s.obj->State, Connected);
        // The next transfer is not disturbed by anything the failed one left.
        ASSERT_EQ(
            s.RunToDone([&] { return s.itf->GetFile(Arg(into), Arg(server.Remote("small"))); }), 0);
        EXPECT_EQ(zev::harness::ReadFile(local / "got"), "small file");
    }

    // The source goes away, or shrinks, once the upload has started (not blocking: the
    // method returns with the first request out).
    s.itf->put_Blocking(VARIANT_FALSE);
    zev::harness::WriteFile(local / "gone", std::string(100000, 'g'));
    EXPECT_EQ(s.RunToDone([&] {
        const HRESULT hr =
            s.itf->PutFile(Arg(Wide((local / "gone").string())), Arg(server.Remote("gone.dst")));
        fs::remove(local / "gone");
        return hr;
    }),
              30022);
    EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"Error occurred trying to open local file.");
    zev::harness::WriteFile(local / "shrinks", std::string(100000, 's'));
    EXPECT_EQ(s.RunToDone([&] {
        const HRESULT hr = s.itf->PutFile(Arg(Wide((local / "shrinks").string())),
                                          Arg(server.Remote("shrinks.dst")));
        fs::resize_file(local / "shrinks", 0);
        return hr;
    }),
              30023);
    EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"Error occurred trying to read from local file.");
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->PutFile(Arg(Wide((local / "src").string())), Arg(server.Remote("after")));
    }),
              0);
    EXPECT_EQ(server.Get("after"), "source");
}

// Abort from the host's Progress during a large download and a large upload: the handle is
// closed, Done comes once with 40551, and the next transfer runs as if nothing had happened.
TEST(SftpTransfers, AbortDuringLargeTransfersLeavesTheSessionUsable) {
    TransferServers servers(false);
    const TransferTarget server = servers.All().front();
    const std::string content = Noise(50u << 20, 11);
    server.Put("large", content);
    const fs::path local = servers.local.path() / "large";
    zev::harness::WriteFile(local, content);
    SftpSession s;
    bool abortAtProgress = false;
    s.also = [&](DISPID id, DISPPARAMS*) {
        if ((id == Ev::Progress || id == Ev::Progress64) && abortAtProgress) {
            abortAtProgress = false;
            s.itf->Abort();
        }
    };
    ASSERT_EQ(s.Logon(*server.peer), 0);
    const fs::path down = servers.local.path() / "down";
    const std::function<HRESULT()> transfers[] = {
        [&] { return s.itf->GetFile(Arg(Wide(down.string())), Arg(server.Remote("large"))); },
        [&] { return s.itf->PutFile(Arg(Wide(local.string())), Arg(server.Remote("up"))); },
    };
    for (const auto& transfer : transfers) {
        const size_t before = s.Count(Ev::Done);
        abortAtProgress = true;
        EXPECT_EQ(s.RunToDone(transfer), 40551);
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"Action aborted: broken pipe.");
        // Again without Abort: complete, and no Done of the aborted one comes late.
        EXPECT_EQ(s.RunToDone(transfer), 0) << DoneText(s);
        EXPECT_EQ(s.Count(Ev::Done), before + 2);
    }
    EXPECT_EQ(Sha256(zev::harness::ReadFile(down)), Sha256(content));
    EXPECT_EQ(Sha256(server.Get("up")), Sha256(content));
}

// Key exchanges the server starts every megabyte, during 50 MB each way.
TEST(SftpTransfers, ServerRekeysDuringLargeTransfers) {
    TransferServers servers(false);
    SshdOptions options;
    options.extra_config.push_back("RekeyLimit 1M");
    Sshd sshd(options);
    const TransferTarget folder = servers.All().front();
    const std::string content = Noise(50u << 20, 12);
    folder.Put("large", content);
    SftpSession s;
    ASSERT_EQ(s.Logon(sshd, true), 0);
    const fs::path down = servers.local.path() / "down";
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->GetFile(Arg(Wide(down.string())), Arg(folder.Remote("large")));
    }),
              0)
        << DoneText(s);
    EXPECT_EQ(Sha256(zev::harness::ReadFile(down)), Sha256(content));
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->PutFile(Arg(Wide(down.string())), Arg(folder.Remote("up")));
    }),
              0)
        << DoneText(s);
    EXPECT_EQ(Sha256(folder.Get("up")), Sha256(content));
}

// The server dies in the middle of a transfer; Resume against a fresh one completes the file
// (the local file keeps no gap for it to skip).
TEST(SftpTransfers, ResumeAfterTheServerDiedMidTransfer) {
    TransferServers servers(false);
    const TransferTarget folder = servers.All().front();
    const std::string content = Noise(50u << 20, 13);
    folder.Put("large", content);
    const fs::path source = servers.local.path() / "source";
    zev::harness::WriteFile(source, content);
    const fs::path down = servers.local.path() / "down";
    const std::function<HRESULT(SftpSession&)> transfers[] = {
        [&](SftpSession& s) {
            return s.itf->GetFile(Arg(Wide(down.string())), Arg(folder.Remote("large")));
        },
        [&](SftpSession& s) {
            return s.itf->PutFile(Arg(Wide(source.string())), Arg(folder.Remote("up")));
        },
    };
    for (const auto& transfer : transfers) {
        auto dying = std::make_unique<Sshd>();
        SftpSession s;
        ASSERT_EQ(s.Logon(*dying), 0);
        bool stopped = false;
        s.also = [&](DISPID id, DISPPARAMS*) {
            if (id == Ev::Progress && !stopped && s.sink.calls.back().numbers.at(0) > (8 << 20)) {
                stopped = true;
                dying->Stop();
            }
        };
        const LONG code = s.RunToDone([&] { return transfer(s); });
        EXPECT_NE(code, 0);
        EXPECT_TRUE(stopped);
        Sshd fresh;
        SftpSession again;
        ASSERT_EQ(again.Logon(fresh, true), 0);
        again.itf->put_Resume(VARIANT_TRUE);
        ASSERT_EQ(again.RunToDone([&] { return transfer(again); }), 0) << DoneText(again);
    }
    EXPECT_EQ(Sha256(zev::harness::ReadFile(down)), Sha256(content));
    EXPECT_EQ(Sha256(folder.Get("up")), Sha256(content));
}

// Positions past 4 GiB: a sparse remote file is read and written there.
TEST(SftpTransfers, PositionsPastFourGigabytes) {
    TransferServers servers(false);
    const TransferTarget folder = servers.All().front();
    const unsigned long long far = (5ull << 30) + 12345;
    {
        folder.Put("sparse", "");
        fs::resize_file(folder.disk / "sparse", far + 1000);
    }
    SftpSession s;
    ASSERT_EQ(s.Logon(*folder.peer, true), 0);
    const fs::path piece = servers.local.path() / "piece";
    zev::harness::WriteFile(piece, "far away");
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->PutFileAt64(Arg(Wide(piece.string())), Arg(folder.Remote("sparse")),
                                  LONG(far & 0xFFFFFFFF), LONG(far >> 32));
    }),
              0)
        << DoneText(s);
    EXPECT_EQ(fs::file_size(folder.disk / "sparse"), far + 1000);
    const fs::path back = servers.local.path() / "back";
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->GetFileAt64(Arg(Wide(back.string())), Arg(folder.Remote("sparse")),
                                  LONG((far - 2) & 0xFFFFFFFF), LONG((far - 2) >> 32), 12, 0);
    }),
              0)
        << DoneText(s);
    EXPECT_EQ(zev::harness::ReadFile(back),
              std::string(2, '\0') + "far away" + std::string(2, '\0'));
    // The Progress of a position past 4 GiB is a Progress64.
    EXPECT_EQ(LastProgress(s).first, far + 10);
}

// The READ pipeline: 512 in flight on OpenSSH, 32 on proftpd's mod_sftp.
TEST(SftpTransfers, ReadPipelineLimitFollowsTheServer) {
    TransferServers servers;
    const std::string content = Noise(40u << 20, 14);
    for (const TransferTarget& server : servers.All()) {
        if (std::string(server.name) == "dropbear") continue;
        SCOPED_TRACE(server.name);
        server.Put("pipe", content);
        SftpSession s;
        ASSERT_EQ(s.Logon(*server.peer, true), 0);
        const fs::path down = servers.local.path() / "pipe";
        ASSERT_EQ(s.RunToDone([&] {
            return s.itf->GetFile(Arg(Wide(down.string())), Arg(server.Remote("pipe")));
        }),
                  0);
        EXPECT_EQ(Sha256(zev::harness::ReadFile(down)), Sha256(content));
        const DWORD expected = std::string(server.name) == "proftpd mod_sftp" ? 32 : 512;
        EXPECT_EQ(s.obj->SftpXfer.mostInFlight, expected);
    }
}

}  // namespace
