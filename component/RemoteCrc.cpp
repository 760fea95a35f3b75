// RemoteCRC: the server's checksum of a remote file (byte range). Over FTP and FTPS one of the
// X commands; its reply handler (ftp/CommandReplies.cpp) puts the text into ListingBuffer.
// Over SFTP a checksum program of the server runs on a channel of its own (on the whole file:
// the programs take no range), and OnRemoteCRCOutput turns its output into that text.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "component/BstrAnsi.h"
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/RemoteOpsArguments.h"
#include "component/StateText.h"
#include "ftp/ControlText.h"
#include "net/proxy_socket_ssh.h"
#include "ssh/checksum_command.h"

namespace {

constexpr LONG kNotOverSftp = 30037;

const char16_t* FtpChecksumCommand(LONG type) {
    switch (type) {
        case iMD5:
            return u"XMD5";
        case iSHA1:
            return u"XSHA1";
        case iSHA256:
            return u"XSHA256";
        case iSHA512:
            return u"XSHA512";
        default:
            return u"XCRC";
    }
}

// Our numbers for checksum channels, shared by every object of the process (objects may live
// on different threads) and never reset; 0 is every connection's SFTP channel.
std::atomic<LONG> commandChannelCounter{1};

DWORD NextCommandChannelNumber() {
    for (;;) {
        const LONG number = commandChannelCounter.fetch_add(1, std::memory_order_relaxed);
        if (number != 0) return static_cast<DWORD>(number);
    }
}

}  // namespace

STDMETHODIMP CzevFtpKyrCom::RemoteCRC(IntegrityCheckEnum type, BSTR remotePath, VARIANT fileStart,
                                      VARIANT fileLength, BSTR* crc) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    const std::u16string_view path(remotePath ? remotePath : u"", SysStringLen(remotePath));
    // The path goes into a command line on either protocol: a line break in it would end that
    // line and start another.
    if (!FtpIsSafeCommandText(path.data(), static_cast<UINT>(path.size())))
        return RaiseError(kFtpUnsafeCommandError);
    const std::optional<LONGLONG> start = RangeArgument(fileStart);
    const std::optional<LONGLONG> length = RangeArgument(fileLength);
    CrcChannelOutput.Clear();
    CrcChannelCommand.Clear();

    if (Protocol == SFTP) {
        const char* program = ChecksumProgram(type);
        if (!program) return RaiseError(kNotOverSftp);
        CBstrAnsi wide(std::u16string(path).c_str());
        DWORD utf8Length = 0;
        const char* utf8 = wide.ToUtf8(&utf8Length);
        const std::string line =
            ChecksumCommandLine(program, std::string_view(utf8 ? utf8 : "", utf8Length));
        if (!CrcChannelCommand.Append(line.data(), static_cast<DWORD>(line.size())))
            return RaiseError(8);
        if (SshSocket == nullptr) return RaiseError(kNotOverSftp);
        WakeFlags = 0;
        LastError = 0;
        OperationPending = 1;
        if (!SetState(CalculatingRemoteCRC)) return StoppedResult();
        // A failed send fails the transport, whose close path ends the operation.
        SshSocket->OpenCommandChannel(NextCommandChannelNumber());
        return FinishChecksum(crc);
    }

    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    if (!SetState(CalculatingRemoteCRC)) return StoppedResult();
    std::u16string command(FtpChecksumCommand(type));
    command.append(u" \"").append(path).append(u"\"");
    // The second number is the range's end position, not its length.
    if (start && length) {
        char range[64];
        std::snprintf(range, sizeof range, " %" PRId64 " %" PRId64, *start, *start + *length);
        command.append(range, range + std::char_traits<char>::length(range));
    }
    if (!SendOperationCommand(CComBSTR(std::u16string_view(command)))) return StoppedResult();
    return FinishChecksum(crc);
}

HRESULT CzevFtpKyrCom::FinishChecksum(BSTR* crc) {
    const HRESULT hr = FinishOperation();
    if (hr != S_OK || !Blocking || Job || !crc) return hr;
    return get_ListItem(crc);
}

void CzevFtpKyrCom::OnRemoteCRCOutput() {
    if (State != CalculatingRemoteCRC) return;
    if (!SetState(Connected)) return;
    const std::string digest = ChecksumFromOutput(std::string_view(
        reinterpret_cast<const char*>(CrcChannelOutput.GetData()), CrcChannelOutput.GetLength()));
    CrcChannelOutput.Clear();
    // No output: the program or the file is missing, or the server refused the channel.
    if (digest.empty()) {
        FireDone(kNotOverSftp, ConnectionErrorText(kNotOverSftp));
        return;
    }
    ClearListingText();
    if (!ListingBuffer.Append(digest.data(), static_cast<DWORD>(digest.size()))) {
        FireDone(8, ConnectionErrorText(8));
        return;
    }
    FireDone(0, CComBSTR(u""));
}
