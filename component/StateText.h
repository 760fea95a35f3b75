// The session states and the text each one reads as through the StateText property.
#pragma once

#include "platform/wintypes.h"

// Values of StatesEnum; the session is idle only in Connected.
enum StatesEnum : LONG {
    Disconnected = 0,
    Connecting = 1,
    Encrypting = 2,
    LogonInProgress = 3,
    Connected = 4,
    GettingDataChannel = 5,
    ConnectingDataChannel = 6,
    ChangingDirectory = 7,
    CheckRemoteSize = 8,
    SettingRestPosition = 9,
    MakingDirectory = 10,
    RemovingFile = 11,
    RenamingFile = 12,
    SettingTransferMode = 13,
    ListingDirectory = 14,
    Receiving = 15,
    Sending = 16,
    Executing = 17,
    ProxyConnecting = 18,
    Disconnecting = 19,
    SettingDataChannel = 20,
    ClearingCommandChannel = 21,
    SettingCompression = 22,
    CalculatingRemoteCRC = 23,
    CheckRemoteDir = 24,
    GettingAttributes = 25,
    SettingAttributes = 26,
    Aborting = 27,
    ExecutingSite = 28,
    ChangingVirtualHost = 29,
};

// The StateText of a state; "Unknown state" for every value without a text of its own.
const char* GetStateText(LONG state);

// Below Connected, and ProxyConnecting, count as not yet connected (methods refuse with 30002).
constexpr bool IsNotYetConnected(LONG state) {
    return state < Connected || state == ProxyConnecting;
}
