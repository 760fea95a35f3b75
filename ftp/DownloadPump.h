// The binary download pump: what the data socket has is read in pieces of up to 32768 bytes,
// cut to the byte range of a positioned download, written to the local file, counted for the
// rate and reported as progress.
#pragma once

#include <functional>

#include "ftp/TransferClock.h"
#include "ftp/TransferCodecs.h"
#include "net/win_socket.h"
#include "platform/windows.h"

struct DownloadPosition {
    static constexpr int kPieceSize = 32768;

    // The byte range (all 0 for the whole file): remote start, length, bytes still to come.
    LONGLONG rangeStart = 0;
    LONGLONG rangeLength = 0;
    LONGLONG rangeRemaining = 0;
    // Bytes of this download (it starts at the local size when resuming), and the local file
    // position.
    LONGLONG received = 0;
    LONGLONG restartOffset = 0;
    // The size SIZE reported; unknown when SIZE failed or more bytes came than it said.
    LONGLONG remoteSize = 0;
    bool sizeUnknown = false;
    // Every expected byte is in: the final reply may close the data channel at once.
    bool canCloseData = false;
};

enum class PumpResult {
    WouldBlock,   // everything there was has been read; the next notification brings more
    End,          // the server closed the data connection
    SocketError,  // the read failed: the Winsock code is in WSAGetLastError
    WriteFailed,  // the local file took not every byte
    Stopped,      // the progress callback said stop (the object is gone or disconnected)
    CodecFailed,  // the data could not be inflated or translated: the code is in the codecs
};

// The callback gets the position and the total (0 when unknown) after each piece and returns
// false to stop at once.
using ProgressCallback = std::function<bool(LONGLONG position, LONGLONG total)>;

// Where the local bytes go: false when they could not all be taken (a failed write).
using DownloadSink = std::function<bool(const BYTE* data, DWORD length)>;

// Reads until the socket has nothing more (a TLS layer may hold bytes the network no longer
// signals, so the reading does not stop at an empty piece). With codecs the pieces are
// inflated (MODE Z), cut to the range and then turned into local bytes (ASCII lines, EBCDIC);
// the position counts the bytes before that last step, the local offset the bytes written.
// At the end of the data the held last ASCII line is written too (FinishDownload).
PumpResult PumpDownload(CzevWinSocket& socket, HANDLE file, DownloadPosition& position,
                        TransferRateClock& clock, const ProgressCallback& progress,
                        TransferCodecs* codecs = nullptr);
// The data connection has ended (or is closed early since every byte is in): writes what the
// ASCII joiner still holds, so a last line without a line feed is kept. End on success.
PumpResult FinishDownload(HANDLE file, DownloadPosition& position, TransferCodecs* codecs);
// The same, with the local bytes handed to sink instead of a file (empty pieces are not).
PumpResult PumpDownload(CzevWinSocket& socket, const DownloadSink& sink, DownloadPosition& position,
                        TransferRateClock& clock, const ProgressCallback& progress,
                        TransferCodecs* codecs);
PumpResult FinishDownload(const DownloadSink& sink, DownloadPosition& position,
                          TransferCodecs* codecs);

// Writes every byte at the file's position (WriteFile may take fewer at a time); false when
// the file takes no more.
bool WriteWholly(HANDLE file, const BYTE* data, DWORD length);
