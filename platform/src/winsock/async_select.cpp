// Socket notifications through window messages.
#include "platform/src/winsock/readiness.h"

namespace platform::winsock {

void OnReadiness(std::uint64_t, std::uint32_t) {}
void OnWindowDestroyed(HWND) {}

}  // namespace platform::winsock
