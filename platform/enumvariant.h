// An IEnumVARIANT over a snapshot: the values are copied when it is made, so an interface
// value keeps its object alive for as long as the enumerator (or a clone) lives.
#pragma once

#include "platform/oleauto.h"

// E_OUTOFMEMORY when the snapshot cannot be made; the QueryInterface result otherwise.
HRESULT CreateEnumVariantSnapshot(const VARIANT* values, ULONG count, REFIID riid, void** ppv);
