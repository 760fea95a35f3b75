// Waitable kernel objects for the layer's own waits (the message loop waits on them beside its
// queue). Each waitable handle has a descriptor that polls readable while the object is
// signalled.
#pragma once

#include "platform/wintypes.h"

namespace platform_wait {

// -1 when h is not a waitable handle.
int WaitableDescriptor(HANDLE h);
// After the descriptor polled readable: takes the signal (an auto-reset event resets here).
// false when another waiter took it first; then wait again.
bool AcquireSignal(HANDLE h);

}  // namespace platform_wait
