// SetAttributes and SetAttributes64 over FTP and FTPS: permissions through SITE CHMOD, a time
// through MFMT (or MDTM with a time where MFMT is not announced). Other combinations have no
// FTP command and end at once with 30046.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/RemoteOpsArguments.h"
#include "component/TimeHelpers.h"
#include "ftp/AttributeReplies.h"
#include "platform/oledate.h"

namespace {

constexpr DWORD kFlagSize = 1, kFlagIds = 2, kFlagPermissions = 4, kFlagTimes = 8;
constexpr LONG kNoFtpCommand = 30046;

// A numeric argument by the Automation conversion rules; none when it does not convert
// (a missing argument among them). An empty one converts to 0 and counts as given.
std::optional<LONG> NumberArgument(const VARIANT& arg) {
    VARIANT out;
    VariantInit(&out);
    std::optional<LONG> value;
    if (SUCCEEDED(VariantChangeType(&out, &arg, 0, VT_I4))) value = out.lVal;
    VariantClear(&out);
    return value;
}

// A time argument: a date (or a date by reference) other than 0.0.
std::optional<DATE> DateArgument(const VARIANT& arg) {
    const VARIANT& v = RemoteOpsArgument(arg);
    DATE date = 0;
    if (v.vt == VT_DATE)
        date = v.date;
    else if (v.vt == (VT_DATE | VT_BYREF) && v.pdate)
        date = *v.pdate;
    if (date == 0.0) return std::nullopt;
    return date;
}

// A host's date as a UTC calendar time; none when it is no valid date.
std::optional<SYSTEMTIME> UtcTime(DATE date, bool fromLocal) {
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(date, &t)) return std::nullopt;
    if (fromLocal) LocalToUtcTime(&t);  // without the zone's rules the time is kept as given
    return t;
}

std::int32_t UnixSeconds(const SYSTEMTIME& utc) {
    std::tm tm{};
    SystemTimeToTm(&tm, &utc);
    return static_cast<std::int32_t>(TmToUnixTime(&tm));
}

}  // namespace

HRESULT CzevFtpKyrCom::SetAttributesInternal(VARIANT remotePath, VARIANT sizeLo, VARIANT sizeHi,
                                             VARIANT uid, VARIANT gid, VARIANT permissions,
                                             VARIANT accessTime, VARIANT modificationTime,
                                             LONG timesAreLocal) {
    SftpAttrRecord record;
    CachedRemoteDir.Empty();
    if (State < Connected) return RaiseError(30002);
    if (State != Connected) return RaiseError(30003);
    if (const HRESULT hr = TakeRemotePath(remotePath); hr != S_OK) return hr;

    if (const std::optional<LONG> low = NumberArgument(sizeLo)) {
        record.flags |= kFlagSize;
        record.size = *low;
        if (const std::optional<LONG> high = NumberArgument(sizeHi))
            record.size = MakeInt64(*low, *high);
    }
    DWORD given = 0;
    if (const std::optional<LONG> u = NumberArgument(uid))
        record.flags |= kFlagIds, record.uid = *u, given |= kSetUid;
    if (const std::optional<LONG> g = NumberArgument(gid))
        record.flags |= kFlagIds, record.gid = *g, given |= kSetGid;
    if (const std::optional<LONG> p = NumberArgument(permissions))
        record.flags |= kFlagPermissions, record.permissions = *p;
    const bool fromLocal = timesAreLocal != 0 && Timezone == ZoneLocal;
    std::optional<SYSTEMTIME> atime, mtime;
    if (const std::optional<DATE> d = DateArgument(accessTime)) atime = UtcTime(*d, fromLocal);
    if (const std::optional<DATE> d = DateArgument(modificationTime))
        mtime = UtcTime(*d, fromLocal);
    if (atime) record.flags |= kFlagTimes, record.atime = UnixSeconds(*atime), given |= kSetAtime;
    if (mtime) record.flags |= kFlagTimes, record.mtime = UnixSeconds(*mtime), given |= kSetMtime;

    if (record.flags == 0) return FireDone(0, CComBSTR(u"")) ? S_OK : StoppedResult();
    LastError = 0;
    WakeFlags = 0;

    if (Protocol == SFTP) {
        // The wire carries times and ids in pairs: the half the host did not give is read
        // from the server first, so that it is kept rather than set to 0.
        DWORD missing = 0;
        if (record.flags & kFlagIds) missing |= ~given & (kSetUid | kSetGid);
        if (record.flags & kFlagTimes) missing |= ~given & (kSetAtime | kSetMtime);
        SftpSetRecord = record;
        SftpSetMissing = missing;
        OperationPending = 1;
        if (!SetState(SettingAttributes)) return StoppedResult();
        const bool sent = missing != 0 ? SftpStatFor(SftpRequestKind::Stat) : SftpSetStat(record);
        if (!sent) return StoppedResult();
        return FinishOperation();
    }

    std::string command;
    if (record.flags == kFlagPermissions) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(record.permissions));
        command = std::string("SITE CHMOD ") + mode + " ";
    } else if (record.flags == kFlagTimes) {
        command =
            (ServerHasMfmt ? "MFMT " : "MDTM ") + FtpCommandTime(mtime ? *mtime : *atime) + " ";
    } else {
        return FireDone(kNoFtpCommand, ConnectionErrorText(kNoFtpCommand)) ? S_OK : StoppedResult();
    }
    OperationPending = 1;
    if (!SetState(SettingAttributes)) return StoppedResult();
    std::u16string line(command.begin(), command.end());
    line.append(RemotePath.View());
    if (!SendOperationCommand(CComBSTR(std::u16string_view(line)))) return StoppedResult();
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::SetAttributes64(VARIANT remotePath, VARIANT sizeLo, VARIANT sizeHi,
                                            VARIANT uid, VARIANT gid, VARIANT permissions,
                                            VARIANT accessTime, VARIANT modificationTime) {
    const CallScope call(*this);
    return SetAttributesInternal(remotePath, sizeLo, sizeHi, uid, gid, permissions, accessTime,
                                 modificationTime, 1);
}

STDMETHODIMP CzevFtpKyrCom::SetAttributes(VARIANT remotePath, VARIANT size, VARIANT uid,
                                          VARIANT gid, VARIANT permissions, VARIANT accessTime,
                                          VARIANT modificationTime) {
    const CallScope call(*this);
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return SetAttributesInternal(remotePath, size, missing, uid, gid, permissions, accessTime,
                                 modificationTime, 1);
}
