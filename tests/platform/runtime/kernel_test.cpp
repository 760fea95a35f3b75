/*
 * Exercises the Win32 threading primitives, the recursive critical section, the interlocked
 * operations, the random sequence and the tick counters. The first test steers a worker thread
 * with a manual-reset event, then shares an auto-reset event among several waiters, so its steps
 * depend on the signal state left by the ones before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/waitable.h"

namespace {
DWORD Worker(LPVOID p) {
    // The argument points at a handle on the test's stack, so the test has to outlast this wait.
    auto* gate = static_cast<HANDLE*>(p);
    WaitForSingleObject(*gate, INFINITE);  // released by the test
    return 42;
}
}  // namespace

TEST(Kernel, ThreadsEventsAndWaits) {
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(gate, nullptr);
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, Worker, &gate, 0, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    DWORD code = 0;
    // The gate is still closed, so the worker cannot have finished and these two checks do not
    // depend on timing.
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(gate));
    EXPECT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_FALSE(CloseHandle(t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_FAILED);

    // An auto-reset event releases exactly one waiter per SetEvent.
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {gate, autoEvent};
    // The gate is still set from before and autoEvent was created signalled, so both are ready.
    // The wait consumes autoEvent but leaves the manual-reset gate set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(gate));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(autoEvent);
    // Index 1 is autoEvent, as the gate was reset. This wait consumes the signal, so the waiters
    // below start with nothing pending.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(autoEvent, 60000) == WAIT_OBJECT_0) ++woken;
        });
    // A SetEvent coalesces with the last one while no waiter has taken it, so keep
    // signalling until all four are through (the waiters give up after a minute anyway).
    const ULONGLONG giveUp = GetTickCount64() + 60000;
    while (woken < 4 && GetTickCount64() < giveUp) {
        SetEvent(autoEvent);
        Sleep(1);
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken, 4);
    EXPECT_GE(platform_wait::WaitableDescriptor(gate), 0);
    EXPECT_EQ(platform_wait::WaitableDescriptor(reinterpret_cast<HANDLE>(0x1234)), -1);
    CloseHandle(gate);
    CloseHandle(autoEvent);
}

TEST(Kernel, CriticalSectionsAreRecursive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<bool> other{false};
    // The attempt has to come from another thread: the owner itself would get in again by
    // recursion.
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    // Two enters need two leaves before another thread can get the section.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);

    LONG n = 0;
    EXPECT_EQ(InterlockedIncrement(&n), 1);
    EXPECT_EQ(InterlockedDecrement(&n), 0);
    // Returns the value before the exchange, whereas increment and decrement return the new one.
    EXPECT_EQ(InterlockedCompareExchange(&n, 5, 0), 0);
    EXPECT_EQ(n, 5);
}

TEST(Kernel, RandHasTheWindowsRangeAndSequence) {
    win::srand(1);
    // The first values of the Windows C runtime for seed 1.
    EXPECT_EQ(win::rand(), 41);
    EXPECT_EQ(win::rand(), 18467);
    EXPECT_EQ(win::rand(), 6334);
    for (int i = 0; i < 10000; ++i) {
        int r = win::rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, win::kRandMax);
    }
    DWORD a = GetTickCount();
    ULONGLONG b = GetTickCount64();
    // Unsigned subtraction in 32 bits survives a wrap between the two reads: 0x10 - 0xFFFFFFF0 is
    // 0x20, or 32 ms.
    EXPECT_EQ(DWORD(b) - a < 1000u, true);
}
