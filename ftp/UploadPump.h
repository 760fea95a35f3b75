// The binary upload pump: the local file is read in pieces (at most the piece limit: the
// effective BufferSize, or 16384 on a protected data channel) and handed to the data socket;
// what the socket does not take stays pending for its next write notification.
#pragma once

#include <functional>

#include "component/ByteBuffer.h"
#include "ftp/DownloadPump.h"
#include "ftp/TransferClock.h"
#include "ftp/TransferCodecs.h"
#include "net/win_socket.h"
#include "platform/windows.h"

enum class UploadResult {
    WouldBlock,  // the socket takes no more now; the next write notification goes on
    // Every byte of the source was handed to the socket. A throttled socket may still hold
    // some in its own queue: the caller shuts the connection down only once that is empty.
    Finished,
    ReadFailed,   // the local file gave no bytes where bytes were expected
    SocketError,  // the send failed: the Winsock code is in WSAGetLastError
    Stopped,      // the progress callback said stop
    CodecFailed,  // the data could not be compressed: the code (8 or 30011) is in the codecs
};

class UploadPump {
  public:
    // The file is read from restartOffset on; the size of the source is remoteSize.
    UploadPump(LONGLONG restartOffset, LONGLONG remoteSize, LONGLONG rangeStart = 0)
        : m_restartOffset(restartOffset), m_remoteSize(remoteSize), m_rangeStart(rangeStart) {}
    ~UploadPump() { CloseSource(); }
    UploadPump(const UploadPump&) = delete;
    UploadPump& operator=(const UploadPump&) = delete;

    // Opens the source for reading (an existing file only, named as the host wrote it) at the
    // running position.
    bool OpenSource(LPCWSTR path);
    void CloseSource();
    // The source is the host instead of a file: take fills the (emptied) buffer with the next
    // bytes and returns false to stop at once; an empty buffer is the end of the data. Bytes
    // beyond one piece stay for the next pieces. Progress then has no total.
    using HostSource = std::function<bool(CByteBuffer& piece)>;
    void UseHostSource(HostSource take) { m_take = std::move(take); }
    // Pieces are translated (EBCDIC) and compressed (MODE Z, ending with the final block once
    // the source is used up) with these; the progress still counts the source's bytes.
    void UseCodecs(TransferCodecs* codecs) { m_codecs = codecs; }

    // Hands pieces to the socket until it takes no more or the source is used up. Progress
    // reports the position reached (rangeStart + local position) against the source's end.
    UploadResult Pump(CzevWinSocket& socket, DWORD pieceLimit, TransferRateClock& clock,
                      const ProgressCallback& progress);

    LONGLONG Position() const { return m_restartOffset; }
    LONGLONG BytesSent() const { return m_sent; }
    DWORD Pending() const { return m_pending.GetLength(); }

  private:
    // Reads the next piece of the source into the pending bytes (through the codecs), or the
    // final compressed block at the end. WouldBlock when a piece was taken.
    UploadResult TakePiece();

    // The end of the source: a file's last byte, or the host's empty piece.
    bool SourceEnded() const;
    // The bytes of the next piece into `into` (at most the piece limit); false when stopped.
    bool ReadPiece(CByteBuffer& into, DWORD* read);

    TransferCodecs* m_codecs = nullptr;
    HostSource m_take;
    CByteBuffer m_hostBytes{0};
    bool m_hostEnded = false;
    DWORD m_pieceLimit = 0;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    CByteBuffer m_pending;
    DWORD m_pieceLength = 0;
    LONGLONG m_restartOffset;
    LONGLONG m_remoteSize;
    LONGLONG m_rangeStart;
    LONGLONG m_sent = 0;
};
