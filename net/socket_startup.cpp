#include "net/socket_startup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "component/Module.h"
#include "net/socket_instances.h"
#include "net/win_socket.h"

namespace {

// Set by the first socket and never cleared: Winsock starts once per process even when every
// socket was destroyed in between.
bool gStarted = false;

// Never destroyed: the library's unload waits on it after static objects are gone.
struct ResolverThreads {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
ResolverThreads& Resolvers() {
    static ResolverThreads* const threads = new ResolverThreads;
    return *threads;
}

}  // namespace

void SocketStartupEnter() {
    ProcessLockGuard lock;
    if (AddLiveSocket() != 1 || gStarted) return;
    gStarted = true;
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 0), &data);
}

void SocketStartupLeave() {
    ProcessLockGuard lock;
    RemoveLiveSocket();
}

bool CzevWinSocket::LibrariesStarted() {
    ProcessLockGuard lock;
    return gStarted;
}

void CzevWinSocket::ReleaseLibraries() {
    // A resolver thread still running would run code of an unloaded library.
    WaitForResolverThreads(5000);
    WSACleanup();
}

void ResolverThreadStarted() {
    ResolverThreads& r = Resolvers();
    std::lock_guard lock(r.mutex);
    ++r.running;
}

void ResolverThreadEnded() {
    ResolverThreads& r = Resolvers();
    std::lock_guard lock(r.mutex);
    if (--r.running == 0) r.idle.notify_all();
}

bool WaitForResolverThreads(DWORD milliseconds) {
    ResolverThreads& r = Resolvers();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [&] { return r.running == 0; });
}

// The module's unload hook.
void ReleaseLibraries() {
    if (CzevWinSocket::LibrariesStarted()) CzevWinSocket::ReleaseLibraries();
}
