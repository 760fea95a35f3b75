// The peak memory of one listing under the default bound, one case per run: a listing the
// server shapes (one FTP line of 100 or 400 MB, an FTP line, an FTP listing or a listing of
// the longest lines an entry may have without end, SFTP listings of 8 million names or without
// end, a million ordinary entries over each protocol), received in blocking mode and, when it
// succeeds, read as items. Prints the result, the items read and the growth of the peak
// resident memory over what the process held before. A measurement, not a test; run the cases
// one at a time (bench/listing_memory.sh).
//
//   bench_listing_memory CASE     (without CASE: the list of cases)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bench/BenchFiles.h"
#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::bench;
using Clock = std::chrono::steady_clock;

// The next piece of a listing into piece; false once it has ended.
using Generator = std::function<bool(std::string& piece)>;

std::string OrdinaryLine(size_t number) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "-rw-r--r--   1 peertest peertest %9zu Jan  3 03:05 file-%07zu.txt\r\n",
                  number % 100000000, number);
    return line;
}

// One UNIX line whose name takes the bytes.
Generator OneLine(size_t bytes, bool endless) {
    return [=, sent = size_t(0)](std::string& piece) mutable {
        if (!endless && sent >= bytes) return false;
        piece.assign(std::min<size_t>(1 << 20, endless ? 1 << 20 : bytes - sent), 'x');
        if (sent == 0) piece.replace(0, 32, "-rw-r--r-- 1 u g 1 Jan  1  2020 ");
        sent += piece.size();
        if (!endless && sent >= bytes) piece += "\r\n";
        return true;
    };
}

// UNIX lines whose names make each as long as a listing line may be, without end.
Generator LongestLines() {
    constexpr size_t kLongestLine = 65536;
    const std::string prefix = "-rw-r--r-- 1 u g 1 Jan  1  2020 ";
    const std::string line = prefix + std::string(kLongestLine - prefix.size(), 'n') + "\r\n";
    return [line](std::string& piece) {
        piece.clear();
        while (piece.size() < (1 << 20)) piece += line;
        return true;
    };
}

Generator OrdinaryLines(size_t count, bool endless) {
    return [=, next = size_t(0)](std::string& piece) mutable {
        if (!endless && next >= count) return false;
        piece.clear();
        while (piece.size() < (1 << 20) && (endless || next < count)) piece += OrdinaryLine(next++);
        return true;
    };
}

int Listen(uint16_t* port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) return -1;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

// A minimal FTP server on loopback for one session: the logon, then LIST answered with what
// the generator makes. It stops sending when the client closes the data connection.
class GeneratingFtpServer {
  public:
    explicit GeneratingFtpServer(Generator generate) : generate_(std::move(generate)) {
        listener_ = Listen(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~GeneratingFtpServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return port_; }

  private:
    void Serve() {
        const int control = accept(listener_, nullptr, nullptr);
        if (control < 0) return;
        auto say = [&](const std::string& line) {
            const std::string text = line + "\r\n";
            send(control, text.data(), text.size(), MSG_NOSIGNAL);
        };
        say("220 Generating.");
        std::string pending;
        char buffer[4096];
        int data = -1;
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                const ssize_t got = recv(control, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                pending.append(buffer, size_t(got));
                continue;
            }
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 2);
            const std::string verb = command.substr(0, command.find(' '));
            if (verb == "USER") {
                say("331 Password.");
            } else if (verb == "PASS") {
                say("230 In.");
            } else if (verb == "PWD") {
                say("257 \"/\"");
            } else if (verb == "TYPE" || verb == "CWD") {
                say("200 Ok.");
            } else if (verb == "PASV") {
                uint16_t port = 0;
                data = Listen(&port);
                say("227 Passive (127,0,0,1," + std::to_string(port >> 8) + "," +
                    std::to_string(port & 255) + ")");
            } else if (verb == "LIST" && data >= 0) {
                say("150 Here.");
                const int connection = accept(data, nullptr, nullptr);
                std::string piece;
                bool whole = true;
                while (generate_(piece))
                    if (send(connection, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) {
                        whole = false;
                        break;
                    }
                close(connection);
                close(data);
                data = -1;
                say(whole ? "226 Done." : "426 Connection closed.");
            } else if (verb == "QUIT") {
                say("221 Bye.");
                break;
            } else {
                say("500 No.");
            }
        }
        close(control);
    }

    Generator generate_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

struct Outcome {
    LONG code = -1;
    long items = 0;
};

// The listing, then its items as a host reads them (each one and its name).
Outcome ListAndRead(IzevFtpKyrCom* ftp) {
    Outcome out;
    ftp->ListDir(Variant().v);
    ftp->get_LastError(&out.code);
    if (out.code != 0) return out;
    IDirItems* items = nullptr;
    if (FAILED(ftp->get_DirItems(&items)) || !items) return out;
    LONG count = 0;
    items->get_LargeCount(&count);
    for (LONG i = 0; i < count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        IDirItem* item = nullptr;
        if (items->get_Item(index, &item) != S_OK) continue;
        CComBSTR name;
        item->get_Name(&name);
        item->Release();
        out.items += name.Length() != 0;
    }
    items->Release();
    return out;
}

int Run(const std::string& name, LONG protocol, const std::string& host, unsigned port) {
    HostKeyAcceptingSink sink;
    AdvisedComponent component(&sink);
    IzevFtpKyrCom* ftp = component.ftp;
    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Passive(VARIANT_TRUE);
    ftp->put_Timeout(120);
    ftp->put_Login(CComBSTR(u"peertest"));
    ftp->put_Password(CComBSTR(u"Peer-Pass-1"));
    if (FAILED(ftp->Connect(Variant(host).v, Variant(LONG(port)).v, Variant(protocol).v))) {
        std::printf("%s: %s\n", name.c_str(), ErrorOf(ftp, "Connect").c_str());
        return 1;
    }
    ResetPeakMemory();
    const long before = ResidentMemoryKiB();
    const auto start = Clock::now();
    const Outcome out = ListAndRead(ftp);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = PeakMemoryKiB();
    std::printf("%-26s result %2ld, %8ld items read, %6.1f s, peak %7.1f MiB above the start\n",
                name.c_str(), long(out.code), out.items, seconds, double(peak - before) / 1024);
    ftp->Disconnect(Variant(LONG(0)).v);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, Generator> ftpCases = {
        {"ftp-line-100mb", OneLine(100u << 20, false)},
        {"ftp-line-400mb", OneLine(400u << 20, false)},
        {"ftp-endless-line", OneLine(0, true)},
        {"ftp-endless-listing", OrdinaryLines(0, true)},
        {"ftp-endless-longest-lines", LongestLines()},
        {"ftp-million", OrdinaryLines(1000000, false)},
    };
    const std::map<std::string, std::string> sftpCases = {
        {"sftp-8m-names", "listing:8000000"},
        {"sftp-endless", "listing:endless"},
        {"sftp-million", "listing:1000000"},
    };
    if (argc < 2) {
        for (const auto& [name, unused] : ftpCases) std::printf("%s\n", name.c_str());
        for (const auto& [name, unused] : sftpCases) std::printf("%s\n", name.c_str());
        return 0;
    }
    const std::string name = argv[1];
    if (FAILED(CoInitialize(nullptr))) return 1;
    int result = 2;
    if (const auto f = ftpCases.find(name); f != ftpCases.end()) {
        GeneratingFtpServer server(f->second);
        result = Run(name, FTP, "127.0.0.1", server.port());
    } else if (const auto s = sftpCases.find(name); s != sftpCases.end()) {
        zev::harness::ParamikoSftp peer(s->second, "paramiko_sftp_replies.py");
        result = Run(name, SFTP, peer.host(), peer.port());
    } else {
        std::fprintf(stderr, "no case %s\n", name.c_str());
    }
    CoUninitialize();
    return result;
}
