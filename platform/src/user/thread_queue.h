// One thread's message queue: posted and sent messages, WM_QUIT, timers, and the descriptor
// that tells when the thread has input.
//
// The descriptor is an epoll set holding an eventfd (signalled by each new message), a timerfd
// (armed for the next timer to fall due) and the sockets whose notifications go to this
// thread's windows. It signals input that is new since the thread last examined its queue;
// waits block on it, so an idle thread sleeps in the kernel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/winuser.h"

namespace platform::user {

// Keys of the epoll set's own members; every other key is a socket's.
constexpr std::uint64_t kMessageKey = 0;
constexpr std::uint64_t kTimerKey = 1;

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;  // guarded by the sender's queue lock
    std::shared_ptr<class ThreadQueue> sender;
};

struct MessageFilter {
    HWND hwnd = nullptr;  // null: any; (HWND)-1: thread messages only
    UINT min = 0;
    UINT max = 0;
    bool Matches(HWND h, UINT message) const;
};

class ThreadQueue {
  public:
    explicit ThreadQueue(DWORD threadId);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, made on first use; null only when the system refused the
    // descriptors (out of file handles).
    static std::shared_ptr<ThreadQueue> Current();
    // An existing queue of a live thread, or null.
    static std::shared_ptr<ThreadQueue> OfThread(DWORD threadId);

    DWORD threadId() const { return threadId_; }
    int descriptor() const { return epoll_; }

    // Callable from any thread.
    void AddWindow(HWND hwnd);
    bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool Send(const std::shared_ptr<SentMessage>& m);
    // Forgets a destroyed window: its queued messages, its timers; its senders get 0.
    void DropWindow(HWND hwnd);
    // Forgets the notifications still queued for a closed socket: descriptor numbers are
    // reused at once, so a late one would otherwise reach the socket that takes the number.
    void DropSocketNotices(HWND hwnd, UINT message, WPARAM socket);
    UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
    bool KillTimer(HWND hwnd, UINT_PTR id);
    bool IsTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc);

    // Owner thread only.
    void PostQuit(int exitCode);
    // Starts a look at the queue: clears the descriptor's wake-up, so that it signals again
    // only for input that arrives after this point.
    void BeginExamine();
    // Runs every sent message waiting; true when there was one.
    bool DispatchSent();
    bool TakePosted(const MessageFilter& f, bool remove, MSG& out);
    bool TakeQuit(const MessageFilter& f, bool remove, MSG& out);
    bool TakeTimer(const MessageFilter& f, bool remove, MSG& out);
    bool HasInput();
    // Whether a look at the queue through `f` should first ask the kernel for socket
    // readiness. The ask is skipped while a posted message that look will take is waiting,
    // but never for more than kLooksWithoutReadiness looks in a row, so that a socket kept
    // busy by its own re-announced reads does not hold back the others.
    bool ReadinessLookDue(const MessageFilter& f);
    static constexpr int kLooksWithoutReadiness = 16;
    // Waits up to timeoutMs (-1: no limit) for the descriptor and turns socket readiness into
    // posted notifications. Returns at once with 0.
    void PollReadiness(int timeoutMs);
    // Blocks a cross-thread send until its answer comes, handling messages sent to this
    // thread meanwhile so that two threads sending to each other do not dead-lock.
    LRESULT AwaitReply(const std::shared_ptr<SentMessage>& m);
    void Complete(const std::shared_ptr<SentMessage>& m, LRESULT result);
    // Thread exit: refuses further messages and answers waiting senders with 0.
    void Close();

  private:
    struct Posted {
        HWND hwnd;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        DWORD time;
    };
    struct Timer {
        HWND hwnd;
        UINT_PTR id;
        std::int64_t periodNs;
        std::int64_t dueNs;
        TIMERPROC proc;
    };

    void SignalLocked();
    void RearmTimerLocked(std::int64_t now);

    const DWORD threadId_;
    int epoll_ = -1;
    int event_ = -1;
    int timer_ = -1;

    std::mutex lock_;
    std::condition_variable wake_;  // a sent message or a reply arrived
    bool closed_ = false;
    bool signalled_ = false;
    std::unordered_set<HWND> windows_;
    std::deque<Posted> posted_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    bool quit_ = false;
    int quitCode_ = 0;
    std::vector<Timer> timers_;
    std::int64_t armedDueNs_ = -1;
    int looksWithoutReadiness_ = 0;
    UINT_PTR nextThreadTimerId_ = 1;
};

std::int64_t MonotonicNs();

}  // namespace platform::user
