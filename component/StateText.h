// The session states and the text each one reads as through the StateText property.
#pragma once

#include "platform/wintypes.h"

// The StateText of a state; "Unknown state" for every value without a text of its own.
const char* GetStateText(LONG state);

// Below Connected, and ProxyConnecting, count as not yet connected (methods refuse with 30002).
// (state values of StatesEnum: 4 Connected, 18 ProxyConnecting)
constexpr bool IsNotYetConnected(LONG state) {
    return state < 4 || state == 18;
}
