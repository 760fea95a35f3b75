// Feeds arbitrary control-channel bytes to the reply framer and the reply bounds: neither may
// read past what is there, and a frame never claims more bytes than were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ftp/ReplyScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4 * kMaxReplyBytes) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const DWORD length = static_cast<DWORD>(size);
    const FtpReplyFrame frame = ScanFtpReply(text, length);
    if (frame.frameLength > length || frame.textLength > frame.frameLength) std::abort();
    FtpReplyBreaksBounds(text, length);
    return 0;
}
