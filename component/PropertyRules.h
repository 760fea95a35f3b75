// The value rules of the properties that check or derive what they store.
#pragma once

#include <string_view>

#include "platform/wintypes.h"

// Texts that go into FTP commands must not carry a line break or NUL: one would end the
// command early and start another one of the sender's choosing.
bool BreaksCommandLine(std::u16string_view text);

// BufferSize: 0 (the default pieces of 262144 bytes) or 1024 to 1280000 bytes. Gives the
// effective piece size, or 0 when the value is out of range.
LONG EffectiveBufferSize(LONG bufferSize);

// The port a successful Protocol put sets: 22 for SFTP, 990 for implicit FTPS, else 21.
LONG DefaultPortForProtocol(LONG protocol);

// Compression levels are 0 to 9, read as an unsigned 16-bit value (so negatives are out).
constexpr bool IsCompressionLevel(SHORT level) {
    return static_cast<USHORT>(level) <= 9;
}

// The MODE Z negotiation step after a level change (0 not begun, 1 MODE Z sent and the level
// still to send): a level change mid-session resends the level; switching compression on
// again after 0 restarts the negotiation with MODE Z.
int ModeZStepAfterLevelChange(int modeZStep, SHORT oldLevel, SHORT newLevel);

// MaxTransferRate as the bytes a throttled socket may move per 100 ms tick; 0 (also for a
// rate of 0 or below, or one below 10 bytes per second) leaves the socket unthrottled.
constexpr LONG ThrottleTickAllowance(LONG maxTransferRate) {
    return maxTransferRate > 0 ? maxTransferRate / 10 : 0;
}

// Average bytes per second of a running transfer: bytes * 1000 / elapsed milliseconds (an
// elapsed 0 counts as 1), saturating at the largest 32-bit value.
LONG TransferRateOf(ULONGLONG bytes, ULONGLONG elapsedMs);

// The version text; " (FIPS)" follows while external FIPS libraries are bound.
inline constexpr const char* kVersionText = "3.5.5.757";
inline constexpr const char* kVersionFipsSuffix = " (FIPS)";
