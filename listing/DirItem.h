// One directory entry of a parsed listing.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "listing/DirItemsOwner.h"
#include "listing/ListingTypes.h"
#include "platform/wintypes.h"

class CDirItem {
  public:
    explicit CDirItem(DirOwnerRef owner = nullptr) : OwnerObject(std::move(owner)) {}
    CDirItem(const CDirItem&) = delete;
    CDirItem& operator=(const CDirItem&) = delete;

    // The count may change on the thread that releases a removed listing while the host
    // still holds the item.
    ULONG AddRef() { return ++refs_; }
    ULONG Release() {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Times as the host sees them: local time when the owner's Timezone says so.
    SYSTEMTIME HostTime(const SYSTEMTIME& stored) const;
    void PutHostTime(SYSTEMTIME* stored, SYSTEMTIME value) const;

    std::optional<std::u16string> Extra1, Extra2, Extra3;
    std::optional<std::u16string> AdditionalName;
    std::u16string Name;
    std::u16string UnicodeName;
    SYSTEMTIME ModificationTime{};  // UTC
    SYSTEMTIME AccessTime{};        // UTC
    std::u16string Permissions, Group, Owner;
    LONGLONG Size = 0;
    std::optional<std::u16string> FullLine;
    LONG Type = typeUnknown;
    DirOwnerRef OwnerObject;
    // The SFTP file name bytes of the entry while the parser fills the item.
    std::string RawName;

  private:
    ~CDirItem() = default;
    bool ConvertsToLocal() const;

    std::atomic<ULONG> refs_{1};
};
