// RemoteCRC: the server's checksum of a remote file (byte range). Over FTP and FTPS one of the
// X commands; its reply handler (ftp/CommandReplies.cpp) puts the text into ListingBuffer.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "component/BstrAnsi.h"
#include "component/CzevFtpKyrCom.h"
#include "component/RemoteOpsArguments.h"
#include "component/StateText.h"
#include "ftp/ControlText.h"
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

}  // namespace

STDMETHODIMP CzevFtpKyrCom::RemoteCRC(IntegrityCheckEnum type, BSTR remotePath, VARIANT fileStart,
                                      VARIANT fileLength, BSTR* crc) {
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
        // The SSH connection that would run it on a channel of its own is not part of this
        // build, so no session is ever SFTP here; should one be, the method refuses.
        return RaiseError(kNotOverSftp);
    }

    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    if (!SetState(CalculatingRemoteCRC)) return E_FAIL;
    std::u16string command(FtpChecksumCommand(type));
    command.append(u" \"").append(path).append(u"\"");
    // The second number is the range's end position, not its length.
    if (start && length) {
        char range[64];
        std::snprintf(range, sizeof range, " %" PRId64 " %" PRId64, *start, *start + *length);
        command.append(range, range + std::char_traits<char>::length(range));
    }
    if (!SendOperationCommand(CComBSTR(std::u16string_view(command)))) return E_FAIL;
    const HRESULT hr = FinishOperation();
    if (hr != S_OK || !Blocking || Job || !crc) return hr;
    return get_ListItem(crc);
}
