/*
 * Copies bytes between the transfer buffer and a SAFEARRAY, in both directions. Each function
 * locks the array's data only around its copy and unlocks it afterwards. MakeTransferArray returns
 * a new array that the caller must destroy or pass on; TakeTransferArray does not destroy the one
 * it reads.
 */
#include "component/TransferArray.h"

#include <cstring>

SAFEARRAY* MakeTransferArray(const CByteBuffer& buffer) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, buffer.GetLength());
    if (!array) return nullptr;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    if (buffer.GetLength()) std::memcpy(data, buffer.GetData(), buffer.GetLength());
    SafeArrayUnaccessData(array);
    return array;
}

bool TakeTransferArray(SAFEARRAY* array, CByteBuffer& buffer) {
    // Clearing first means that each refusal below leaves the buffer empty.
    buffer.Clear();
    if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return false;
    VARTYPE vt = VT_EMPTY;
    // An array that cannot tell its element type passes on its element size alone.
    if (SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt != VT_UI1 && vt != VT_I1) return false;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    // Bounds in 64 bits: a negative or overflowing count is an unreadable array.
    const LONGLONG count = static_cast<LONGLONG>(upper) - lower + 1;
    if (count < 0 || count > 0x7FFFFFFF) return false;
    // An empty array is a valid answer: true, with nothing in the buffer.
    if (count == 0) return true;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)) || !data) return false;
    const bool ok = buffer.Append(data, static_cast<DWORD>(count));
    SafeArrayUnaccessData(array);
    return ok;
}
