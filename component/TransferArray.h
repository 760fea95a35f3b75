// The byte array the FileTransferData event hands to the host and takes back from it.
#pragma once

#include "component/ByteBuffer.h"
#include "platform/safearray.h"

// A one-dimensional VT_UI1 array (lower bound 0) holding the buffer's unread bytes; null when
// it cannot be made.
SAFEARRAY* MakeTransferArray(const CByteBuffer& buffer);

// Replaces the buffer's content with the array's bytes. Only a one-dimensional array of
// one-byte elements is read; any other array, or none, leaves the buffer empty. Returns false
// when the buffer ended up empty for that reason or for lack of memory.
bool TakeTransferArray(SAFEARRAY* array, CByteBuffer& buffer);
