// Threads, events and the waits on them. Every waitable object owns an eventfd that is
// readable while the object is signalled, so poll() can wait on any set of them.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/handles.h"
#include "platform/kernel.h"

using namespace platform_detail;

namespace {

// Keeps a flag and an eventfd in step under m_lock: the counter is 1 while m_signaled is true and
// 0 otherwise. poll() watches the descriptor, while the flag decides who gets the signal.
class Signal : public KernelObject {
  public:
    explicit Signal(bool manualReset) : m_manual(manualReset) {
        m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Signal() override {
        if (m_fd >= 0) close(m_fd);
    }
    bool Valid() const { return m_fd >= 0; }
    int WaitFd() const override { return m_fd; }
    void Set() {
        std::lock_guard<std::mutex> lock(m_lock);
        // Setting twice counts once; a second write would raise the counter and break the match
        // with the flag.
        if (m_signaled) return;
        const uint64_t one = 1;
        (void)!write(m_fd, &one, sizeof one);
        m_signaled = true;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        // With nothing signalled there is nothing to read from the counter.
        if (!m_signaled) return;
        uint64_t v;
        (void)!read(m_fd, &v, sizeof v);
        m_signaled = false;
    }
    // Called after poll() reports the object ready. A manual-reset object stays signalled for
    // everyone; otherwise the first caller clears it and gets true, and others woken by the same
    // signal get false and must wait again.
    bool Acquire() override {
        if (m_manual) {
            std::lock_guard<std::mutex> lock(m_lock);
            return m_signaled;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_signaled) return false;
        uint64_t v;
        (void)!read(m_fd, &v, sizeof v);
        m_signaled = false;
        return true;
    }

  private:
    const bool m_manual;
    int m_fd = -1;
    std::mutex m_lock;
    bool m_signaled = false;
};

class Event final : public Signal {
  public:
    using Signal::Signal;
};

// Manual reset, so once the thread has ended every wait on it succeeds, however many there are.
class Thread final : public Signal {
  public:
    Thread() : Signal(true) {}
    void Finish(DWORD code) {
        // Stored before the signal, so that whoever wakes from the wait already reads the final
        // code.
        m_exitCode = code;
        Set();
    }
    // Atomic because GetExitCodeThread may read it while the thread is finishing.
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
};

// Turns the deadline into what poll() takes: -1 for no limit, 0 once it has passed, and otherwise
// the milliseconds left, capped at the largest int.
int PollTimeout(std::chrono::steady_clock::time_point deadline, bool infinite) {
    if (infinite) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left < 0 ? 0 : int(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

}  // namespace

// Starts a detached std::thread and returns once the new thread has reported its id. The security
// attributes and stack size are ignored.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId) {
    // Threads start at once, so a request for a suspended one is refused and not quietly run.
    if (!start || (flags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    if (!thread->Valid()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::promise<DWORD> started;
    std::future<DWORD> tid = started.get_future();
    try {
        // The lambda holds its own reference to the object, so closing the handle early neither
        // stops the thread nor frees what Finish needs.
        std::thread([thread, start, param, &started] {
            started.set_value(GetCurrentThreadId());
            thread->Finish(start(param));
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Blocks until the new thread has published its id, which only that thread can ask for.
    DWORD id = tid.get();
    if (threadId) *threadId = id;
    return RegisterHandle(thread);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = LookupHandleAs<Thread>(hThread);
    if (!t || !lpExitCode) {
        // LookupHandleAs also gives null for a handle of another kind, such as an event, so the
        // error is set here for both cases.
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = t->m_exitCode;
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name) {  // named events would be shared between processes; nothing here needs that
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto e = std::make_shared<Event>(manualReset != FALSE);
    if (!e->Valid()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Done before registering, so nobody can see the handle in the wrong state.
    if (initialState) e->Set();
    return RegisterHandle(e);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attrs, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // Refused here because the call below passes no name and would otherwise create an unnamed
    // event.
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(attrs, manualReset, initialState, nullptr);
}

BOOL SetEvent(HANDLE hEvent) {
    // The cast to Event keeps callers from signalling a thread object, which shares the Signal
    // base.
    auto e = LookupHandleAs<Event>(hEvent);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto e = LookupHandleAs<Event>(hEvent);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Reset();
    return TRUE;
}

// Looks up all handles first, then polls their descriptors and confirms each signal with Acquire.
// One invalid handle or one without a descriptor fails the whole call before any waiting or taking
// starts.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Holding the objects keeps their descriptors open even if a handle is closed meanwhile.
    std::vector<std::shared_ptr<KernelObject>> objects;
    std::vector<pollfd> fds;
    for (DWORD i = 0; i < nCount; ++i) {
        auto o = LookupHandle(lpHandles[i]);
        if (!o || o->WaitFd() < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds.push_back({o->WaitFd(), POLLIN, 0});
        objects.push_back(std::move(o));
    }
    const bool infinite = dwMilliseconds == INFINITE;
    // One fixed point in time for the whole call, so retries and the objects of a wait-all share
    // the limit and do not each get it anew. With INFINITE the value is not used.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    if (bWaitAll) {
        // One object after the other: taking the set at once is not needed by anyone here.
        for (DWORD i = 0; i < nCount; ++i) {
            for (;;) {
                pollfd p{fds[i].fd, POLLIN, 0};
                int n = poll(&p, 1, PollTimeout(deadline, infinite));
                // Readiness alone is not enough: if another waiter took an auto-reset event in
                // between, the loop polls again for the time left.
                if (n > 0 && objects[i]->Acquire()) break;
                if (n == 0 || (!infinite && std::chrono::steady_clock::now() >= deadline))
                    return WAIT_TIMEOUT;
            }
        }
        return WAIT_OBJECT_0;
    }
    for (;;) {
        for (pollfd& p : fds) p.revents = 0;
        int n = poll(fds.data(), fds.size(), PollTimeout(deadline, infinite));
        // An interrupted poll is no failure; the loop goes on with the remaining time.
        if (n < 0 && errno != EINTR) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Scans from 0, so with several objects ready the lowest index wins, and only that one is
        // acquired.
        for (DWORD i = 0; i < nCount; ++i)
            if ((fds[i].revents & POLLIN) && objects[i]->Acquire()) return WAIT_OBJECT_0 + i;
        // Checked against the clock and not by n == 0, since a poll capped at the largest int can
        // end before a longer deadline and then has to go round again.
        if (!infinite && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    }
}

// Waiting for any of one object is the same as waiting for it, so WAIT_OBJECT_0 is the only
// success value.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
