// The message pump of the blocking wait, over the thread's queue.
#pragma once

#include "net/socket_messages.h"
#include "platform/windows.h"

// Waits for input (WaitMessage when controlWindow belongs to this thread, else at most 100 ms)
// and dispatches, in this order, every queued socket notification and replay of the thread,
// every due timer, then every other message. A WM_QUIT stops it: it returns false with the
// quit code, and the caller posts the quit again once its wait has ended, for the host's loop.
bool PumpThreadMessages(HWND controlWindow, int* quitCode);

// Removes, without handling them, the queued notifications, replays and timers of one window.
void FlushSocketMessages(HWND window);
