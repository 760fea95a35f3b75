// The identification exchange: the server speaks first, we answer once its line is complete.
#include <cstdio>
#include <cstring>

#include "ssh/ssh_transport.h"

namespace {

constexpr const char* kClientIdentification = "SSH-2.0-Quendrix";
// Text a server may send before its identification line, and the line itself (RFC 4253 4.2).
constexpr DWORD kMaxTextBeforeLine = 64 * 1024;
constexpr DWORD kMaxLine = 255;

// Where the "SSH-" line starts (at the start of the data or right after a line feed), or -1.
long FindIdentificationLine(const char* text, DWORD length) {
    for (DWORD i = 0; i + 4 <= length; ++i) {
        if ((i == 0 || text[i - 1] == '\n') && std::memcmp(text + i, "SSH-", 4) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

struct Quirk {
    const char* prefix;
    int compatFlags;
    bool serviceAccept;
    bool uploadCheck;
    bool shortPipeline;
};

// Servers known by the software part of their identification line.
constexpr Quirk kQuirks[] = {
    {"2.1.0", kCompatSessionIdWithoutLength | kCompatRawDssSignature, false, false, false},
    {"CoreFTP-", 0, true, false, false},
    {"SRT_", 0, false, true, false},
    {"Serv-U_", 0, false, true, true},
    {"srtSSH", 0, false, false, true},
    {"CrushFTPSSHD", 0, false, false, true},
    {"mod_sftp", 0, false, false, true},
    {"OpenSSH_4.", 0, false, false, true},
};

}  // namespace

int CSSHTransport::ExchangeVersion() {
    if (failed_) return 0;
    char piece[10240];
    const int received = host_.Receive(piece, sizeof piece, 0);
    if (received <= 0) return 0;
    identificationInput_.Append(piece, static_cast<DWORD>(received));

    const char* text = identificationInput_.GetText();
    const DWORD length = identificationInput_.GetLength();
    const long start = FindIdentificationLine(text, length);
    if (start < 0) {
        // Keep the tail that may yet become "SSH-" at a line start; bound what came before.
        if (length > kMaxTextBeforeLine + kMaxLine) Fail(kSshErrorVersion);
        return 0;
    }
    if (static_cast<DWORD>(start) > kMaxTextBeforeLine) {
        Fail(kSshErrorVersion);
        return 0;
    }
    const char* line = text + start;
    const DWORD available = length - static_cast<DWORD>(start);
    const void* feed = std::memchr(line, '\n', available);
    if (!feed) {
        if (available > kMaxLine) Fail(kSshErrorVersion);
        return 0;
    }
    DWORD lineLength = static_cast<DWORD>(static_cast<const char*>(feed) - line);
    const DWORD afterLine = lineLength + 1;
    // The line ends at its first CR or LF.
    for (DWORD i = 0; i < lineLength; ++i) {
        if (line[i] == '\r') {
            lineLength = i;
            break;
        }
    }
    if (lineLength + 2 > kMaxLine) {
        Fail(kSshErrorVersion);
        return 0;
    }
    const std::string serverLine(line, lineLength);

    int major = 0, minor = 0;
    if (std::sscanf(serverLine.c_str(), "SSH-%d.%d", &major, &minor) != 2 ||
        !(major == 2 || (major == 1 && minor == 99))) {
        Fail(kSshErrorVersion);
        return 0;
    }
    packetLayer_ = std::make_unique<CSSHPacketLayer>(2);

    const std::string clientLine = std::string(kClientIdentification) + "\r\n";
    host_.SendData(clientLine.data(), static_cast<int>(clientLine.size()), 0);

    identificationStrings_.Clear();
    identificationStrings_.PutCString(kClientIdentification);
    identificationStrings_.PutString(serverLine.data(), static_cast<DWORD>(serverLine.size()));
    host_.Settings().remoteName = serverLine;
    phase_ = 1;

    const DWORD leftoverStart = static_cast<DWORD>(start) + afterLine;
    if (leftoverStart < length)
        packetLayer_->AppendInput(text + leftoverStart, length - leftoverStart);
    identificationInput_.Clear();
    ApplyQuirks(serverLine);
    return 1;
}

void CSSHTransport::ApplyQuirks(const std::string& serverLine) {
    // The software text follows the protocol version: "SSH-2.0-" + software.
    const size_t firstHyphen = serverLine.find('-');
    const size_t secondHyphen =
        firstHyphen == std::string::npos ? firstHyphen : serverLine.find('-', firstHyphen + 1);
    if (secondHyphen == std::string::npos) return;
    const std::string software = serverLine.substr(secondHyphen + 1);
    for (const Quirk& quirk : kQuirks) {
        if (software.compare(0, std::strlen(quirk.prefix), quirk.prefix) != 0) continue;
        compatFlags_ |= quirk.compatFlags;
        serviceAcceptQuirk_ |= quirk.serviceAccept;
        uploadCheckQuirk_ |= quirk.uploadCheck;
        if (quirk.shortPipeline) host_.Settings().readPipelineLimit = 32;
    }
}
