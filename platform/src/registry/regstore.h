// The process's view of the registry file: loaded under a shared lock for reads, changed and
// replaced under an exclusive lock for writes.
#pragma once

#include <functional>

#include "registry/regtree.h"

namespace platform_detail {

// f reads the tree; returns f's result, or ERROR_REGISTRY_CORRUPT / ERROR_CANTREAD.
LONG RegistryRead(const std::function<LONG(const RegTree&)>& f);
// f changes the tree and returns ERROR_SUCCESS to keep the change (any other result drops it).
// The file is rewritten only when f succeeded and reported a change.
LONG RegistryWrite(const std::function<LONG(RegTree&, bool* changed)>& f);

}  // namespace platform_detail
