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

// The states of a logon under way, whose replies the logon handles: Connecting, Encrypting,
// LogonInProgress, ProxyConnecting, SettingDataChannel and ChangingVirtualHost.
constexpr bool IsLogonState(LONG state) {
    return (state >= 1 && state <= 3) || state == 18 || state == 20 || state == 29;
}

// The state a StateText argument names: a VT_I4 as is, any other value that converts to VT_I4
// (a number as text, by reference, ...), else (also when missing or empty) the current state.
LONG StateFromArgument(const struct VARIANT* argument, LONG current);

// The entry check of a network method: 30002 while not yet connected, 30003 in any other state
// but Connected, 0 when the session is idle.
constexpr LONG IdleCheckError(LONG state) {
    return IsNotYetConnected(state) ? 30002 : (state != 4 ? 30003 : 0);
}
