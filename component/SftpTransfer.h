// The running SFTP download or upload: its local file, where it stands on both sides, and the
// READs or WRITEs it has in flight. One per main object; a new transfer starts it afresh.
#pragma once

#include <limits>
#include <map>
#include <string>

#include "component/ByteBuffer.h"
#include "ftp/AsciiLines.h"
#include "platform/bstr.h"
#include "platform/windows.h"

namespace sftp {
constexpr LONG kErrorAborted = 40551;
// The text of a transfer reply of the wrong kind, whichever request it answered.
constexpr char kBadTransferReply[] = "Server returned invalid response to FXP_ATTRS.";
}  // namespace sftp

struct SftpTransfer {
    static constexpr ULONGLONG kNoEnd = std::numeric_limits<ULONGLONG>::max();

    SftpTransfer() = default;
    SftpTransfer(const SftpTransfer&) = delete;
    SftpTransfer& operator=(const SftpTransfer&) = delete;
    ~SftpTransfer() { CloseLocal(); }

    // A new transfer: everything forgotten, the local file closed.
    void Reset(bool isDownload);
    void CloseLocal();
    // A download that did not complete: its file is cut where its first gap begins.
    void CutToWholePrefix();

    bool running = false;
    bool download = false;
    HANDLE localFile = INVALID_HANDLE_VALUE;
    // Upload: the bytes of the source. Download: the local file's length reached.
    ULONGLONG total = 0;
    // Upload: the next source byte. Download: where the download began in the local file.
    ULONGLONG localPosition = 0;
    // The offset of the next READ or WRITE, counted from RangeStart.
    ULONGLONG nextOffset = 0;
    // What the check of the target said (0: unknown or missing).
    ULONGLONG remoteSize = 0;
    // The upload's second check is of the file inside a folder target (its size is the
    // offset to resume or append at).
    bool checkingFileInFolder = false;
    // READs or WRITEs sent and not yet answered, and the most there were at once.
    DWORD inFlight = 0;
    DWORD mostInFlight = 0;
    // Download: the lowest offset the server answered with end of file.
    ULONGLONG eofAt = kNoEnd;
    // Download: the bytes are complete up to here (counted from RangeStart); the pieces
    // already in beyond it, by their start (binary files: their end; text or the host: their
    // bytes, handed on in order once the gap before them is filled).
    ULONGLONG complete = 0;
    std::map<ULONGLONG, ULONGLONG> aheadEnds;
    std::map<ULONGLONG, std::string> aheadBytes;
    // Download: the bytes in aheadBytes, and the most there were at once.
    ULONGLONG heldAhead = 0;
    ULONGLONG mostHeldAhead = 0;
    // Download: the end of the furthest data the server sent.
    ULONGLONG receivedEnd = 0;
    // Download: every piece goes on in order (AscII lines, or the host's FileTransferData)
    // rather than to its own place in the file. Then no READ asks for bytes further than this
    // past the first byte still missing, so a reply withheld by the server stops the pipeline
    // instead of making us keep everything after it.
    bool inOrder = false;
    static constexpr ULONGLONG kInOrderReach = 4 * 1024 * 1024;
    // Upload: the source has no more bytes (the host's empty array).
    bool sourceEnded = false;
    // The first failure; the transfer ends with it once its replies are in.
    LONG failure = 0;
    CComBSTR failureText;
    // Reused for every piece: the bytes read from the source, and the bytes sent or written.
    CByteBuffer source{0};
    CByteBuffer converted{0};
    AsciiLfEncoder lfLines;
};
