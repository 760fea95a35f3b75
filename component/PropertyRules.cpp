#include "component/PropertyRules.h"

bool BreaksCommandLine(std::u16string_view text) {
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

LONG EffectiveBufferSize(LONG bufferSize) {
    if (bufferSize == 0) return 262144;
    if (bufferSize >= 1024 && bufferSize <= 1280000) return bufferSize;
    return 0;
}

LONG DefaultPortForProtocol(LONG protocol) {
    switch (protocol) {
        case 1:  // SFTP
            return 22;
        case 4:  // FTPSimplicit
            return 990;
        default:
            return 21;
    }
}

int ModeZStepAfterLevelChange(int modeZStep, SHORT oldLevel, SHORT newLevel) {
    if (modeZStep == 0) return 0;
    if (newLevel != 0 && oldLevel == 0) return 0;
    // Without MODE Z in force (refused by the server) the level option alone would switch
    // compression on against a server that is not compressing: nothing changes.
    if (modeZStep == 10) return 10;
    return 1;
}

LONG TransferRateOf(ULONGLONG bytes, ULONGLONG elapsedMs) {
    const ULONGLONG ms = elapsedMs ? elapsedMs : 1;
    // Computed wide, so no count wraps; a rate beyond 32 bits saturates.
    const unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000 / ms;
    return rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(rate);
}
