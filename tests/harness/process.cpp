/*
 * Starts child processes for tests, waits for them and clears up whatever they leave behind. Spawn
 * is the single way in: it puts the child in its own process group and records its pid in `owned`.
 * ChildProcess then polls a long-running server, and RunCommand feeds and drains a short-lived
 * client through pipes. Stop finds a server's descendants through /proc, signals them and reaps
 * the ones that fall to this process. An owned pid is reaped by its owner and then disowned, while
 * ReapOrphans takes only zombie children that nobody owns.
 */
#include "tests/harness/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace zev::harness {
namespace {

using Clock = std::chrono::steady_clock;

// Polling interval of every wait on a real condition.
constexpr auto kPoll = 2ms;

// Direct children that some owner (a ChildProcess, a RunCommand) waits for itself; every other
// zombie child of this process is an orphan of a stopped server, handed to us as subreaper.
std::mutex owned_mutex;
// Guarded by owned_mutex. A pid stays here from its spawn until its owner has finished with it.
std::set<pid_t> owned;

// Call this once the child has been reaped: the kernel may reuse the number, and an orphan that
// got it would be skipped by ReapOrphans. Erasing a pid that is already gone does nothing, so
// Running and Stop may both call it.
void Disown(pid_t pid) {
    std::lock_guard lock(owned_mutex);
    owned.erase(pid);
}

// Runs before the first spawn, so that a descendant whose parent dies is handed to this process.
// The call_once makes it cheap to repeat and safe from several threads.
void BecomeSubreaper() {
    static std::once_flag once;
    std::call_once(once, [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        // A peer that closes early must not kill the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
    });
}

// Ties the init and destroy calls to a scope, so a throw from Spawn still frees the list. Not
// copyable, because two copies would destroy the same list.
class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
  public:
    SpawnAttr() { posix_spawnattr_init(&attr_); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// Owns one end of a pipe.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // May be called repeatedly: the -1 left behind keeps a later Reset or the destructor from
    // closing a number that has since been given to another file.
    void Reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The result points into `strings`, which must outlive it and stay unchanged. The closing null is
// the end mark that posix_spawn expects of argv and envp.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Returns the pid of a registered child that the caller must reap and disown. argv[0] is used as a
// path, with no PATH search. Throws if argv is empty or posix_spawn reports an error, and then
// nothing is registered.
pid_t Spawn(std::vector<std::string> argv, SpawnActions& actions, const Launch* launch) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    BecomeSubreaper();
    SpawnAttr attr;
    // Own process group, default signal handling: the test runner may ignore some signals.
    sigset_t all;
    // Ignored signals stay ignored across exec, and BecomeSubreaper ignores SIGPIPE here, so
    // without this reset the child would inherit that.
    sigfillset(&all);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    // A blocked signal also stays blocked across exec; the empty mask lets SIGTERM from Stop reach
    // the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attr.get(), &none);
    // Group 0 means a new group numbered like the child's pid, which is what makes kill(-pid)
    // reach the child and its forks.
    posix_spawnattr_setpgroup(attr.get(), 0);
    posix_spawnattr_setflags(
        attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (launch) {
        env.insert(env.end(), launch->env.begin(), launch->env.end());
        // File actions run in the order they were added, so the constructor's redirections are
        // opened first and their relative paths still refer to the test's own directory.
        if (!launch->cwd.empty())
            posix_spawn_file_actions_addchdir_np(actions.get(), launch->cwd.c_str());
    }
    auto args = CStrings(argv);
    auto envp = CStrings(env);
    pid_t pid = -1;
    // Held across the spawn so that no orphan sweep reaps the child before it is registered.
    std::lock_guard lock(owned_mutex);
    int rc = posix_spawn(&pid, args[0], actions.get(), attr.get(), args.data(), envp.data());
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
    owned.insert(pid);
    return pid;
}

// Folds both ways of ending into one number, as a shell does: exit(3) gives 3, death by SIGKILL
// (9) gives 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
    SpawnActions actions;
    const char* in = launch.stdin_path.empty() ? "/dev/null" : launch.stdin_path.c_str();
    posix_spawn_file_actions_addopen(actions.get(), 0, in, O_RDWR | O_CREAT, 0600);
    const char* out = launch.output_path.empty() ? "/dev/null" : launch.output_path.c_str();
    posix_spawn_file_actions_addopen(actions.get(), 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open of fd 1. Both streams then share one open file, so their output lands
    // in the log in the order it was written.
    posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    pid_ = Spawn(launch.argv, actions, &launch);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
    // Leaves the source without a child, so its destructor does not stop the process that now
    // belongs to this object.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first; overwriting pid_ would lose the only handle on it.
        Stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::Running() {
    if (pid_ < 0 || status_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child runs. ECHILD means there is no such child left to wait for,
    // so that counts as ended too.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        status_ = status;
        Disown(pid_);
        return false;
    }
    return true;
}

// Checks at least once, even with a zero timeout. An empty result means the time ran out, or that
// this object never had a child.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
    return status_;
}

namespace {

struct ProcStat {
    char state = 0;
    pid_t ppid = 0;
};

std::optional<ProcStat> ReadStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcStat stat;
    rest >> stat.state >> stat.ppid;
    return stat;
}

}  // namespace

bool ProcessAlive(pid_t pid) {
    auto stat = ReadStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

// Reads one snapshot of /proc into a parent-to-children map, then walks it from the root. The
// result lists parents before their children and is empty if the root is dead.
std::vector<pid_t> ProcessTree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        // A process may vanish between the listing and this read; it is then left out.
        if (auto stat = ReadStat(pid); stat && stat->state != 'Z')
            children.emplace(stat->ppid, pid);
    }
    std::vector<pid_t> tree;
    if (ProcessAlive(root)) tree.push_back(root);
    // The list grows while it is walked, hence the index: push_back may move the elements. With 11
    // and 12 under 10, and 13 under 11, it becomes 10, 11, 12, 13.
    for (size_t i = 0; i < tree.size(); ++i) {
        auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

namespace {

// Session processes that ended while their server still ran were orphaned to us; reap them,
// or they stay zombies until this process exits and PID 1 gets round to them.
void ReapOrphans() {
    std::error_code ec;
    const pid_t self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        auto stat = ReadStat(pid);
        if (!stat || stat->ppid != self || stat->state != 'Z') continue;
        // Spawn holds the same lock from before the child exists until it is registered, so a
        // child that dies at once is not mistaken for an orphan. An owned zombie is left alone
        // because its owner still needs the status.
        std::lock_guard lock(owned_mutex);
        if (!owned.count(pid)) waitpid(pid, nullptr, WNOHANG);
    }
}

}  // namespace

// Does nothing without a child. The waits are bounded: 3 s after SIGTERM and 10 s after SIGKILL
// for the child, then 3 s and 10 s for its descendants, about 26 s in total. The tree must be read
// before any signal, since the parent links change once a parent dies.
void ChildProcess::Stop() {
    if (pid_ < 0) return;
    // Some servers put each session in a session of its own (setsid), so the process group
    // is not enough: take the whole tree as it stands.
    auto tree = ProcessTree(pid_);
    // The group also reaches processes forked after the snapshot; the list reaches those that left
    // the group.
    auto signal_all = [&](int sig) {
        kill(-pid_, sig);
        for (pid_t p : tree) kill(p, sig);
    };
    signal_all(SIGTERM);
    if (!WaitExit(3s)) {
        signal_all(SIGKILL);
        WaitExit(10s);
    }
    // Session processes may outlive their parent a moment; they were orphaned to us (the
    // subreaper), so wait for each to end and reap it. A zombie that is still another's
    // child waits for that parent; only one orphaned elsewhere is left to its new parent.
    auto pending = [&](pid_t p) {
        auto stat = ReadStat(p);
        if (!stat) return false;
        if (stat->state != 'Z' && stat->state != 'X') return true;
        // Here waitpid gives 0 only while the process cannot be reaped yet; once it is reaped, it
        // is no longer pending.
        if (stat->ppid == getpid()) return waitpid(p, nullptr, WNOHANG) == 0;
        return std::find(tree.begin(), tree.end(), stat->ppid) != tree.end() &&
               ReadStat(stat->ppid).has_value();
    };
    auto remaining = [&] {
        // Takes every ended child of the group that can be reaped now, including ones forked too
        // late to be in the tree.
        while (waitpid(-pid_, nullptr, WNOHANG) > 0) {
        }
        return std::any_of(tree.begin(), tree.end(), pending);
    };
    auto deadline = Clock::now() + 3s;
    bool killed = false;
    while (remaining()) {
        // The first deadline leads to SIGKILL and a second, longer one; after that the loop gives
        // up rather than hang the test.
        if (Clock::now() >= deadline) {
            if (killed) break;
            signal_all(SIGKILL);
            killed = true;
            deadline = Clock::now() + 10s;
        }
        std::this_thread::sleep_for(kPoll);
    }
    ReapOrphans();
    Disown(pid_);
    // Makes a second Stop, such as the destructor's, a no-op.
    pid_ = -1;
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds timeout, std::string_view hold_stdin_until) {
    // Close-on-exec keeps these ends out of children started elsewhere at the same time; an
    // inherited write end would hold back end of file. The dup2 copies on 0, 1 and 2 do not carry
    // the flag.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::system_error(errno, std::generic_category(), "pipe");
    Fd in_r(in[0]), in_w(in[1]), out_r(out[0]), out_w(out[1]), err_r(err[0]), err_w(err[1]);
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in_r.get(), 0);
    posix_spawn_file_actions_adddup2(actions.get(), out_w.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err_w.get(), 2);
    pid_t pid = Spawn(argv, actions, nullptr);
    // The child has its own copies now. If the write ends stayed open here, the reads below would
    // never see end of file.
    in_r.Reset();
    out_w.Reset();
    err_w.Reset();

    CommandResult result;
    // With a blocking write, a large input could deadlock: we would wait for the client to read
    // while it waits for us to drain its output.
    fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    auto input_done = [&] {
        return sent == input.size() &&
               (hold_stdin_until.empty() || result.out.find(hold_stdin_until) != std::string::npos);
    };
    // With no input and nothing to hold for, the client sees end of file from the start.
    if (input_done()) in_w.Reset();
    auto deadline = Clock::now() + timeout;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3] = {
            {out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}, {in_w.get(), POLLOUT, 0}};
        // poll skips negative descriptors, which also covers in_w after its Reset.
        if (!out_open) fds[0].fd = -1;
        if (!err_open) fds[1].fd = -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            result.timed_out = true;
            break;
        }
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buf[16384];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come with data still in the pipe, so the stream is closed only when read
            // returns 0 or fails, not on the hang-up itself.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
        if (in_w.get() >= 0 && sent < input.size() &&
            (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_w.get(), input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0) in_w.Reset();
        }
        if (in_w.get() >= 0 && input_done()) in_w.Reset();
    }
    in_w.Reset();
    int status = 0;
    // Kills the client's whole group, so helpers it forked go too. The exit code is then 137 if
    // the kill is what ended the client.
    if (result.timed_out) kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Disown(pid);
    result.exit_code = DecodeStatus(status);
    return result;
}

}  // namespace zev::harness
