#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::harness {

using namespace std::chrono_literals;

// How to start a server process.
struct Launch {
    std::vector<std::string> argv;  // argv[0] is the program's full path
    std::filesystem::path cwd;      // empty: the test's own
    // Empty: /dev/null. Otherwise the file is created and opened read-write, because some
    // servers (vsftpd) report fatal start-up errors on fd 0.
    std::filesystem::path stdin_path;
    std::filesystem::path output_path;  // stdout and stderr; empty: /dev/null
    std::vector<std::string> env;       // extra NAME=value entries
};

// A child process in its own process group. Stopping it also ends every process it forked
// (servers fork session processes, some of which start sessions of their own). The test
// process becomes a child subreaper, so those orphans are reaped here instead of lingering
// as zombies under PID 1.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const Launch& launch);
    ~ChildProcess() { Stop(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the child runs; reaps it once it has exited.
    bool Running();
    // Waits up to `timeout` for the child to exit; returns its status as from waitpid.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // SIGTERM to the child and all its descendants, SIGKILL after a grace time, all reaped.
    void Stop();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// `root` and all its living descendants.
std::vector<pid_t> ProcessTree(pid_t root);
// True while `pid` exists and is not a zombie.
bool ProcessAlive(pid_t pid);

struct CommandResult {
    int exit_code = -1;  // the exit status, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a stock client to its end (killed after `timeout`) with `input` on its stdin. With
// `hold_stdin_until`, stdin stays open until that text shows on stdout (or the client ends),
// for clients that quit at end of input before the peer's answer arrives.
CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input = {},
                         std::chrono::milliseconds timeout = 60s,
                         std::string_view hold_stdin_until = {});

}  // namespace zev::harness
