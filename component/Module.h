// The in-process server's module: the process lock, the count of live objects and locks that
// DllCanUnloadNow reads, and the table of creatable classes.
#pragma once

#include "platform/windows.h"

// The one process-wide lock: it guards the one-time start-up of Winsock and the TLS library,
// the socket instance count, the constructor's host-name look-up and the active-mode data
// port cursor. Nothing else is locked.
CRITICAL_SECTION& ProcessLock();

// Held for the short sections the process lock guards.
class ProcessLockGuard {
  public:
    ProcessLockGuard() { EnterCriticalSection(&ProcessLock()); }
    ~ProcessLockGuard() { LeaveCriticalSection(&ProcessLock()); }
    ProcessLockGuard(const ProcessLockGuard&) = delete;
    ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;
};

// Live objects and LockServer(TRUE) calls; the library may unload when this is zero.
void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// One module lock for as long as an object lives.
class ModuleLockHolder {
  public:
    ModuleLockHolder() { ModuleLock(); }
    ~ModuleLockHolder() { ModuleUnlock(); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};

// Makes a new object of one class and answers riid (outer: the aggregating object or null).
using ClassCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
    const CLSID* clsid;
    const char* coclass;  // the name of its registry script
    ClassCreator create;  // null while the class is not built in
};

// The creatable classes, in registration order.
const ClassEntry* ClassTable(UINT* count);

// The listing classes define these with themselves (listing/). Until they are built in,
// their classes answer CLASS_E_CLASSNOTAVAILABLE.
HRESULT CreateDirItemsInstance(IUnknown* outer, REFIID riid, void** ppv) __attribute__((weak));
HRESULT CreateDirItemInstance(IUnknown* outer, REFIID riid, void** ppv) __attribute__((weak));

// Releases what the sockets started once per process (Winsock, libraries loaded at run time);
// defined by the socket core, called when the library unloads.
void ReleaseLibraries() __attribute__((weak));
