// Feeds arbitrary reply text to the readers of SIZE, MDTM and MLST answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftp/AttributeReplies.h"
#include "listing/LineParsers.h"

// The digits are read first because the size and time readers work on them, and the date
// conversions need a time that was parsed. Results are dropped: the run only has to end without a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    if (const auto digits = FtpReplyValueDigits(reply)) {
        FtpReplySize(*digits);
        if (const auto time = FtpMdtmTime(*digits)) {
            FtpTimeToDate(*time, false);
            FtpCommandTime(*time);
        }
    }
    // Tried on the same bytes whether or not they held digits.
    if (const auto facts = FtpMlstFactsLine(reply)) {
        LineParseState state;
        if (const ParsedLine parsed = ParseMlsdLine(state, *facts))
            FtpUnixTimeToDate(parsed->modificationTime, false);
    }
    return 0;
}
