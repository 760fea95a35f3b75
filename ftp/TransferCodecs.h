// The translations of one transfer between the data connection and the local bytes: MODE Z
// compression, ASCII line ends (downloads only) and EBCDIC. The main object owns one set for
// its connection; the pumps use it for every piece.
#pragma once

#include "component/ByteBuffer.h"
#include "ftp/AsciiLines.h"
#include "ftp/ModeZ.h"
#include "platform/wintypes.h"

struct TransferCodecs {
    // The TransferMode values the pumps act on; any other counts as binary.
    static constexpr LONG kAscii = 1;
    static constexpr LONG kEbcdic = 2;

    LONG transferMode = 0;
    bool modeZ = false;
    ModeZInflater inflater;
    ModeZDeflater deflater;
    AsciiLineJoiner lines;
    // Working areas reused from piece to piece.
    CByteBuffer inflated{0};
    CByteBuffer local{0};
    CByteBuffer source{0};
    // The code the last failure ends the transfer with (0 when none).
    LONG error = 0;

    // Prepares a transfer: the streams restart when MODE Z is on (the deflate level 0 still
    // sends the data, in stored blocks) and the held ASCII bytes are dropped. 0, or the code.
    LONG Begin(LONG mode, bool compressed, int level);
    // Ends both streams (a new connection or the object's end).
    void End();
};
