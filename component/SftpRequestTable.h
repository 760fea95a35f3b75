// The SFTP requests a session has sent and not yet seen answered. Every request gets an id of
// its own; a reply is matched to its request by that id, and the replies still due when an
// operation ends are drained rather than handed to the next one.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/wintypes.h"

enum class SftpRequestKind : std::uint8_t {
    RealPath,
    Stat,
    // The STAT of a transfer's target (or of its folder) before the OPEN.
    CheckTarget,
    LStat,
    Open,
    OpenDir,
    ReadDir,
    Read,
    Write,
    Close,
    MakeDir,
    RemoveDir,
    Rename,
    Remove,
    SetStat,
};

struct SftpOutstandingRequest {
    DWORD id = 0;
    SftpRequestKind kind = SftpRequestKind::RealPath;
    // What a READ or WRITE covers, so that its reply lands at its own place.
    ULONGLONG offset = 0;
    DWORD length = 0;
    // Sent by an operation that has ended: its reply is dropped when it comes.
    bool drained = false;
};

class SftpRequestTable {
  public:
    // A new session: nothing outstanding, ids counting on from first.
    void Reset(DWORD first);
    // Records a request about to go out; its id.
    DWORD Add(SftpRequestKind kind, ULONGLONG offset = 0, DWORD length = 0);
    // Removes and returns the request a reply answers; none for an id nobody sent.
    std::optional<SftpOutstandingRequest> Take(DWORD id);
    // The operation ended: whatever it still has outstanding is dropped on arrival.
    void DrainAll();
    // Requests whose replies the running operation still waits for.
    std::size_t Live() const { return live_; }
    std::size_t Outstanding() const { return outstanding_; }
    DWORD NextId() const { return next_; }

  private:
    struct Entry {
        SftpOutstandingRequest request;
        bool answered = false;
    };
    bool InUse(DWORD id) const;

    // In the order sent, so that ids rise from front to back (round the wrap). Replies mostly
    // come in that order: the front is taken at once; one taken out of order stays as a gap
    // until everything before it is answered.
    std::deque<Entry> requests_;
    std::size_t outstanding_ = 0;
    std::size_t live_ = 0;
    DWORD next_ = 0;
};
