/*
 * Collects an FTP dialogue through chained builder calls, turns it into JSON and runs a Python
 * server that plays it. Send and Expect append a step to the newest session, and the calls that
 * shape a step reach it through Last, so the order in the chain matters. ToJson runs inside the
 * Start callback, because the port is known only there. After that the test follows and steers the
 * server through files in dir(): the command record, the uploads and the gates.
 */
#include "tests/harness/scripted_ftp_server.h"

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/json_writer.h"
#include "tests/harness/test_ca.h"

namespace zev::harness {
namespace {

// Splits at \n and ends each line with CRLF: "a\nb" becomes "a\r\nb\r\n". A final \n adds no empty
// line, and empty text stays empty. The input must not carry \r itself, since that would be kept
// in front of the added one.
std::string WithCrlf(std::string_view lines) {
    std::string out;
    std::istringstream in{std::string(lines)};
    for (std::string line; std::getline(in, line);) out += line + "\r\n";
    return out;
}

const char* MatchName(FtpScript::Match match) {
    switch (match) {
        case FtpScript::Match::Prefix:
            return "prefix";
        case FtpScript::Match::Regex:
            return "regex";
        case FtpScript::Match::Any:
            return "any";
        // Exact leaves the switch for the return below, which also gives the function a result on
        // every path.
        case FtpScript::Match::Exact:
            break;
    }
    return "exact";
}

std::string Timing(long delay_ms, size_t chunk = 0, long chunk_delay_ms = 0) {
    return "{\"delay_ms\": " + std::to_string(delay_ms) + ", \"chunk\": " + std::to_string(chunk) +
           ", \"chunk_delay_ms\": " + std::to_string(chunk_delay_ms) + "}";
}

// A gate is a file in the server's folder; its name must stay inside it.
std::string GateName(std::string_view gate) {
    // An empty name is refused because ToJson takes an empty hold_reply or hold_reading to mean
    // that there is no gate.
    if (gate.empty() || gate.find('/') != std::string_view::npos)
        throw std::invalid_argument("FtpScript: gate name must be a plain file name");
    return std::string(gate);
}

// ToJson and Release both build the path here, so the file the server is told about is the one the
// test creates.
std::string GatePath(const std::string& dir, const std::string& gate) {
    return dir + "/gate-" + gate;
}

}  // namespace

FtpScript::Step& FtpScript::Last() {
    // sessions_ starts with one session and only grows, so back() is valid. The newest session may
    // have no steps, though: right after NextSession a shaping call throws until Send or Expect
    // has added one.
    if (sessions_.back().empty()) throw std::logic_error("FtpScript: no step to shape yet");
    return sessions_.back().back();
}

FtpScript& FtpScript::Send(std::string_view lines) {
    // expect stays unset and becomes null in the JSON, which sets this step apart from one that
    // waits for a command.
    sessions_.back().push_back({});
    Last().reply = WithCrlf(lines);
    return *this;
}

FtpScript& FtpScript::Expect(std::string_view command, Match match) {
    sessions_.back().push_back({});
    Last().expect = std::string(command);
    Last().match = match;
    return *this;
}

FtpScript& FtpScript::Reply(std::string_view lines) {
    Last().reply = WithCrlf(lines);
    return *this;
}

FtpScript& FtpScript::Raw(std::string_view bytes) {
    Last().reply = std::string(bytes);
    return *this;
}

FtpScript& FtpScript::Delay(std::chrono::milliseconds delay) {
    Last().delay_ms = static_cast<long>(delay.count());
    return *this;
}

FtpScript& FtpScript::Split(size_t bytes, std::chrono::milliseconds gap) {
    Last().chunk = bytes;
    Last().chunk_delay_ms = static_cast<long>(gap.count());
    return *this;
}

FtpScript& FtpScript::SplitData(size_t bytes, std::chrono::milliseconds gap) {
    Last().data_chunk = bytes;
    Last().data_chunk_delay_ms = static_cast<long>(gap.count());
    return *this;
}

FtpScript& FtpScript::Passive() {
    // Shares one field with ExtendedPassive, so the later of the two calls on a step wins.
    Last().passive = "pasv";
    return *this;
}

FtpScript& FtpScript::ExtendedPassive() {
    Last().passive = "epsv";
    return *this;
}

FtpScript& FtpScript::Active() {
    Last().active = true;
    return *this;
}

FtpScript& FtpScript::ConnectAtOnce() {
    Last().connect_at_once = true;
    return *this;
}

FtpScript& FtpScript::SendData(std::string_view data, std::string_view after) {
    // data is an optional, so an empty string still makes a transfer of zero bytes, unlike a step
    // without SendData. The after text is shared with ReceiveData.
    Last().data = std::string(data);
    Last().after = WithCrlf(after);
    return *this;
}

FtpScript& FtpScript::ReceiveData(std::string_view name, std::string_view after) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        throw std::invalid_argument("FtpScript: upload name must be a plain file name");
    Last().store = std::string(name);
    Last().after = WithCrlf(after);
    return *this;
}

FtpScript& FtpScript::IgnoreCloseNotify() {
    Last().ignore_close_notify = true;
    return *this;
}

FtpScript& FtpScript::LateRecord(std::chrono::milliseconds after) {
    Last().late_record_ms = static_cast<long>(after.count());
    return *this;
}

FtpScript& FtpScript::Close() {
    Last().close = true;
    return *this;
}

FtpScript& FtpScript::StartTls() {
    Last().start_tls = true;
    return *this;
}

FtpScript& FtpScript::ImplicitTls() {
    implicit_tls_ = true;
    return *this;
}

FtpScript& FtpScript::HoldForData(std::chrono::milliseconds limit) {
    // A limit of 0 still switches the hold on, as -1 is the value for off and ToJson tests for 0
    // or more.
    Last().hold_ms = static_cast<long>(limit.count());
    return *this;
}

FtpScript& FtpScript::HoldReply(std::string_view gate) {
    Last().hold_reply = GateName(gate);
    return *this;
}

FtpScript& FtpScript::HoldReading(std::string_view gate) {
    Last().hold_reading = GateName(gate);
    return *this;
}

FtpScript& FtpScript::ResetEarlyData() {
    reset_early_data_ = true;
    return *this;
}

FtpScript& FtpScript::Unexpected(std::string_view lines) {
    unexpected_ = WithCrlf(lines);
    return *this;
}

FtpScript& FtpScript::NextSession() {
    sessions_.emplace_back();
    return *this;
}

std::string FtpScript::ToJson(uint16_t port, const std::string& record,
                              const std::string& dir) const {
    std::string json = "{\"port\": " + std::to_string(port) +
                       ", \"record\": " + JsonString(record) +
                       ", \"unexpected\": " + JsonString(unexpected_);
    // One StartTls step in any session is enough to need the certificate. A script without TLS
    // never touches the test CA.
    bool tls = implicit_tls_;
    for (const auto& session : sessions_)
        for (const Step& step : session) tls = tls || step.start_tls;
    if (tls) {
        const CertFiles& cert = TestCa::Get().server();
        json += ", \"tls\": {\"cert\": " + JsonString(cert.cert.string()) +
                ", \"key\": " + JsonString(cert.key.string()) + "}";
    }
    if (implicit_tls_) json += ", \"implicit\": true";
    if (reset_early_data_) json += ", \"reset_early_data\": true";
    json += ", \"sessions\": [";
    for (size_t s = 0; s < sessions_.size(); ++s) {
        // The separator goes in front of every entry but the first, so two sessions give "[...],
        // [...]" with no trailing comma. The steps below use the same pattern.
        json += s ? ", [" : "[";
        for (size_t i = 0; i < sessions_[s].size(); ++i) {
            const Step& step = sessions_[s][i];
            json += i ? ", {" : "{";
            json += "\"expect\": " + (step.expect ? JsonString(*step.expect) : "null");
            json += ", \"match\": \"" + std::string(MatchName(step.match)) + "\"";
            json += ", \"reply\": " + JsonString(step.reply);
            json += ", \"delay_ms\": " + std::to_string(step.delay_ms);
            json += ", \"chunk\": " + std::to_string(step.chunk);
            json += ", \"chunk_delay_ms\": " + std::to_string(step.chunk_delay_ms);
            if (!step.passive.empty()) json += ", \"passive\": \"" + step.passive + "\"";
            if (step.active) json += ", \"active\": true";
            if (step.connect_at_once) json += ", \"connect_at_once\": true";
            if (step.data) json += ", \"data\": " + JsonString(*step.data);
            if (step.store) json += ", \"store\": " + JsonString(dir + "/upload-" + *step.store);
            // These keys mean something only for a step that moves data. Its delay_ms belongs to
            // the reply, so both timings here pass a delay of 0.
            if (step.data || step.store)
                json += ", \"after\": " + JsonString(step.after) + ", \"data_timing\": " +
                        Timing(0, step.data_chunk, step.data_chunk_delay_ms) +
                        ", \"after_timing\": " + Timing(0);
            if (step.ignore_close_notify) json += ", \"ignore_close_notify\": true";
            if (step.late_record_ms > 0)
                json += ", \"late_record_ms\": " + std::to_string(step.late_record_ms);
            if (step.close) json += ", \"close\": true";
            if (step.start_tls) json += ", \"starttls\": true";
            if (!step.hold_reply.empty())
                json += ", \"hold\": " + JsonString(GatePath(dir, step.hold_reply));
            if (!step.hold_reading.empty())
                json += ", \"hold_reading\": " + JsonString(GatePath(dir, step.hold_reading));
            if (step.hold_ms >= 0)
                json += ", \"hold_for_data\": true, \"hold_ms\": " + std::to_string(step.hold_ms);
            json += "}";
        }
        json += "]";
    }
    return json + "]}";
}

// The base class is built before record_, so dir() can already be used in the initializer.
ScriptedFtpServer::ScriptedFtpServer(const FtpScript& script)
    : Peer("scripted-ftp"), record_(dir() / "commands.txt") {
    // The record exists before the server starts, so Received can read it even when no command has
    // come yet.
    WriteFile(record_, "");
    Start([this, &script](uint16_t port) {
        auto file = dir() / "script.json";
        WriteFile(file, script.ToJson(port, record_.string(), dir().string()));
        Launch launch;
        launch.argv = {kPython, (PeerScriptsDir() / "scripted_ftp.py").string(), file.string()};
        launch.output_path = dir() / "scripted-ftp-output.log";
        return launch;
    });
}

std::vector<std::string> ScriptedFtpServer::Received() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Rereads the whole record every 2 ms. Running out of time is no error: the caller gets the
// shorter list and has to check its size. A count of 0 returns after the first read.
std::vector<std::string> ScriptedFtpServer::WaitReceived(size_t count,
                                                         std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto lines = Received();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lines = Received();
    }
    return lines;
}

std::string ScriptedFtpServer::Upload(std::string_view name) const {
    return ReadFile(dir() / ("upload-" + std::string(name)));
}

void ScriptedFtpServer::Release(std::string_view gate) const {
    // Creates the empty gate file. Nothing here removes it again, so a gate once released stays
    // open for later steps that name it.
    WriteFile(GatePath(dir().string(), GateName(gate)), "");
}

}  // namespace zev::harness
