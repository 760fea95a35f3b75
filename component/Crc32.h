// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), the one zlib's crc32() computes, in
// the same calling form: start from 0, feed the pieces in order, the value is the checksum.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32Update(uint32_t crc, const unsigned char* data, size_t length);
