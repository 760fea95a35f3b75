// Helpers shared by the VARIANT, SAFEARRAY and conversion sources.
#pragma once

#include "platform/safearray.h"
#include "platform/variant.h"

namespace platform_detail {

// Bytes a value of the base type takes (0 for types without storage or unknown ones).
size_t VarTypeSize(VARTYPE base);
// Whether vt is a type a VARIANT may hold.
bool IsValidVarType(VARTYPE vt);
// A shallow, non-owning view of what a by-ref variant points at (VT_VARIANT|VT_BYREF is
// followed). E_INVALIDARG for a NULL reference.
HRESULT Deref(const VARIANT& src, VARIANT* view);

}  // namespace platform_detail
