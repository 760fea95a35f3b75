// How the message queues hand socket events to the notification rules.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace platform::winsock {

// A socket registered in a thread's epoll set became ready; called on that thread with no
// queue lock held. Turns the readiness into notifications under the re-enabling rules.
void OnReadiness(std::uint64_t key, std::uint32_t events);
// Registrations that target a destroyed window end with it.
void OnWindowDestroyed(HWND hwnd);

}  // namespace platform::winsock
