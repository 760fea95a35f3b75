// What the server may still send on the SFTP channel, and when it is given more. The window
// starts large and is topped up to that size again before it falls below what the READs in
// flight may bring back at once, so a download never waits for an adjustment, however long
// the session.
#pragma once

#include <algorithm>

#include "platform/windows.h"

class SshReceiveWindow {
  public:
    // The window offered with the channel.
    static constexpr DWORD kInitial = 0x7FFFFFEC;

    DWORD Available() const { return available_; }
    ULONGLONG Received() const { return received_; }
    // The smallest window the server was left with since the channel opened.
    DWORD Lowest() const { return lowest_; }
    ULONGLONG Adjustments() const { return adjustments_; }

    // The server sent length bytes; false when that is more than it was allowed.
    bool Take(DWORD length) {
        if (length > available_) return false;
        available_ -= length;
        received_ += length;
        lowest_ = std::min(lowest_, available_);
        return true;
    }

    // The amount of the SSH_MSG_CHANNEL_WINDOW_ADJUST to send now, 0 for none: once the
    // window is below floor (what the READs in flight need) it goes back to its initial size.
    DWORD TopUp(DWORD floor) {
        DWORD amount = 0;
        if (available_ < floor) {
            amount = kInitial - available_;
            available_ = kInitial;
            ++adjustments_;
        }
        return amount;
    }

  private:
    DWORD available_ = kInitial;
    ULONGLONG received_ = 0;
    DWORD lowest_ = kInitial;
    ULONGLONG adjustments_ = 0;
};
