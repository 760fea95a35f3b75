#include "listing/DirItem.h"

#include "component/TimeHelpers.h"

bool CDirItem::ConvertsToLocal() const {
    return OwnerObject && OwnerObject->Object &&
           OwnerObject->Object->DirItemsTimezone() == ZoneLocal;
}

SYSTEMTIME CDirItem::HostTime(const SYSTEMTIME& stored) const {
    SYSTEMTIME t = stored;
    if (ConvertsToLocal()) UtcToLocalTime(&t);  // a failed conversion leaves UTC
    return t;
}

void CDirItem::PutHostTime(SYSTEMTIME* stored, SYSTEMTIME value) const {
    if (ConvertsToLocal()) LocalToUtcTime(&value);
    *stored = value;
}
