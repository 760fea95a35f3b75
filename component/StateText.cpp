/*
 * Maps session states to display texts and reads a state number from a host's VARIANT. The
 * position in the table is the state number, so moving or inserting an entry changes the text of
 * each state after it. StateFromArgument does not check the range of what it returns; GetStateText
 * does that itself and accepts any LONG.
 */
#include "component/StateText.h"

#include "platform/variant.h"

namespace {

// Indexed by state. Aborting and ChangingVirtualHost never had a text of their own.
constexpr const char* StateTextTable[] = {
    "Disconnected from server",
    "Connecting to server",
    "Initializing secure connection",
    "Sending authentication data",
    "Connected to server - idle",
    "Getting secondary data channel",
    "Connecting secondary data channel",
    "Changing current directory",
    "Checking remote file size",
    "Setting restart position",
    "Creating directory on the server",
    "Removing file or directory",
    "Renaming file on the server",
    "Setting transfer mode",
    "Downloading directory list from the server",
    "Receiving data from server",
    "Sending data to server",
    "Executing command on the server",
    "Trying to establish connection on proxy server.",
    "Disconnecting from server",
    "Setting data channel security",
    "Clearing command channel security",
    "Setting compression",
    "Calculating Remote CRC",
    "Checking if remote directory exists",
    "Checking remote file/folder attributes",
    "Setting remote file/folder attributes",
    nullptr,
    "Executing SITE command",
};

constexpr const char* kUnknownState = "Unknown state";

}  // namespace

const char* GetStateText(LONG state) {
    constexpr LONG count = sizeof(StateTextTable) / sizeof(StateTextTable[0]);
    // The range tests come first because they guard the index. State 27 is inside the table but
    // null, and 29 is one past the last index, 28; both get the fallback text.
    if (state < 0 || state >= count || !StateTextTable[state]) return kUnknownState;
    return StateTextTable[state];
}

LONG StateFromArgument(const VARIANT* argument, LONG current) {
    if (!argument) return current;
    const VARIANT* v = argument;
    // One level of reference is unwrapped here, so the type tests below see the inner value.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_I4) return v->lVal;
    // An empty argument is a missing one: converting it would read as state 0.
    if (v->vt == VT_EMPTY || v->vt == VT_ERROR) return current;
    VARIANT converted;
    VariantInit(&converted);
    // Text that is no number, such as "abc", fails to convert and counts as no argument.
    if (FAILED(VariantChangeType(&converted, v, 0, VT_I4))) return current;
    return converted.lVal;
}
