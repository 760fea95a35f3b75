#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/peer.h"

namespace zev::harness {

// What a scripted FTP server says and waits for, connection by connection. Builder calls
// add a step or shape the last one:
//   FtpScript s;
//   s.Send("220 Ready.")
//    .Expect("USER peertest").Reply("331 Password.")
//    .Expect("PASS Peer-Pass-1").Reply("230 Logged in.").Delay(300ms)
//    .Expect("EPSV").ExtendedPassive()
//    .Expect("RETR a.txt").Reply("150 Here.").SendData("abc", "226 Done.");
// Texts given to Send/Reply/After are lines; each gets CRLF. Raw() keeps them byte-exact.
class FtpScript {
  public:
    enum class Match { Exact, Prefix, Regex, Any };

    FtpScript& Send(std::string_view lines);  // a step that sends without waiting
    FtpScript& Expect(std::string_view command, Match match = Match::Exact);
    FtpScript& Reply(std::string_view lines);
    FtpScript& Raw(std::string_view bytes);  // the last step's reply, exactly these bytes
    FtpScript& Delay(std::chrono::milliseconds delay);
    // Writes the reply in pieces of `bytes`, `gap` apart (byte-by-byte splitting: 1).
    FtpScript& Split(size_t bytes, std::chrono::milliseconds gap = {});
    // Opens a data listener and answers 227 / 229 with its port, unless Reply() gave the
    // text; there "{pasv}" stands for h1,h2,h3,h4,p1,p2, "{pasvport}" for p1,p2 and "{port}"
    // for the port.
    FtpScript& Passive();
    FtpScript& ExtendedPassive();
    FtpScript& Active();  // the last step's PORT/EPRT names where data connections go
    // With Active: the data connection is made right after the reply, before the transfer
    // command (servers usually connect only once they have it).
    FtpScript& ConnectAtOnce();
    // After the reply: sends `data` over the data connection, closes it, then sends `after`.
    FtpScript& SendData(std::string_view data, std::string_view after);
    // Writes the last step's data in pieces of `bytes`, `gap` apart.
    FtpScript& SplitData(size_t bytes, std::chrono::milliseconds gap = {});
    // After the reply: receives an upload (kept as upload file `name`), then sends `after`.
    FtpScript& ReceiveData(std::string_view name, std::string_view after);
    // The last step's protected upload leaves the client's close_notify unanswered and reads
    // on until the client ends the TCP connection's sending.
    FtpScript& IgnoreCloseNotify();
    // The last step's protected upload reads nothing for `after` once its handshake is done,
    // then sends a record of its own (one byte) before it reads the upload.
    FtpScript& LateRecord(std::chrono::milliseconds after);
    FtpScript& Close();  // closes the connection after the last step's reply
    // TLS with the test CA's server certificate: StartTls turns the control connection to TLS
    // after the last step's reply (AUTH TLS); ImplicitTls makes every connection TLS from its
    // start. After "PROT P" the data connections are TLS as well.
    FtpScript& StartTls();
    FtpScript& ImplicitTls();
    // The last step's reply (a transfer's 150, or its refusal) waits until the data connection is
    // up and, when protected, its handshake done; after `limit` without that the server answers
    // "425 Can't open data connection." and moves no data.
    FtpScript& HoldForData(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A data connection (passive, or made by ConnectAtOnce) that carries bytes before the
    // transfer command (RETR, STOR, APPE, STOU, LIST, NLST, MLSD) has come is reset, recorded
    // as "\x00early data", and the transfer command is answered with that 425.
    FtpScript& ResetEarlyData();
    // The last step's reply waits until the test calls ScriptedFtpServer::Release(gate); its
    // upload (ReceiveData) reads nothing until then with HoldReading.
    FtpScript& HoldReply(std::string_view gate);
    FtpScript& HoldReading(std::string_view gate);
    // What commands that do not match get (default "500 Unexpected command.").
    FtpScript& Unexpected(std::string_view lines);
    FtpScript& NextSession();  // later steps are for the next connection

    // The script as the Python server reads it; `dir` holds uploads.
    std::string ToJson(uint16_t port, const std::string& record, const std::string& dir) const;

  private:
    struct Step {
        std::optional<std::string> expect;
        Match match = Match::Exact;
        std::string reply;
        long delay_ms = 0;
        size_t chunk = 0;
        long chunk_delay_ms = 0;
        std::string passive;  // "", "pasv" or "epsv"
        bool active = false;
        bool connect_at_once = false;
        std::optional<std::string> data, store;
        std::string after;
        size_t data_chunk = 0;
        long data_chunk_delay_ms = 0;
        bool close = false;
        bool start_tls = false;
        long hold_ms = -1;  // HoldForData's limit; -1: the reply does not wait
        bool ignore_close_notify = false;
        long late_record_ms = 0;
        std::string hold_reply, hold_reading;  // gate names
    };
    Step& Last();

    std::vector<std::vector<Step>> sessions_{1};
    std::string unexpected_ = "500 Unexpected command.\r\n";
    bool implicit_tls_ = false;
    bool reset_early_data_ = false;
};

// A raw-socket FTP server that plays an FtpScript and records each command it receives.
class ScriptedFtpServer final : public Peer {
  public:
    explicit ScriptedFtpServer(const FtpScript& script);

    // The command lines received so far, CRLF cut, odd bytes as \xNN.
    std::vector<std::string> Received() const;
    // Waits until at least `count` commands have arrived; returns what has.
    std::vector<std::string> WaitReceived(size_t count,
                                          std::chrono::milliseconds timeout = 10s) const;
    // An upload the script received under `name`.
    std::string Upload(std::string_view name) const;
    // Opens a gate of HoldReply or HoldReading.
    void Release(std::string_view gate) const;

  private:
    std::filesystem::path record_;
};

}  // namespace zev::harness
