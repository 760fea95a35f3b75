#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel.h"

namespace {
thread_local DWORD t_lastError = 0;
thread_local unsigned t_randState = 1;

// The thread id is asked for on every message dispatched, so it is kept per thread; a forked
// child's only thread has an id of its own, so the copy it inherits is dropped.
thread_local DWORD t_threadId = 0;
[[maybe_unused]] const int forkResetRegistered =
    pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
}  // namespace

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

DWORD GetCurrentThreadId() {
    if (!t_threadId) t_threadId = DWORD(syscall(SYS_gettid));
    return t_threadId;
}
DWORD GetCurrentProcessId() {
    return DWORD(getpid());
}

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        // pause returns after a signal handler has run, hence the loop.
        for (;;) pause();
    }
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes instead of
    // starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owning thread may enter again, as on Windows; each entry needs its own leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_lock(&cs->mutex);
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_unlock(&cs->mutex);
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_destroy(&cs->mutex);
}

void SecureZeroMemory(void* p, SIZE_T n) {
    // explicit_bzero is used because the compiler may drop a plain memset on memory that is not
    // read again.
    if (p && n) explicit_bzero(p, n);
}

namespace win {

// The Windows C runtime's linear congruential generator.
int rand() {
    // The unsigned arithmetic wraps by design. From state 1 the next state is 2745024, and bits 16
    // to 30 give 41.
    t_randState = t_randState * 214013u + 2531011u;
    return int((t_randState >> 16) & 0x7FFF);
}

void srand(unsigned seed) {
    t_randState = seed;
}

}  // namespace win
