#include "ftp/DownloadPump.h"

#include <algorithm>

#include "ftp/Ebcdic.h"

namespace {

// What one piece of the stream's bytes did.
enum class Delivery { Kept, Failed, Stopped };

// One piece as it came off the stream (after inflation): cut to the range, counted, turned into
// local bytes (ASCII lines, EBCDIC), written, reported.
Delivery Deliver(const BYTE* data, DWORD n, const DownloadSink& sink, DownloadPosition& p,
                 TransferCodecs* codecs, const ProgressCallback& progress) {
    // The inflater can take input without giving output yet. Such an empty part makes no progress
    // report.
    if (n == 0) return Delivery::Kept;
    LONGLONG kept = n;
    bool rangeComplete = false;
    if (p.rangeLength != 0) {
        // Bytes past the range are read and dropped.
        if (p.rangeRemaining <= 0) return Delivery::Kept;
        // With 500 bytes still to come and a piece of 32768, kept becomes 500, the remainder 0 and
        // the range complete. The cut comes before translation because the range is measured in
        // the server's bytes.
        kept = std::min(kept, p.rangeRemaining);
        p.rangeRemaining -= kept;
        rangeComplete = p.rangeRemaining == 0;
    }
    const BYTE* out = data;
    // The cast cannot lose bits, as kept is at most n.
    DWORD length = static_cast<DWORD>(kept);
    if (codecs && codecs->transferMode == TransferCodecs::kAscii) {
        codecs->local.Clear();
        // The joiner can hold back an unfinished line, so the output may be shorter than the input
        // or empty.
        if (!codecs->lines.Join(data, length, codecs->local)) {
            codecs->error = 8;
            return Delivery::Failed;
        }
        out = codecs->local.GetData();
        length = codecs->local.GetLength();
    } else if (codecs && codecs->transferMode == TransferCodecs::kEbcdic) {
        codecs->local.Clear();
        BYTE* space = codecs->local.AppendSpace(length);
        if (!space) {
            codecs->error = 8;
            return Delivery::Failed;
        }
        out = EbcdicToAscii(space, data, length);
    }
    // A piece that left no local bytes skips the sink but is still counted and reported below.
    if (length > 0 && !sink(out, length)) return Delivery::Failed;
    // The position counts the transfer's bytes; the local offset what reached the file.
    p.received += kept;
    p.restartOffset += length;
    const LONGLONG position = p.rangeStart + p.received;
    // With a reported size of 1000 and a position of 1200 the size is no longer believed. From
    // then on the total is 0, unless a range supplies its own.
    if (position > p.remoteSize) p.sizeUnknown = true;
    // A range's total is its end in the remote file: start 1000 and length 500 give 1500, which
    // the position also reaches, as it includes the start.
    const LONGLONG total = p.rangeLength != 0 ? p.rangeStart + p.rangeLength
                           : p.sizeUnknown    ? 0
                                              : p.remoteSize;
    // After a false result the object that owns p may be gone, so nothing of p or the codecs may
    // be touched from here on.
    if (progress && !progress(position, total)) return Delivery::Stopped;
    if ((!p.sizeUnknown && position == p.remoteSize) || rangeComplete) p.canCloseData = true;
    return Delivery::Kept;
}

PumpResult ResultOf(Delivery d, TransferCodecs* codecs) {
    // Tested first so that the codecs, which may be gone after a stop, are not read.
    if (d == Delivery::Stopped) return PumpResult::Stopped;
    // A failed Delivery does not say which step failed. A codec error code marks the translation,
    // and without one it was the sink.
    return codecs && codecs->error != 0 ? PumpResult::CodecFailed : PumpResult::WriteFailed;
}

}  // namespace

bool WriteWholly(HANDLE file, const BYTE* data, DWORD length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, length, &written, nullptr) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

PumpResult FinishDownload(const DownloadSink& sink, DownloadPosition& p, TransferCodecs* codecs) {
    // Only the ASCII joiner holds bytes back, so the other modes have nothing to flush.
    if (!codecs || codecs->transferMode != TransferCodecs::kAscii) return PumpResult::End;
    codecs->local.Clear();
    if (!codecs->lines.Finish(codecs->local)) {
        codecs->error = 8;
        return PumpResult::CodecFailed;
    }
    const DWORD length = codecs->local.GetLength();
    if (length > 0 && !sink(codecs->local.GetData(), length)) return PumpResult::WriteFailed;
    // Only the local offset moves. These bytes were added to received when they came off the
    // stream.
    p.restartOffset += length;
    codecs->local.Clear();
    return PumpResult::End;
}

PumpResult PumpDownload(CzevWinSocket& socket, const DownloadSink& sink, DownloadPosition& p,
                        TransferRateClock& clock, const ProgressCallback& progress,
                        TransferCodecs* codecs) {
    BYTE piece[DownloadPosition::kPieceSize];
    for (;;) {
        const int count = socket.Receive(reinterpret_cast<char*>(piece), sizeof(piece), 0);
        if (count == 0) return FinishDownload(sink, p, codecs);
        // The error has to be read straight after Receive, before another call can replace it.
        if (count < 0)
            return WSAGetLastError() == WSAEWOULDBLOCK ? PumpResult::WouldBlock
                                                       : PumpResult::SocketError;
        // Counts bytes as they came over the network, before inflation and the range cut, so the
        // rate is that of the connection.
        clock.Count(count, GetTickCount64());
        if (!codecs || !codecs->modeZ) {
            const Delivery d = Deliver(piece, static_cast<DWORD>(count), sink, p, codecs, progress);
            if (d != Delivery::Kept) return ResultOf(d, codecs);
            continue;
        }
        // A small piece may inflate to a lot: the inflater hands it out in bounded parts.
        const BYTE* in = piece;
        DWORD inLength = static_cast<DWORD>(count);
        do {
            codecs->inflated.Clear();
            // The first round passes the piece in. Later rounds pass no input and only draw out
            // what the inflater still holds, so the same bytes are not inflated twice.
            codecs->error = codecs->inflater.Decompress(in, inLength, codecs->inflated);
            if (codecs->error != 0) return PumpResult::CodecFailed;
            in = nullptr;
            inLength = 0;
            const Delivery d = Deliver(codecs->inflated.GetData(), codecs->inflated.GetLength(),
                                       sink, p, codecs, progress);
            // Returning here can leave output in the inflater, so the stream cannot be resumed
            // after a failure or stop.
            if (d != Delivery::Kept) return ResultOf(d, codecs);
        } while (codecs->inflater.HasMore());
    }
}

PumpResult FinishDownload(HANDLE file, DownloadPosition& p, TransferCodecs* codecs) {
    return FinishDownload([file](const BYTE* d, DWORD n) { return WriteWholly(file, d, n); }, p,
                          codecs);
}

PumpResult PumpDownload(CzevWinSocket& socket, HANDLE file, DownloadPosition& p,
                        TransferRateClock& clock, const ProgressCallback& progress,
                        TransferCodecs* codecs) {
    return PumpDownload(
        socket, [file](const BYTE* d, DWORD n) { return WriteWholly(file, d, n); }, p, clock,
        progress, codecs);
}
