#include "tests/harness/peer.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/harness/ports.h"

#ifndef ZEV_PEERS_DIR
#define ZEV_PEERS_DIR "/opt/zev-peers"
#endif
#ifndef ZEV_PEER_SCRIPTS_DIR
#define ZEV_PEER_SCRIPTS_DIR "."
#endif

namespace zev::harness {

const char* const kPython = "/usr/bin/python3";
const char* const kTestUser = "peertest";
const char* const kTestPassword = "Peer-Pass-1";

std::filesystem::path PeersDir() {
    const char* env = std::getenv("ZEV_PEERS_DIR");
    // An empty variable counts as unset and falls back to the built-in path.
    return env && *env ? env : ZEV_PEERS_DIR;
}

std::filesystem::path PeerScriptsDir() {
    return ZEV_PEER_SCRIPTS_DIR;
}

std::filesystem::path PeerBinary(const std::string& relative) {
    auto unpacked = PeersDir() / relative;
    if (std::filesystem::exists(unpacked)) return unpacked;
    auto installed = std::filesystem::path("/") / relative;
    if (std::filesystem::exists(installed)) return installed;
    throw std::runtime_error(relative + " is missing: run scripts/install-deps");
}

Peer::Peer(std::string name) : name_(std::move(name)), dir_("zev-" + name_) {}

Peer::Peer(std::string name, std::string host)
    : name_(std::move(name)), host_(std::move(host)), dir_("zev-" + name_) {}

// Members are destroyed in reverse order, so process_ goes before dir_ and the server is stopped
// before its directory is removed.
Peer::~Peer() = default;

std::string Peer::Logs() const {
    std::string text;
    // With the error code, a directory that cannot be opened gives empty logs instead of an
    // exception that would hide the real failure.
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir(), ec)) {
        auto file = entry.path().filename().string();
        if (!entry.is_regular_file() || !file.ends_with(".log")) continue;
        text += "--- " + file + "\n" + ReadFile(entry.path());
    }
    return text;
}

size_t Peer::AddressInUseReports() const {
    const std::string logs = Logs();
    // Most servers print the system's text; vsftpd says only that its bind failed.
    const std::string_view reports[] = {std::strerror(EADDRINUSE), "could not bind listening"};
    size_t count = 0;
    for (std::string_view report : reports)
        for (size_t at = logs.find(report); at != std::string::npos;
             at = logs.find(report, at + report.size()))
            ++count;
    return count;
}

bool Peer::Listening() const {
    // Usually the child itself listens; some servers hand the socket to a process they fork.
    for (pid_t p : ProcessTree(process_.pid()))
        if (ListensOn(p, port_, host_.c_str())) return true;
    return false;
}

void Peer::Start(const Prepare& prepare) {
    using Clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = PickFreePort(host_.c_str());
        // The logs are appended to across attempts: only a new report is this one's.
        const size_t inUseBefore = AddressInUseReports();
        process_ = ChildProcess(prepare(port_));
        // Generous: a loaded machine running sanitizer builds may be slow to exec Python.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (process_.Running() && !Listening()) {
            if (Clock::now() >= deadline) {
                process_.Stop();
                throw std::runtime_error(name_ + " did not listen on port " +
                                         std::to_string(port_) + "\n" + Logs());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (process_.Running()) return;
        process_.Stop();
        // Someone took the port between the pick and the server's bind: try another. The
        // taker may be gone again by now, so the server's own word on its bind counts too.
        if (CanConnect(port_, host_.c_str()) || AddressInUseReports() > inUseBefore) continue;
        throw std::runtime_error(name_ + " exited at start\n" + Logs());
    }
    throw std::runtime_error(name_ + ": no port could be bound");
}

}  // namespace zev::harness
