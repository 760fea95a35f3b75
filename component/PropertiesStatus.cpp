// Properties of the host's own use: the debug log, the notification interface and Tag.
#include "component/CzevFtpKyrCom.h"
#include "component/DebugLog.h"
#include "component/PropertyAccess.h"

STDMETHODIMP CzevFtpKyrCom::get_DebugFile(BSTR* p) {
    return GetTextProperty(DebugFile, p);
}
STDMETHODIMP CzevFtpKyrCom::put_DebugFile(BSTR v) {
    const HRESULT hr = PutTextProperty(DebugFile, v);
    if (FAILED(hr)) return hr;
    if (DebugFile.Length() != 0) DebugLog(kNewSessionLine);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Notification(IzevFtpNotify** p) {
    if (!p) return S_OK;
    *p = Notification;
    if (Notification) Notification->AddRef();
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::putref_Notification(IzevFtpNotify* v) {
    if (v) v->AddRef();
    IzevFtpNotify* old = Notification;
    Notification = v;
    if (old) old->Release();  // last: releasing may call back into us
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Tag(VARIANT* p) {
    if (!p) return E_POINTER;
    VariantInit(p);
    return VariantCopy(p, &Tag);
}
STDMETHODIMP CzevFtpKyrCom::put_Tag(VARIANT v) {
    // A by-reference value would point at the caller's variable after the call: keep the value.
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopyInd(&copy, &v);
    if (FAILED(hr)) return hr;
    VariantClear(&Tag);
    Tag = copy;
    return S_OK;
}
