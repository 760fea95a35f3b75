// What the transfer methods share: their path arguments and the local-file checks made
// before anything is sent.
#pragma once

#include "component/CzevFtpKyrCom.h"

// A VT_BSTR argument (also by reference) replaces the field; any other type, a missing
// argument among them, leaves it. A remote path that would break the command line is refused
// with 380 before anything is sent.
HRESULT TakeLocalPathArgument(CzevFtpKyrCom& o, CComBSTR& field, const VARIANT& argument);
HRESULT TakeRemotePathArgument(CzevFtpKyrCom& o, CComBSTR& field, const VARIANT& argument);

// The start every transfer worker shares: the idle check, the path arguments, and the
// transfer's parts and clocks set back. S_OK to go on; otherwise the method's result.
HRESULT BeginTransfer(CzevFtpKyrCom& o, const VARIANT& local, const VARIANT& remote);
// The first command of the chain: TYPE A or E (which end TYPE I), or for binary TYPE I; a
// get that finds TYPE I in force without SmartGet goes on at once.
void SendTransferType(CzevFtpKyrCom& o, bool get);

// The 64-bit value whose high half is hi and low half lo.
inline LONGLONG JoinHalves(LONG lo, LONG hi) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(hi)) << 32) |
                                 static_cast<DWORD>(lo));
}

// The download target's test: opened for writing (an existing file, else created); a file
// only this test created is deleted again. False when it cannot be written; size is the
// existing file's size (0 when it was created or its size cannot be read).
bool ProbeDownloadTarget(const CComBSTR& path, LONGLONG* size);
// The upload source's size; false when it cannot be opened for reading.
bool ProbeUploadSource(const CComBSTR& path, LONGLONG* size);
