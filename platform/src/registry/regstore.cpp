/*
 * Keeps an in-memory copy of the registry file and coordinates its use between threads and
 * processes. Reads and writes take the same path: lock the process mutex, choose the file, lock a
 * companion .lock file, let Refresh reload the tree if the file has changed, then run the callback
 * on it. A write goes on to Save when the callback reports a change. The mutex is not recursive,
 * so a callback must not call back into these functions.
 */
#include "registry/regstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/registry.h"

namespace platform_detail {

namespace {

// 64 << 20 is 67,108,864 bytes. Refresh reports a larger file as corrupt without reading it.
constexpr off_t kMaxFileSize = 64 << 20;

// The first usable setting wins, and an empty variable counts as unset. XDG_CONFIG_HOME is passed
// over unless it is an absolute path. With just HOME=/home/u set, the result is
// /home/u/.config/zevftpkyr/registry.
std::string ChoosePath() {
    if (const char* env = std::getenv("ZEV_REGISTRY_FILE"); env && *env) return env;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        base = "/tmp";
    }
    return base + "/zevftpkyr/registry";
}

// Closes a descriptor (and so drops its lock) when it goes.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// absent, corrupt and sig describe the last load or save and can be relied on just while cached is
// true.
struct Store {
    std::mutex lock;
    std::string path;  // chosen once: the environment is read at first use
    bool cached = false;
    bool corrupt = false;
    bool absent = true;
    struct stat sig {};
    RegTree tree;
};

Store& TheStore() {
    // The object is never destroyed, so it stays usable while other static objects are torn down
    // at exit.
    static Store* s = new Store;
    return *s;
}

// The environment is read on every call, so a process (a test) may switch files.
void UpdatePath(Store& s) {
    std::string path = ChoosePath();
    if (path != s.path) {
        s.path = std::move(path);
        s.cached = false;
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void MakeParents(const std::string& path) {
    // Starting at 1 skips the leading slash: /a/b/registry makes /a and then /a/b. Results are not
    // checked, since existing directories fail too; a real failure shows when the lock file is
    // opened.
    for (size_t i = 1; (i = path.find('/', i)) != std::string::npos; ++i)
        mkdir(path.substr(0, i).c_str(), 0700);
}

// Brings the cache up to date with the file. Caller holds the store mutex and the file lock.
LONG Refresh(Store& s) {
    Fd f;
    f.fd = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        // A missing file means an empty registry, not an error.
        if (errno != ENOENT) return ERROR_CANTREAD;
        if (!(s.cached && s.absent)) {
            s.tree = RegTree{};
            s.corrupt = false;
        }
        s.cached = true;
        s.absent = true;
        return ERROR_SUCCESS;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return ERROR_CANTREAD;
    if (s.cached && !s.absent && SameFile(st, s.sig))
        return s.corrupt ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
    // Cleared before reading, so a failure part way makes the next call load again.
    s.cached = false;
    if (st.st_size > kMaxFileSize) {
        s.corrupt = true;
    } else {
        std::string text(size_t(st.st_size), '\0');
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = read(f.fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ERROR_CANTREAD;
            got += size_t(n);
        }
        auto parsed = ParseTree(text);
        s.corrupt = !parsed;
        s.tree = parsed ? std::move(*parsed) : RegTree{};
    }
    // A corrupt result is cached as well, so an unchanged damaged file is not parsed again.
    s.cached = true;
    s.absent = false;
    s.sig = st;
    return s.corrupt ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Replaces the file with the tree: a temporary file beside it, flushed, then renamed over it.
LONG Save(Store& s) {
    const std::string temp = s.path + ".tmp." + std::to_string(getpid());
    Fd f;
    f.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (f.fd < 0) return ERROR_CANTWRITE;
    // The flush must come before the rename, or a crash could leave the real name on incomplete
    // data. The rename is atomic, so a reader finds the old file or the new one, whole.
    if (!WriteAll(f.fd, SerializeTree(s.tree)) || fsync(f.fd) != 0 ||
        rename(temp.c_str(), s.path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    struct stat st {};
    // The descriptor still refers to the renamed file, so its details become the new signature and
    // the next call need not reload.
    if (fstat(f.fd, &st) == 0) {
        s.sig = st;
        s.absent = false;
        s.corrupt = false;
        s.cached = true;
    } else {
        s.cached = false;
    }
    return ERROR_SUCCESS;
}

// Returns the locked descriptor, -1 when a read may go on unlocked, or -2 on failure. The lock
// sits on a separate file because Save replaces the registry file, and a lock on the replaced one
// would no longer hold others off.
int LockFile(Store& s, bool exclusive) {
    if (exclusive) MakeParents(s.path);
    const std::string lockPath = s.path + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && !exclusive) return -1;  // nothing written yet: reading needs no lock
    if (fd < 0) return -2;
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -2;
        }
    }
    return fd;
}

}  // namespace

LONG RegistryRead(const std::function<LONG(const RegTree&)>& f) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    UpdatePath(s);
    Fd lock;
    lock.fd = LockFile(s, false);
    if (lock.fd == -2) return ERROR_CANTREAD;
    LONG rc = Refresh(s);
    if (rc != ERROR_SUCCESS) return rc;
    return f(s.tree);
}

LONG RegistryWrite(const std::function<LONG(RegTree&, bool*)>& f) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    UpdatePath(s);
    Fd lock;
    lock.fd = LockFile(s, true);
    if (lock.fd < 0) return ERROR_CANTWRITE;
    // Must follow the exclusive lock, so that the change builds on what other processes wrote
    // last.
    LONG rc = Refresh(s);
    if (rc != ERROR_SUCCESS) return rc;  // a damaged file is never overwritten
    bool changed = false;
    rc = f(s.tree, &changed);
    if (rc != ERROR_SUCCESS || !changed) {
        if (changed) s.cached = false;  // drop a half-made change
        return rc;
    }
    rc = Save(s);
    if (rc != ERROR_SUCCESS) s.cached = false;
    return rc;
}

}  // namespace platform_detail

const char* RegistryFilePath() {
    auto& s = platform_detail::TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    platform_detail::UpdatePath(s);
    // Points into the shared Store, so it holds until a later call finds a different path.
    return s.path.c_str();
}
