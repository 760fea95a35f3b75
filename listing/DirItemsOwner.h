// What a listing's collection and items need of the object that made them.
#pragma once

#include <memory>

#include "platform/wintypes.h"

class IDirItemsOwner {
  public:
    // ZoneLocal or ZoneUTC: how the items show their times to the host.
    virtual LONG DirItemsTimezone() const = 0;

  protected:
    ~IDirItemsOwner() = default;
};

// Shared between the owner and everything it hands out. The owner clears Object in its
// destructor, so items a host keeps afterwards stop converting times instead of reaching a
// released object.
struct DirOwnerLink {
    IDirItemsOwner* Object = nullptr;
};
using DirOwnerRef = std::shared_ptr<DirOwnerLink>;

// The connection settings a listing reads and may settle (UTF-8 detection).
struct ListingSession {
    bool ListNamesMode = false;
    bool Utf8Encoding = false;
    bool Utf8Settled = false;
};
