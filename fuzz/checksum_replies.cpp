// Feeds arbitrary reply text to the reader of the checksum commands' answers.
#include <cstddef>
#include <cstdint>

#include "component/ByteBuffer.h"
#include "ftp/ReplyText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CByteBuffer reply;
    if (!reply.Append(data, static_cast<DWORD>(size))) return 0;
    const std::string text = FtpChecksumReplyText(reply);
    if (text.size() < 8 || text.size() > 1023) __builtin_trap();
    return 0;
}
