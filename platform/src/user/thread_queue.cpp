#include "platform/src/user/thread_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "platform/src/user/window_table.h"
#include "platform/src/winsock/readiness.h"

namespace platform::user {
namespace {

struct Registry {
    std::mutex lock;
    // Weak references, so being listed here does not keep a queue alive.
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every thread's clean-up
    return *r;
}

// Destroys the thread's windows and closes its queue when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    bool failed = false;
    ~QueueHolder() {
        if (!queue) return;
        // Each window leaves the table first, so new lookups fail, and then the queue, which
        // discards its messages and answers its senders.
        for (HWND h : WindowsOfThread(queue->threadId())) {
            RemoveWindow(h);
            queue->DropWindow(h);
            winsock::OnWindowDestroyed(h);
        }
        // Closing comes before the registry entry goes: a thread that finds the queue in between
        // has its messages refused.
        queue->Close();
        std::lock_guard g(registry().lock);
        registry().queues.erase(queue->threadId());
    }
};

thread_local QueueHolder tlsQueue;

std::int64_t clampPeriodNs(UINT elapse) {
    // An elapse of 0 is raised to the minimum, so a timer cannot be due again the moment it is
    // taken.
    elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    return static_cast<std::int64_t>(elapse) * 1000000;
}

}  // namespace

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Both the window and the message range must match. With min and max both 0 every message passes;
// other ranges include both ends.
bool MessageFilter::Matches(HWND h, UINT message) const {
    if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (h) return false;
    } else if (hwnd && hwnd != h) {
        return false;
    }
    if (min == 0 && max == 0) return true;
    if (min <= max) return message >= min && message <= max;
    // For example, min 0x200 and max 0x100 accept 0x250 and 0x50 but reject 0x150.
    return message >= min || message <= max;  // an inverted range wraps around
}

ThreadQueue::ThreadQueue(DWORD threadId) : threadId_(threadId) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // A constructor has no result to return, so a negative descriptor marks the failure; Current
    // checks for it before handing the queue out.
    if (epoll_ < 0 || event_ < 0 || timer_ < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kMessageKey;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, event_, &ev);
    ev.data.u64 = kTimerKey;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
}

ThreadQueue::~ThreadQueue() {
    for (int fd : {epoll_, event_, timer_})
        if (fd >= 0) close(fd);
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
    if (tlsQueue.queue) return tlsQueue.queue;
    // A failure is remembered for the life of the thread, so later calls return null without
    // trying again.
    if (tlsQueue.failed) return nullptr;
    auto q = std::make_shared<ThreadQueue>(CurrentThreadId());
    if (q->epoll_ < 0 || q->event_ < 0 || q->timer_ < 0) {
        tlsQueue.failed = true;
        return nullptr;
    }
    {
        std::lock_guard g(registry().lock);
        registry().queues[q->threadId_] = q;
    }
    tlsQueue.queue = q;
    return q;
}

std::shared_ptr<ThreadQueue> ThreadQueue::OfThread(DWORD threadId) {
    std::lock_guard g(registry().lock);
    auto it = registry().queues.find(threadId);
    // The lock yields null when the queue has already been destroyed, the same answer as for an
    // unknown thread.
    return it == registry().queues.end() ? nullptr : it->second.lock();
}

void ThreadQueue::SignalLocked() {
    // signalled_ mirrors the eventfd, so many posts between two examinations cost one write. Both
    // change only under lock_; if they disagreed, a new message could fail to wake the thread.
    if (signalled_) return;
    std::uint64_t one = 1;
    (void)!write(event_, &one, sizeof one);
    signalled_ = true;
}

void ThreadQueue::RearmTimerLocked(std::int64_t now) {
    // Armed for the next timer still to come; one already due is seen by the examination.
    std::int64_t due = -1;
    for (auto& t : timers_)
        if (t.dueNs > now && (due < 0 || t.dueNs < due)) due = t.dueNs;
    // A wake-up already armed no later than that one stays: when it comes, the examination
    // arms the next. Restarting a timer on every read thus costs no system call.
    if (due == armedDueNs_ || (armedDueNs_ >= 0 && (due < 0 || armedDueNs_ <= due))) return;
    armedDueNs_ = due;
    itimerspec spec{};
    if (due >= 0) {
        spec.it_value.tv_sec = due / 1000000000;
        spec.it_value.tv_nsec = due % 1000000000;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void ThreadQueue::BeginExamine() {
    std::lock_guard g(lock_);
    if (signalled_) {
        std::uint64_t n;
        (void)!read(event_, &n, sizeof n);
        signalled_ = false;
    }
    std::int64_t now = MonotonicNs();
    if (armedDueNs_ >= 0 && armedDueNs_ <= now) {
        std::uint64_t ticks;
        (void)!read(timer_, &ticks, sizeof ticks);
        // -2 equals neither a due time nor the -1 for "no timer", so RearmTimerLocked is sure to
        // set the timerfd again.
        armedDueNs_ = -2;  // fired: set it again for the next timer to come
    }
    RearmTimerLocked(now);
}

void ThreadQueue::AddWindow(HWND hwnd) {
    std::lock_guard g(lock_);
    windows_.insert(hwnd);
}

bool ThreadQueue::Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard g(lock_);
    if (closed_ || (hwnd && !windows_.count(hwnd))) return false;
    posted_.push_back({hwnd, message, wParam, lParam, static_cast<DWORD>(MonotonicNs() / 1000000)});
    // The owner looks at its queue before it waits, so what it posts itself needs no wake-up;
    // the socket notifications it posts on every read would otherwise cost two calls each.
    if (CurrentThreadId() != threadId_) SignalLocked();
    return true;
}

bool ThreadQueue::Send(const std::shared_ptr<SentMessage>& m) {
    std::lock_guard g(lock_);
    if (closed_ || !windows_.count(m->hwnd)) return false;
    sent_.push_back(m);
    SignalLocked();
    // A thread blocked in AwaitReply sleeps on the condition variable, not on the descriptor, so
    // the eventfd alone would not wake it.
    wake_.notify_all();
    return true;
}

void ThreadQueue::DropSocketNotices(HWND hwnd, UINT message, WPARAM socket) {
    std::lock_guard g(lock_);
    std::erase_if(posted_, [&](const Posted& p) {
        return p.hwnd == hwnd && p.message == message && p.wParam == socket;
    });
}

void ThreadQueue::DropWindow(HWND hwnd) {
    // Answered only after lock_ is released: Complete takes the sender's queue lock, and holding
    // two queue locks at once could dead-lock with a thread taking them in the other order.
    std::vector<std::shared_ptr<SentMessage>> orphans;
    {
        std::lock_guard g(lock_);
        windows_.erase(hwnd);
        std::erase_if(posted_, [&](const Posted& p) { return p.hwnd == hwnd; });
        std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
        for (auto it = sent_.begin(); it != sent_.end();) {
            if ((*it)->hwnd == hwnd) {
                orphans.push_back(*it);
                it = sent_.erase(it);
            } else {
                ++it;
            }
        }
        RearmTimerLocked(MonotonicNs());
    }
    for (auto& m : orphans) Complete(m, 0);
}

UINT_PTR ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::lock_guard g(lock_);
    if (closed_ || (hwnd && !windows_.count(hwnd))) return 0;
    if (!hwnd) {
        // A thread timer: a non-zero id names an existing one to restart, else a new id.
        bool known = id && std::any_of(timers_.begin(), timers_.end(),
                                       [&](const Timer& t) { return !t.hwnd && t.id == id; });
        if (!known) {
            id = nextThreadTimerId_++;
            if (!id) id = nextThreadTimerId_++;
        }
    }
    std::int64_t period = clampPeriodNs(elapse);
    std::int64_t due = MonotonicNs() + period;
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // Setting an existing timer restarts its period from now and replaces its callback instead of
    // adding a second one.
    if (it != timers_.end()) {
        it->periodNs = period;
        it->dueNs = due;
        it->proc = proc;
    } else {
        timers_.push_back({hwnd, id, period, due, proc});
    }
    RearmTimerLocked(MonotonicNs());
    // 0 means refusal, so a window timer with id 0 reports 1 although it stays stored under 0.
    return hwnd ? (id ? id : 1) : id;
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard g(lock_);
    auto n = std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    RearmTimerLocked(MonotonicNs());
    return n > 0;
}

bool ThreadQueue::IsTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc) {
    std::lock_guard g(lock_);
    return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
        return t.hwnd == hwnd && t.id == id && t.proc == proc;
    });
}

void ThreadQueue::PostQuit(int exitCode) {
    std::lock_guard g(lock_);
    // A flag, not a queued message: several calls before the quit is taken yield one WM_QUIT with
    // the last exit code.
    quit_ = true;
    quitCode_ = exitCode;
    SignalLocked();
}

// Takes one message at a time and runs it unlocked, so the window procedure may itself post, send
// or set timers on this queue. Messages that arrive meanwhile are handled before the loop ends.
bool ThreadQueue::DispatchSent() {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentMessage> m;
        {
            std::lock_guard g(lock_);
            if (sent_.empty()) break;
            m = std::move(sent_.front());
            sent_.pop_front();
        }
        any = true;
        LRESULT result = 0;
        // A window that has gone since the send is answered with 0, so the sender still wakes.
        if (auto w = LookupWindow(m->hwnd)) {
            if (WNDPROC proc = WindowProcOf(*w))
                result = proc(m->hwnd, m->message, m->wParam, m->lParam);
        }
        Complete(m, result);
    }
    return any;
}

void ThreadQueue::Complete(const std::shared_ptr<SentMessage>& m, LRESULT result) {
    auto& s = *m->sender;
    // The sender waits under this same lock, so setting `done` here cannot fall between its check
    // and its sleep.
    std::lock_guard g(s.lock_);
    m->result = result;
    m->done = true;
    s.wake_.notify_all();
}

LRESULT ThreadQueue::AwaitReply(const std::shared_ptr<SentMessage>& m) {
    for (;;) {
        DispatchSent();
        std::unique_lock lk(lock_);
        if (m->done) return m->result;
        // Wakes for the reply or for another sent message, which the next turn runs. Posted
        // messages stay queued until the caller returns to its message loop.
        wake_.wait(lk, [&] { return m->done || !sent_.empty(); });
        if (m->done) return m->result;
    }
}

bool ThreadQueue::TakePosted(const MessageFilter& f, bool remove, MSG& out) {
    std::lock_guard g(lock_);
    // Oldest first; messages the filter rejects keep their place.
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (!f.Matches(it->hwnd, it->message)) continue;
        out = MSG{it->hwnd, it->message, it->wParam, it->lParam, it->time, {0, 0}};
        if (remove) posted_.erase(it);
        return true;
    }
    return false;
}

bool ThreadQueue::TakeQuit(const MessageFilter& f, bool remove, MSG& out) {
    std::lock_guard g(lock_);
    // WM_QUIT is a thread message: a window filter never takes it, so a loop that flushes one
    // window's messages cannot swallow the thread's quit.
    if (!quit_ || !f.Matches(nullptr, WM_QUIT)) return false;
    out = MSG{nullptr,
              WM_QUIT,
              static_cast<WPARAM>(quitCode_),
              0,
              static_cast<DWORD>(MonotonicNs() / 1000000),
              {0, 0}};
    if (remove) quit_ = false;
    return true;
}

bool ThreadQueue::TakeTimer(const MessageFilter& f, bool remove, MSG& out) {
    std::lock_guard g(lock_);
    std::int64_t now = MonotonicNs();
    Timer* best = nullptr;
    for (auto& t : timers_) {
        if (t.dueNs > now || !f.Matches(t.hwnd, WM_TIMER)) continue;
        // The timer overdue the longest goes first, so one with a short period cannot starve the
        // others.
        if (!best || t.dueNs < best->dueNs) best = &t;
    }
    if (!best) return false;
    DWORD tick = static_cast<DWORD>(now / 1000000);
    out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), tick, {0, 0}};
    if (remove) {
        // Periods missed while the thread was busy are not made up: one tick, then a full
        // period from now.
        best->dueNs = now + best->periodNs;
        RearmTimerLocked(now);
    }
    return true;
}

bool ThreadQueue::HasInput() {
    std::lock_guard g(lock_);
    // No filter applies here: any queued message, pending quit or due timer counts.
    if (!posted_.empty() || !sent_.empty() || quit_) return true;
    std::int64_t now = MonotonicNs();
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.dueNs <= now; });
}

bool ThreadQueue::ReadinessLookDue(const MessageFilter& f) {
    std::lock_guard g(lock_);
    bool waiting = std::any_of(posted_.begin(), posted_.end(),
                               [&](const Posted& p) { return f.Matches(p.hwnd, p.message); });
    if (waiting && looksWithoutReadiness_ < kLooksWithoutReadiness) {
        ++looksWithoutReadiness_;
        return false;
    }
    looksWithoutReadiness_ = 0;
    return true;
}

void ThreadQueue::PollReadiness(int timeoutMs) {
    // The eventfd and the timerfd only wake the wait: what they stand for is read from the
    // queue itself, and BeginExamine clears them.
    epoll_event events[64];
    // Runs without lock_, because turning readiness into notifications posts to a queue. A failed
    // or interrupted wait returns -1 and the loop is skipped.
    int n = epoll_wait(epoll_, events, 64, timeoutMs);
    for (int i = 0; i < n; ++i) {
        std::uint64_t key = events[i].data.u64;
        if (key != kMessageKey && key != kTimerKey) winsock::OnReadiness(key, events[i].events);
    }
}

void ThreadQueue::Close() {
    std::deque<std::shared_ptr<SentMessage>> orphans;
    {
        std::lock_guard g(lock_);
        // Set under the same lock that empties the lists, so no send can be queued after the
        // orphans are collected and then wait for ever.
        closed_ = true;
        orphans.swap(sent_);
        posted_.clear();
        timers_.clear();
        windows_.clear();
        quit_ = false;
        RearmTimerLocked(MonotonicNs());
    }
    for (auto& m : orphans) Complete(m, 0);
}

}  // namespace platform::user
