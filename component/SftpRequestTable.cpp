#include "component/SftpRequestTable.h"

#include <algorithm>

void SftpRequestTable::Reset(DWORD first) {
    requests_.clear();
    outstanding_ = live_ = 0;
    next_ = first;
}

bool SftpRequestTable::InUse(DWORD id) const {
    if (outstanding_ == 0) return false;
    // The ids outstanding lie between the oldest and the newest; an id beyond that span is
    // free without looking (only after 2^32 requests can the next one come round into it).
    const DWORD oldest = requests_.front().request.id;
    if (DWORD(id - oldest) > DWORD(requests_.back().request.id - oldest)) return false;
    return std::any_of(requests_.begin(), requests_.end(),
                       [id](const Entry& e) { return !e.answered && e.request.id == id; });
}

DWORD SftpRequestTable::Add(SftpRequestKind kind, ULONGLONG offset, DWORD length) {
    // After 2^32 requests an id comes round again: the one still waiting under it keeps it.
    while (InUse(next_)) ++next_;
    const DWORD id = next_++;
    requests_.push_back({{id, kind, offset, length, false}, false});
    ++outstanding_;
    ++live_;
    return id;
}

std::optional<SftpOutstandingRequest> SftpRequestTable::Take(DWORD id) {
    if (outstanding_ == 0) return std::nullopt;
    // Ids follow one another, so a request is found at its distance from the oldest; only ids
    // skipped round the wrap make a search necessary.
    auto it = requests_.end();
    const DWORD at = id - requests_.front().request.id;
    if (at < requests_.size() && requests_[at].request.id == id)
        it = requests_.begin() + at;
    else
        it = std::find_if(requests_.begin(), requests_.end(),
                          [id](const Entry& e) { return e.request.id == id; });
    if (it == requests_.end() || it->answered) return std::nullopt;
    const SftpOutstandingRequest found = it->request;
    it->answered = true;
    --outstanding_;
    if (!found.drained) --live_;
    while (!requests_.empty() && requests_.front().answered) requests_.pop_front();
    return found;
}

void SftpRequestTable::DrainAll() {
    for (Entry& e : requests_) e.request.drained = true;
    live_ = 0;
}
