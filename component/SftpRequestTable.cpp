#include "component/SftpRequestTable.h"

#include <algorithm>

void SftpRequestTable::Reset(DWORD first) {
    requests_.clear();
    next_ = first;
}

DWORD SftpRequestTable::Add(SftpRequestKind kind, ULONGLONG offset, DWORD length) {
    // After 2^32 requests an id comes round again: the one still waiting under it keeps it.
    while (std::any_of(requests_.begin(), requests_.end(),
                       [this](const SftpOutstandingRequest& r) { return r.id == next_; }))
        ++next_;
    const DWORD id = next_++;
    requests_.push_back({id, kind, offset, length, false});
    return id;
}

std::optional<SftpOutstandingRequest> SftpRequestTable::Take(DWORD id) {
    // Replies mostly come in the order sent: the oldest request is looked at first.
    const auto it = std::find_if(requests_.begin(), requests_.end(),
                                 [id](const SftpOutstandingRequest& r) { return r.id == id; });
    if (it == requests_.end()) return std::nullopt;
    const SftpOutstandingRequest found = *it;
    requests_.erase(it);
    return found;
}

void SftpRequestTable::DrainAll() {
    for (SftpOutstandingRequest& r : requests_) r.drained = true;
}

std::size_t SftpRequestTable::Live() const {
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [](const SftpOutstandingRequest& r) { return !r.drained; }));
}
