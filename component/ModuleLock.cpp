// The process lock and the module's lock count.
#include <atomic>

#include "component/Module.h"

namespace {

// Made at the first use (the library's load) and deleted when the library unloads.
struct ProcessLockHolder {
    ProcessLockHolder() { InitializeCriticalSection(&section); }
    ~ProcessLockHolder() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};

std::atomic<LONG> g_moduleLocks{0};

}  // namespace

CRITICAL_SECTION& ProcessLock() {
    static ProcessLockHolder holder;
    return holder.section;
}

void ModuleLock() {
    ++g_moduleLocks;
}
void ModuleUnlock() {
    --g_moduleLocks;
}
LONG ModuleLockCount() {
    return g_moduleLocks.load();
}
