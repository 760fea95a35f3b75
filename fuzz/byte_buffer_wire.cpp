// CByteBuffer's readers of the SSH wire forms and of text lines under bytes from a hostile
// peer. The input is split by its first byte into a script of reads, run until the buffer is
// empty: every read must stay inside what is there.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstddef>
#include <cstdint>

#include "component/ByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t script = data[0];
    CByteBuffer buffer(64);
    if (!buffer.Append(data + 1, DWORD(size - 1))) return 0;
    static EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* bn = BN_new();
    EC_POINT* point = EC_POINT_new(group);
    for (unsigned step = 0; buffer.GetLength() != 0 && step < 4096; ++step) {
        const DWORD before = buffer.GetLength();
        switch ((script >> (2 * (step % 4))) & 3) {
            case 0: {
                DWORD n = 0;
                CByteBuffer::Block s = buffer.GetString(&n);
                if (s && s[n] != 0) __builtin_trap();
                break;
            }
            case 1:
                buffer.GetBignum2(bn);
                break;
            case 2:
                buffer.GetECPoint(group, point);
                break;
            default: {
                DWORD n = 0;
                if (buffer.GetLine(&n) == nullptr) buffer.GetInt();
                break;
            }
        }
        if (buffer.GetLength() > before) __builtin_trap();
        if (buffer.GetLength() == before) buffer.GetChar();
    }
    EC_POINT_free(point);
    BN_free(bn);
    return 0;
}
