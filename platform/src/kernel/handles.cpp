/*
 * Maps handles to shared objects in one process-wide table behind a mutex. Creating functions
 * register an object, later calls look it up, and closing drops the table's reference; the object
 * itself lives on while a caller still holds the pointer from a lookup.
 */
#include "kernel/handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/kernel.h"
#include "platform/waitable.h"

namespace platform_detail {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

Table& Handles() {
    static Table* t = new Table;  // outlives every static destructor that may close handles
    return *t;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    // The address stays unique while the object is registered, because the table keeps it alive.
    HANDLE h = object.get();
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.lock);
    t.objects[h] = std::move(object);
    return h;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.objects.find(h);
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool UnregisterHandle(HANDLE h) {
    // Destroying under the lock would deadlock if a destructor came back to this table, as
    // std::mutex is not recursive.
    std::shared_ptr<KernelObject> dying;
    Table& t = Handles();
    {
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.objects.find(h);
        if (it == t.objects.end()) return false;
        dying = std::move(it->second);
        t.objects.erase(it);
    }
    return true;  // dying goes here, outside the lock
}

}  // namespace platform_detail

using namespace platform_detail;

BOOL CloseHandle(HANDLE hObject) {
    if (!UnregisterHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int platform_wait::WaitableDescriptor(HANDLE h) {
    auto o = LookupHandle(h);
    return o ? o->WaitFd() : -1;
}

bool platform_wait::AcquireSignal(HANDLE h) {
    // Can be false after a successful poll, when another waiter was quicker.
    auto o = LookupHandle(h);
    return o && o->Acquire();
}
