// The kernel handle table: a HANDLE is the address of a KernelObject registered here, so a
// handle that was never opened or is closed is recognised and refused.
#pragma once

#include <memory>

#include "platform/wintypes.h"

namespace platform_detail {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Descriptor readable while signalled; -1 for objects one cannot wait on.
    virtual int WaitFd() const { return -1; }
    virtual bool Acquire() { return true; }
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// nullptr (and ERROR_INVALID_HANDLE) when h is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
bool UnregisterHandle(HANDLE h);

}  // namespace platform_detail
