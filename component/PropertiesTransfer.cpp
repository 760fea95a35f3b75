// Properties of transfers, listings and the data channel.
#include "component/CzevFtpKyrCom.h"
#include "component/PropertyAccess.h"
#include "component/PropertyRules.h"
#include "net/proxy_socket_ssh.h"
#include "net/proxy_socket_ssl.h"
#include "net/win_socket.h"

STDMETHODIMP CzevFtpKyrCom::get_LocalPath(BSTR* p) {
    return GetTextProperty(LocalPath, p);
}
STDMETHODIMP CzevFtpKyrCom::put_LocalPath(BSTR v) {
    return PutTextProperty(LocalPath, v);
}
STDMETHODIMP CzevFtpKyrCom::get_RemotePath(BSTR* p) {
    return GetTextProperty(RemotePath, p);
}
STDMETHODIMP CzevFtpKyrCom::put_RemotePath(BSTR v) {
    // Goes into commands, so it takes the line-break check that LocalPath, a name on this machine,
    // does not need.
    return PutCommandText(RemotePath, v);
}
STDMETHODIMP CzevFtpKyrCom::get_ListParams(BSTR* p) {
    return GetTextProperty(ListParams, p);
}
STDMETHODIMP CzevFtpKyrCom::put_ListParams(BSTR v) {
    return PutCommandText(ListParams, v);
}

STDMETHODIMP CzevFtpKyrCom::get_Resume(VARIANT_BOOL* p) {
    return GetFlagProperty(Resume, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Resume(VARIANT_BOOL v) {
    PutFlagProperty(Resume, v);
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_Passive(VARIANT_BOOL* p) {
    return GetFlagProperty(Passive, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Passive(VARIANT_BOOL v) {
    PutFlagProperty(Passive, v);
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_StrictHost(VARIANT_BOOL* p) {
    return GetFlagProperty(StrictHost, p);
}
STDMETHODIMP CzevFtpKyrCom::put_StrictHost(VARIANT_BOOL v) {
    PutFlagProperty(StrictHost, v);
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_SmartPut(VARIANT_BOOL* p) {
    return GetFlagProperty(SmartPut, p);
}
STDMETHODIMP CzevFtpKyrCom::put_SmartPut(VARIANT_BOOL v) {
    PutFlagProperty(SmartPut, v);
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_SmartGet(VARIANT_BOOL* p) {
    return GetFlagProperty(SmartGet, p);
}
STDMETHODIMP CzevFtpKyrCom::put_SmartGet(VARIANT_BOOL v) {
    PutFlagProperty(SmartGet, v);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_TransferMode(TransferModesEnum* p) {
    return GetValueProperty(TransferMode, p);
}
STDMETHODIMP CzevFtpKyrCom::put_TransferMode(TransferModesEnum v) {
    TransferMode = v;
    TypeImageSent = 0;  // the next transfer sends TYPE again
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_DirFormat(DirFormats* p) {
    return GetValueProperty(DirFormat, p);
}
STDMETHODIMP CzevFtpKyrCom::put_DirFormat(DirFormats v) {
    DirFormat = v;
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_Timezone(TimezonesEnum* p) {
    return GetValueProperty(Timezone, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Timezone(TimezonesEnum v) {
    Timezone = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Compression(SHORT* p) {
    return GetValueProperty(Compression, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Compression(SHORT v) {
    if (State != Disconnected && State != Connected) return RaiseError(30003);
    // The level is checked before ModeZStep or Compression changes, so a refused value leaves both
    // as they were.
    if (!IsCompressionLevel(v)) return E_INVALIDARG;
    // Must run before Compression is overwritten, since it compares the old level with the new
    // one. With a step of 5, going from level 0 to 6 gives step 0, and going from 6 to 9 gives 1.
    // A step of 10 stays 10 unless compression goes from off to on.
    ModeZStep = ModeZStepAfterLevelChange(ModeZStep, Compression, v);
    Compression = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_BufferSize(LONG* p) {
    return GetValueProperty(BufferSize, p);
}
STDMETHODIMP CzevFtpKyrCom::put_BufferSize(LONG v) {
    const LONG effective = EffectiveBufferSize(v);
    // Zero from EffectiveBufferSize means out of range, not "use the default": 500 is refused and
    // both fields keep their values.
    if (effective == 0) return RaiseError(30043);
    // The host reads back what it set, while transfers use the effective size: setting 0 reads as
    // 0 but gives a buffer of 262144 bytes.
    BufferSize = v;
    TransferBufferSize = effective;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_MaxTransferRate(LONG* p) {
    return GetValueProperty(MaxTransferRate, p);
}
STDMETHODIMP CzevFtpKyrCom::put_MaxTransferRate(LONG v) {
    MaxTransferRate = v;
    // Every live socket takes the new limit at once, a running transfer's too. 0 lifts the
    // throttle everywhere: the data socket then runs as one made without a limit, rather than
    // on an allowance of 0x7FFFFFFF/10 that would still pass every byte through the
    // throttle's buffers and cap it near 2 GB/s. (The FTP control socket is never throttled.)
    const LONG allowance = ThrottleTickAllowance(v);
    if (ActiveControlSocket) ActiveControlSocket->SetTickAllowance(allowance);
    if (DataSocket) DataSocket->SetTickAllowance(allowance);
    if (SshSocket && SshSocket != ActiveControlSocket) SshSocket->SetTickAllowance(allowance);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_TransferRate(LONG* p) {
    if (!p) return E_POINTER;
    *p = RateClock.Rate(GetTickCount64());
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_TransferTime(LONG* p) {
    if (!p) return E_POINTER;
    // Both ticks are unsigned, so a last tick at or before the start would wrap to a huge time if
    // subtracted; it counts as 0 instead. Whole seconds are returned, rounded down: 2999 ms reads
    // as 2.
    const ULONGLONG ms =
        TransferLastTick > TransferStartTick ? TransferLastTick - TransferStartTick : 0;
    *p = static_cast<LONG>(ms / 1000);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_PasvPort(LONG* p) {
    return GetValueProperty(PasvPort, p);
}
STDMETHODIMP CzevFtpKyrCom::put_PasvPort(LONG v) {
    PasvPort = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_MinDataPort(LONG* p) {
    return GetValueProperty(MinDataPort, p);
}
STDMETHODIMP CzevFtpKyrCom::put_MinDataPort(LONG v) {
    // A host may set the lower end before the upper one: the value is kept either way.
    if (v != 0 && v >= MaxDataPort) RaiseError(30048);
    // The result of RaiseError is not returned, so the call answers S_OK even when the range is
    // not yet valid, as with 5000 set while MaxDataPort is still 0. The cursor moves to the new
    // lower end.
    MinDataPort = v;
    DataPortCursor = v;
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_MaxDataPort(LONG* p) {
    return GetValueProperty(MaxDataPort, p);
}
STDMETHODIMP CzevFtpKyrCom::put_MaxDataPort(LONG v) {
    MaxDataPort = v;
    // A cursor beyond the new upper end goes back to the lower one: with a minimum of 5000 and the
    // cursor at 5010, a maximum of 5005 puts it at 5000. A maximum of 0 leaves the cursor alone.
    if (v != 0 && DataPortCursor > v) DataPortCursor = MinDataPort;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::put_ItemSkip(VARIANT_BOOL v) {
    // Works only while InsideLoopItem is set, and only to ask for a skip: a false value fails, so
    // a skip once requested cannot be withdrawn here.
    if (!InsideLoopItem || !v) return E_FAIL;
    ItemSkip = 1;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_ListItem(BSTR* p) {
    if (!p) return E_POINTER;
    CBstrAnsi text;
    // The flag is read at the time of the call, so the same buffered bytes are decoded by the
    // current setting. An empty buffer leaves text null in the second branch; the host then gets
    // an allocated empty string, because a null result would be reported as out of memory.
    if (UTF8Encoding)
        text.AssignUtf8(ListingBuffer.GetText(), ListingBuffer.GetLength());
    else if (ListingBuffer.GetLength() != 0)
        text = CBstrAnsi(ListingBuffer.GetText());
    *p = text.Get() ? text.Detach() : SysAllocString(u"");
    return *p ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CzevFtpKyrCom::get_DirItems(IDirItems** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    // Refused before the build below, so no list is made and kept while the listing is still
    // coming in. The out value is already null by then.
    if (State == ListingDirectory) return RaiseError(30003);
    // Built at the first read and kept, so later reads return the same object until DirItems is
    // reset.
    if (!DirItems) {
        const HRESULT hr = BuildDirItems();
        if (FAILED(hr)) return hr;
    }
    *p = DirItems;
    // This reference belongs to the caller; the one in DirItems stays with this object.
    DirItems->AddRef();
    return S_OK;
}
