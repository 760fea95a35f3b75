// The translated transfers through the whole object: MODE Z against proftpd's mod_deflate,
// and against the scripted server (pieces split across reads, a corrupt stream); ASCII
// line ends split between reads; EBCDIC both ways; a resume the server refuses.
#include <gtest/gtest.h>

#include <zlib.h>

#include "tests/ftp/ModeZFixture.h"
#include "tests/ftp/ModeZProftpdPeer.h"
#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compares whole commands, so a count of "MODE Z" does not include "OPTS MODE Z LEVEL 6". Each
// match adds 1 through the bool.
size_t CountOf(const std::vector<std::u16string>& commands, const std::u16string& command) {
    size_t n = 0;
    for (const auto& c : commands) n += c == command;
    return n;
}

TEST(TransferCodecs, ModeZAgainstProftpd) {
    Proftpd server = zev::modez_test::ProftpdWithModeZ();
    const std::string text = zev::modez_test::Sample(400000);
    const std::string noise = Noise(100000, 5);
    server.AddFile("text.bin", text);
    server.AddFile("noise.bin", noise);
    TempDir local;
    const fs::path up = local.Write("up.bin", text.substr(0, 70000));
    ObjectSession s;
    // ASSERT rather than EXPECT, since without a connection none of the transfers below could say
    // anything.
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    ASSERT_EQ(s.obj->Compression, 6);  // the server announced MODE Z
    // Both helpers run one operation to its end and return its Done code, so the transfers follow
    // each other on the same connection and share its mode and level.
    auto get = [&](const char16_t* remote, const char* name) {
        return s.RunToDone(
            [&] { return s.itf->GetFile(Arg(Wide((local.path() / name).string())), Arg(remote)); });
    };
    auto put = [&](const char16_t* remote) {
        return s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(up.string())), Arg(remote)); });
    };
    EXPECT_EQ(get(u"text.bin", "text.bin"), 0);
    // The digests stand in for the contents; a mismatch prints two short strings and not two texts
    // of 400000 bytes.
    EXPECT_EQ(Sha256(Contents(local.path() / "text.bin")), Sha256(text));
    EXPECT_EQ(get(u"noise.bin", "noise.bin"), 0);
    EXPECT_EQ(Contents(local.path() / "noise.bin"), noise);
    EXPECT_EQ(put(u"up6.bin"), 0);
    EXPECT_EQ(Contents(server.root() / "up6.bin"), text.substr(0, 70000));
    // Two downloads and one upload have run by now, yet the mode and its level were each sent
    // once: both last for the connection.
    EXPECT_EQ(CountOf(s.RepliedCommands(), u"MODE Z"), 1u);
    EXPECT_EQ(CountOf(s.RepliedCommands(), u"OPTS MODE Z LEVEL 6"), 1u);

    // Level 0 on a MODE Z connection: the server stays compressed, the data still arrives.
    s.itf->put_Compression(0);
    // The first transfer after the change sends the new level. The download after it finds the
    // level unchanged, which is why the count below is 1 and not 2.
    EXPECT_EQ(put(u"up0.bin"), 0);
    EXPECT_EQ(Contents(server.root() / "up0.bin"), text.substr(0, 70000));
    EXPECT_EQ(get(u"text.bin", "again.bin"), 0);
    EXPECT_EQ(Sha256(Contents(local.path() / "again.bin")), Sha256(text));
    EXPECT_EQ(CountOf(s.RepliedCommands(), u"OPTS MODE Z LEVEL 0"), 1u);
    EXPECT_EQ(CountOf(s.RepliedCommands(), u"MODE Z"), 1u);
}

// TYPE A against a server that translates line ends: its LF lines arrive as CR LF lines, the
// last one without a line end kept; an upload goes out as it is and the server stores LF.
TEST(TransferCodecs, AsciiAgainstProftpd) {
    Proftpd server;
    server.AddFile("t.txt", "one\ntwo\n\nlast");
    TempDir local;
    const fs::path up = local.Write("up.txt", "x\r\ny\r\n");
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    // Set after the logon and before the first transfer; it applies to the download and the upload
    // alike.
    s.itf->put_TransferMode(AscII);
    const fs::path got = local.path() / "t.txt";
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(got.string())), Arg(u"t.txt")); }),
              0);
    // Three LF bytes went in and three CR LF pairs come out, the empty line included. "last" gets
    // no line end added.
    EXPECT_EQ(Contents(got), "one\r\ntwo\r\n\r\nlast");
    EXPECT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(up.string())), Arg(u"u.txt")); }),
              0);
    // The server turns each CR LF into LF on storing, so the 6 bytes "x", CR, LF, "y", CR, LF end
    // up as 4.
    EXPECT_EQ(Contents(server.root() / "u.txt"), "x\ny\n");
}

// pyftpdlib taught MODE Z: RETR sends the file as one deflate stream, STOR inflates what it
// received. With TLS on the data connections this is MODE Z over TLS, which proftpd declines.
const char* const kModeZOverrides = R"(
import zlib
_feat, _mode, _opts, _retr = H.ftp_FEAT, H.ftp_MODE, H.ftp_OPTS, H.ftp_RETR
def ftp_FEAT(self, line):
    if "MODE Z" not in self._extra_feats:
        self._extra_feats.append("MODE Z")
    return _feat(self, line)
def ftp_MODE(self, line):
    if line.strip().upper() == "Z":
        self._modez = True
        return self.respond("200 MODE Z on.")
    return _mode(self, line)
def ftp_OPTS(self, line):
    if line.upper().startswith("MODE Z LEVEL "):
        return self.respond("200 Level set.")
    return _opts(self, line)
def ftp_RETR(self, file):
    if not getattr(self, "_modez", False):
        return _retr(self, file)
    with open(file, "rb") as f:
        z = zlib.compressobj(6)
        data = z.compress(f.read()) + z.flush()
    self.push_dtp_data(data, isproducer=False, cmd="RETR")
    return file
def on_file_received(self, file):
    if getattr(self, "_modez", False):
        with open(file, "rb") as f:
            plain = zlib.decompress(f.read())
        with open(file, "wb") as f:
            f.write(plain)
H.ftp_FEAT, H.ftp_MODE, H.ftp_OPTS, H.ftp_RETR = ftp_FEAT, ftp_MODE, ftp_OPTS, ftp_RETR
H.on_file_received = on_file_received
)";

TEST(TransferCodecs, ModeZOverTls) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    PyFtpd server(options, kModeZOverrides);
    const std::string text = zev::modez_test::Sample(300000);
    server.AddFile("text.bin", text);
    TempDir local;
    const fs::path up = local.Write("up.bin", text);
    ObjectSession s;
    // FTPSwithdata puts TLS on the data connections as well. The deflate stream then lies inside
    // TLS, so received data is decrypted first and inflated second.
    ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
    ASSERT_EQ(s.obj->Compression, 6);
    const fs::path got = local.path() / "got.bin";
    EXPECT_EQ(
        s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(got.string())), Arg(u"text.bin")); }), 0);
    EXPECT_EQ(Sha256(Contents(got)), Sha256(text));
    EXPECT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(up.string())), Arg(u"up.bin")); }),
              0);
    // The server inflates the upload just after its 226.
    EXPECT_TRUE(socket_test::PumpUntil([&] { return Contents(server.root() / "up.bin") == text; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(CountOf(s.RepliedCommands(), u"MODE Z"), 1u);
    // The mode is still on after both transfers, which fits the single MODE Z counted above.
    EXPECT_EQ(s.obj->ModeZActive, 1);
}

// The logon of a scripted server announcing `features`, then what `body` adds.
FtpScript Script(const std::string& features, const std::function<void(FtpScript&)>& body) {
    // The body is applied after the logon because the server plays the exchange in the order in
    // which it was added.
    FtpScript s = ScriptedLogon(features);
    body(s);
    return s;
}

std::string Deflated(const std::string& data) {
    // compressBound gives the largest size the result can have, so the buffer is big enough from
    // the start. compress2 reads size as the capacity and overwrites it with the real length.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
    // Cuts off the unused rest of the buffer; otherwise zero bytes would follow the end of the
    // stream on the data channel.
    out.resize(size);
    return out;
}

// One transfer of a.txt per row. For an upload, `local` is the source; for a get, it is what the
// target file holds beforehand, and an empty value means that no file is created.
struct ScriptedCase {
    const char* name;
    std::string features;
    std::function<void(FtpScript&)> body;
    std::function<void(ObjectSession&)> setup;
    bool upload;  // PutFile of `local`, else GetFile into the local file "got"
    std::string local;
    LONG code;
    // "<deflated>" is a marker, not expected bytes: the upload is then inflated and compared with
    // `local`, so the test does not depend on the exact compressed form.
    std::string want;     // the local file after a get, the upload the server got after a put
    bool memory = false;  // no local file: FileTransferData carries the bytes
};

TEST(TransferCodecs, ScriptedStreams) {
    const std::string text = zev::modez_test::Sample(100000);
    const ScriptedCase cases[] = {
        {"ASCII: lines re-joined as CR LF, split across reads, the last line without LF kept", "",
         [](FtpScript& s) {
             // The refused SIZE does not stop the download; it goes on without a known size and
             // still ends with 0.
             s.Expect("TYPE A").Reply("200 A.").Expect("SIZE a.txt").Reply("550 No size.");
             s.Expect("PASV").Passive().Expect("RETR a.txt").Reply("150 Here.");
             // The tiny pieces let a CR and its LF arrive in different reads. The bare LF after
             // "one" gains a CR, but the pair after "two" must not become CR CR LF.
             s.SendData("one\ntwo\r\nthree\r\nlast", "226 Done.").SplitData(1, 5ms);
         },
         [](ObjectSession& o) { o.itf->put_TransferMode(AscII); }, false, "", 0,
         "one\r\ntwo\r\nthree\r\nlast"},
        {"ASCII without a local file: the last line reaches the host too", "",
         [](FtpScript& s) {
             s.Expect("TYPE A").Reply("200 A.").Expect("SIZE a.txt").Reply("550 No size.");
             s.Expect("PASV").Passive().Expect("RETR a.txt").Reply("150 Here.");
             // "last" has no LF to complete it, so it is still held back when the data ends and
             // must be handed over then. The host gets "a", CR, LF, "last".
             s.SendData("a\nlast", "226 Done.").SplitData(1, 5ms);
         },
         [](ObjectSession& o) { o.itf->put_TransferMode(AscII); }, false, "", 0, "a\r\nlast", true},
        {"EBCDIC download", "",
         [](FtpScript& s) {
             s.Expect("TYPE E").Reply("200 E.").Expect("SIZE a.txt").Reply("213 3");
             s.Expect("PASV").Passive().Expect("RETR a.txt").Reply("150 Here.");
             // In EBCDIC 0xC1 and 0xC2 are A and B, and 0x15 is the line end. It becomes a single
             // LF here, without the CR that the ASCII mode adds.
             s.SendData("\xC1\xC2\x15", "226 Done.");
         },
         [](ObjectSession& o) { o.itf->put_TransferMode(EBCDIC); }, false, "", 0, "AB\n"},
        {"EBCDIC upload", "",
         [](FtpScript& s) {
             s.Expect("TYPE E").Reply("200 E.").Expect("PASV").Passive();
             // The reverse of the download: "A" and LF leave as 0xC1 0x15, two bytes for two. No
             // SIZE is asked before an upload.
             s.Expect("STOR a.txt").Reply("150 Send.").ReceiveData("a", "226 Got it.");
         },
         [](ObjectSession& o) { o.itf->put_TransferMode(EBCDIC); }, true, "A\n", 0, "\xC1\x15"},
        {"MODE Z download in small pieces", "MODE Z",
         [&](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("MODE Z").Reply("200 Z.");
             s.Expect("OPTS MODE Z LEVEL 6").Reply("200 Level.");
             // This is the size of the inflated file, not of the shorter stream that follows, so
             // the bytes read from the socket cannot be measured against it directly.
             s.Expect("SIZE a.txt").Reply("213 " + std::to_string(text.size()));
             s.Expect("PASV").Passive().Expect("RETR a.txt").Reply("150 Here.");
             // Pieces of 997 bytes cut the stream at places that have nothing to do with its
             // blocks, so the inflate state has to survive from one read to the next.
             s.SendData(Deflated(text), "226 Done.").SplitData(997);
         },
         [](ObjectSession&) {}, false, "", 0, text},
        {"MODE Z download of a corrupt stream ends in an error", "MODE Z",
         [&](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("MODE Z").Reply("200 Z.");
             s.Expect("OPTS MODE Z LEVEL 6").Reply("200 Level.");
             s.Expect("SIZE a.txt").Reply("213 5000");
             s.Expect("PASV").Passive().Expect("RETR a.txt").Reply("150 Here.");
             std::string bad = Deflated(text);
             bad[bad.size() / 3] ^= 0x55;
             bad[bad.size() / 3 + 1] ^= 0x55;
             // 78 9C is a valid zlib header, but the three low bits of the next byte, FF, announce
             // a final block of the reserved type 3. Inflating fails there, and the Done code is
             // 30011 although the server says 226.
             s.SendData(std::string("\x78\x9c\xff\xff\xff\xff") + bad, "226 Done.");
         },
         [](ObjectSession&) {}, false, "", 30011, ""},
        {"MODE Z upload: the server receives a valid stream of the file", "MODE Z",
         [](FtpScript& s) {
             s.Expect("TYPE I").Reply("200 I.").Expect("MODE Z").Reply("200 Z.");
             s.Expect("OPTS MODE Z LEVEL 6").Reply("200 Level.").Expect("PASV").Passive();
             s.Expect("STOR a.txt").Reply("150 Send.").ReceiveData("a", "226 Got it.");
         },
         [](ObjectSession&) {}, true, text, 0, "<deflated>"},
        {"a resume the server refuses ends in its error", "",
         [](FtpScript& s) {
             // The local "have" is 4 bytes of 100, so this resume has something left to fetch and
             // gets as far as REST 4, unlike one whose local file is already complete.
             s.Expect("TYPE I").Reply("200 I.").Expect("SIZE a.txt").Reply("213 100");
             // The 502 becomes 40502. No RETR follows, and the local file must still hold "have":
             // starting over from zero would overwrite it.
             s.Expect("PASV").Passive().Expect("REST 4").Reply("502 No restarts.");
         },
         [](ObjectSession& o) { o.itf->put_Resume(VARIANT_TRUE); }, false, "have", 40502, "have"},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(Script(c.features, c.body));
        TempDir local;
        const fs::path file = local.path() / "got";
        // Written before the object starts, so that a resume finds the partial file and an upload
        // finds its source.
        if (!c.local.empty()) zev::harness::WriteFile(file, c.local);
        ObjectSession s;
        ASSERT_EQ(ConnectScripted(s, server), 0);
        // Created before the transfer so that it sees the data from the first byte, and declared
        // after the object, so it is destroyed before it.
        DataHost host(s);
        c.setup(s);
        // An empty path is what selects the transfer without a local file; the bytes then collect
        // in host.received.
        const std::u16string path = c.memory ? u"" : Wide(file.string());
        const LONG code = s.RunToDone([&] {
            return c.upload ? s.itf->PutFile(Arg(path), Arg(u"a.txt"))
                            : s.itf->GetFile(Arg(path), Arg(u"a.txt"));
        });
        EXPECT_EQ(code, c.code);
        if (c.upload && c.want == "<deflated>") {
            zev::modez_test::Inflated got =
                zev::modez_test::InflateInPieces(server.Upload("a"), 4096);
            EXPECT_EQ(got.error, 0);
            // Checked apart from the error: a stream cut off before its end marker can inflate
            // without an error and even give all the data.
            EXPECT_TRUE(got.ended);
            EXPECT_EQ(got.data, c.local);
        } else if (c.upload) {
            EXPECT_EQ(server.Upload("a"), c.want);
        } else if (c.memory) {
            EXPECT_EQ(host.received, c.want);
        } else if (c.code == 0 || !c.want.empty()) {
            // Skipped for a failed get with nothing expected, such as the corrupt stream, because
            // what such a transfer leaves on disk is not specified here. The refused resume is
            // checked, since its `want` is set.
            EXPECT_EQ(Contents(file), c.want);
        }
        // A corrupt stream or a refused REST ends just the transfer; the control connection must
        // stay usable.
        EXPECT_EQ(s.obj->State, Connected);
    }
}

}  // namespace
