/*
 * Provides the Win32 file calls on top of POSIX descriptors. The W and A entry points turn names
 * into UTF-8 and share one helper per operation, while handle-based calls resolve the handle to a
 * FileObject through File and work on its descriptor. Failures pass through errno translation into
 * the thread's last error, and the caller gets FALSE or the call's sentinel value. Because the
 * last error also carries information after some successes, the order in which it is set matters.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "kernel/file_internal.h"
#include "kernel/handles.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace platform_detail {

namespace {

// Owns one open descriptor and closes it when the last shared_ptr goes. The descriptor is const,
// so it cannot be swapped while a call is using it.
class FileObject final : public KernelObject {
  public:
    explicit FileObject(int fd) : fd(fd) {}
    ~FileObject() override { close(fd); }
    const int fd;
};

// Seconds from 1601, where FILETIME starts, to 1970, where Unix time starts.
constexpr long long kEpochDelta = 11644473600LL;

}  // namespace

// Changes the encoding only; separators are kept, so paths must already use '/'. The path must not
// be null.
std::string NarrowPath(LPCWSTR path) {
    size_t n = 0;
    while (path[n]) ++n;
    return Utf16ToUtf8({path, n});
}

DWORD AttributesOf(const std::string& name, const struct stat& st, bool isLink) {
    DWORD a = 0;
    // A link is reported as a reparse point whatever it leads to, so the directory and archive
    // bits are not added for it.
    if (isLink)
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
    else if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        a |= FILE_ATTRIBUTE_ARCHIVE;
    else
        a |= FILE_ATTRIBUTE_SYSTEM;  // devices, sockets, pipes
    // Only the owner's write bit counts, not whether this process may write.
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    size_t slash = name.find_last_of('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // Dot files count as hidden, but the entries "." and ".." do not.
    if (base.size() > 1 && base[0] == '.' && base != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

BOOL FailErrno(int error, const std::string& path) {
    // The error arrives by value, so the stat below may overwrite errno without harm.
    DWORD code = Win32ErrorFromErrno(error);
    if (error == ENOENT && !path.empty()) {
        // Windows tells "no such file" from "no such folder on the way there".
        size_t slash = path.find_last_of('/');
        // A slash at position 0 means that the parent is the root, which needs no check. For
        // "/a/b/c.txt", a missing "/a/b" changes the code to ERROR_PATH_NOT_FOUND.
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            if (stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                code = ERROR_PATH_NOT_FOUND;
        }
    }
    SetLastError(code);
    return FALSE;
}

FILETIME FileTimeFromTimespec(const timespec& ts) {
    ULONGLONG ticks =
        ULONGLONG(ts.tv_sec + kEpochDelta) * 10000000ULL + ULONGLONG(ts.tv_nsec) / 100;
    return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

timespec TimespecFromFileTime(const FILETIME& ft) {
    ULONGLONG ticks = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    timespec ts{};
    // The remainder is taken before the epoch shift, so dates before 1970 get negative seconds
    // with a non-negative tv_nsec, as timespec requires.
    ts.tv_sec = time_t(ticks / 10000000ULL) - time_t(kEpochDelta);
    ts.tv_nsec = long(ticks % 10000000ULL) * 100;
    return ts;
}

}  // namespace platform_detail

using namespace platform_detail;

DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            // FailErrno refines this when it is given a path.
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            // Callers that need ERROR_ALREADY_EXISTS, such as MakeDirectory and MoveFileExW,
            // handle EEXIST before coming here.
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EIO:
            return ERROR_GEN_FAILURE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

namespace {

// The returned shared_ptr keeps the descriptor open for the duration of a call, even if the handle
// is closed on another thread meanwhile.
std::shared_ptr<FileObject> File(HANDLE h) {
    auto f = LookupHandleAs<FileObject>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// Sets the last error on success as well as on failure, so nothing that could change it may follow
// the final SetLastError.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD disposition) {
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    bool existed = false;
    switch (disposition) {
        case CREATE_NEW:
            // O_EXCL makes the existence check and the creation one step; an existing file fails
            // with ERROR_FILE_EXISTS.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS: {
            struct stat st {};
            // This must be looked up before open, which would create the file and hide the
            // difference.
            existed = stat(path.c_str(), &st) == 0;
            flags |= O_CREAT | (disposition == CREATE_ALWAYS ? O_TRUNC : 0);
            break;
        }
        case OPEN_EXISTING:
            break;
        case TRUNCATE_EXISTING:
            if (!(access & GENERIC_WRITE)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        FailErrno(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // Linux lets a folder be opened for reading, so it has to be detected and refused afterwards.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = RegisterHandle(std::make_shared<FileObject>(fd));
    // Win32 callers read ERROR_ALREADY_EXISTS next to a valid handle to learn that the file was
    // there before.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace

// The unnamed parameters, sharing mode among them, have no effect here.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenPath(NarrowPath(name), access, disposition);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Goes through UTF-16 because there is no direct conversion from Windows-1252 to UTF-8.
    return OpenPath(Utf16ToUtf8(AnsiToUtf16(name)), access, disposition);
}

// At the end of the file it returns TRUE with *got = 0. Overlapped requests are refused.
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
    if (got) *got = 0;
    auto f = File(h);
    if (!f) return FALSE;
    if (ov || (!buf && n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ssize_t r;
    do r = read(f->fd, buf, n);
    while (r < 0 && errno == EINTR);
    // The handle was already resolved, so EBADF here concerns the access mode and is reported as
    // access denied.
    if (r < 0) return FailErrno(errno == EBADF ? EACCES : errno);  // EBADF: not open for reading
    if (got) *got = DWORD(r);
    return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED ov) {
    if (written) *written = 0;
    auto f = File(h);
    if (!f) return FALSE;
    if (ov || (!buf && n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Windows writes everything or fails.
    DWORD done = 0;
    // write may accept only part of the data, so the rest is offered again. With n = 0 the loop is
    // skipped and the call succeeds.
    while (done < n) {
        ssize_t r = write(f->fd, static_cast<const char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // The caller still learns how many bytes went out before the failure.
            if (written) *written = done;
            return FailErrno(r < 0 ? (errno == EBADF ? EACCES : errno) : ENOSPC);
        }
        done += DWORD(r);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER dist, PLARGE_INTEGER newPos, DWORD method) {
    auto f = File(h);
    if (!f) return FALSE;
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t pos = lseek(f->fd, off_t(dist.QuadPart), whence);
    if (pos < 0) {
        // The method was validated above, so EINVAL points at a position before the start of the
        // file.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPos) newPos->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method) {
    LARGE_INTEGER d, out;
    // With a high part, low is taken as unsigned so that its sign does not spread over the upper
    // half: high 0 and low -1 mean 4294967295. Without one, low is signed and -1 means one byte
    // back.
    d.QuadPart = high ? (LONGLONG(*high) << 32) | DWORD(low) : LONGLONG(low);
    if (!SetFilePointerEx(h, d, &out, method)) return INVALID_SET_FILE_POINTER;
    if (high) *high = out.HighPart;
    SetLastError(ERROR_SUCCESS);  // a position of 0xFFFFFFFF is told from failure this way
    return out.LowPart;
}

BOOL SetEndOfFile(HANDLE h) {
    auto f = File(h);
    if (!f) return FALSE;
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    // ftruncate reports EINVAL for a descriptor not open for writing. A position past the end
    // makes the file longer.
    if (pos < 0 || ftruncate(f->fd, pos) != 0) return FailErrno(errno == EINVAL ? EACCES : errno);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    auto f = File(h);
    if (!f) return FALSE;
    struct stat st {};
    if (!size || fstat(f->fd, &st) != 0) return FailErrno(size ? errno : EINVAL);
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
    if (high) *high = DWORD(s.HighPart);
    // A low part of 0xFFFFFFFF equals INVALID_FILE_SIZE; the cleared last error tells the two
    // apart.
    SetLastError(ERROR_SUCCESS);
    return s.LowPart;
}

BOOL FlushFileBuffers(HANDLE h) {
    auto f = File(h);
    if (!f) return FALSE;
    // EINVAL means that the object, a pipe for instance, cannot be synced, which counts as
    // success.
    if (fsync(f->fd) != 0 && errno != EINVAL) return FailErrno(errno);
    return TRUE;
}

BOOL GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
    auto f = File(h);
    if (!f) return FALSE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return FailErrno(errno);
    if (creation) *creation = FileTimeFromTimespec(st.st_ctim);
    if (access) *access = FileTimeFromTimespec(st.st_atim);
    if (write) *write = FileTimeFromTimespec(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* access, const FILETIME* write) {
    auto f = File(h);
    if (!f) return FALSE;
    timespec times[2];
    // UTIME_OMIT leaves a time unchanged when the caller passes null. The creation time is
    // ignored, as futimens has no field for it.
    times[0] = access ? TimespecFromFileTime(*access) : timespec{0, UTIME_OMIT};
    times[1] = write ? TimespecFromFileTime(*write) : timespec{0, UTIME_OMIT};
    if (futimens(f->fd, times) != 0) return FailErrno(errno);
    return TRUE;
}

namespace {

BOOL DeletePath(const std::string& p) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder is removed as a link rather than refused.
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);  // folders go through RemoveDirectory
        return FALSE;
    }
    if (unlink(p.c_str()) != 0) return FailErrno(errno, p);
    return TRUE;
}

BOOL MakeDirectory(const std::string& p) {
    // The process umask still narrows these permissions.
    if (mkdir(p.c_str(), 0777) != 0) {
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        return FailErrno(errno, p);
    }
    return TRUE;
}

DWORD Attributes(const std::string& p) {
    struct stat st {};
    // stat follows links, so the attributes describe the target and a dangling link fails as not
    // found.
    if (stat(p.c_str(), &st) != 0) {
        FailErrno(errno, p);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = AttributesOf(p, st, false);
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

BOOL DeleteFileW(LPCWSTR name) {
    if (!name) return FailErrno(EINVAL);
    return DeletePath(NarrowPath(name));
}

BOOL DeleteFileA(LPCSTR name) {
    if (!name) return FailErrno(EINVAL);
    return DeletePath(Utf16ToUtf8(AnsiToUtf16(name)));
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!from || !to) return FailErrno(EINVAL);
    const std::string a = NarrowPath(from), b = NarrowPath(to);
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        // rename replaces an existing target in one step. Across file systems it fails with
        // ERROR_NOT_SAME_DEVICE; nothing is copied.
        if (rename(a.c_str(), b.c_str()) != 0) return FailErrno(errno, a);
        return TRUE;
    }
    // The kernel checks for the target and moves in one step, so a file created in between cannot
    // be overwritten.
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        return FailErrno(errno, a);
    }
    return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    return MoveFileExW(from, to, 0);
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name) return FailErrno(EINVAL);
    return MakeDirectory(NarrowPath(name));
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name) return FailErrno(EINVAL);
    return MakeDirectory(Utf16ToUtf8(AnsiToUtf16(name)));
}

BOOL RemoveDirectoryW(LPCWSTR name) {
    if (!name) return FailErrno(EINVAL);
    const std::string p = NarrowPath(name);
    // rmdir removes only empty folders; contents lead to ERROR_DIR_NOT_EMPTY through the errno
    // table.
    if (rmdir(p.c_str()) != 0) return FailErrno(errno == ENOTDIR ? ENOTDIR : errno, p);
    return TRUE;
}

// Failure is signalled by INVALID_FILE_ATTRIBUTES, with the reason in the last error.
DWORD GetFileAttributesW(LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return Attributes(NarrowPath(name));
}

DWORD GetFileAttributesA(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return Attributes(Utf16ToUtf8(AnsiToUtf16(name)));
}
