// The object's one connection point, for _IzevFtpKyrComEvents.
#include "component/CzevFtpKyrCom.h"

STDMETHODIMP CzevFtpKyrCom::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (!ppEnum) return E_POINTER;
    IConnectionPoint* points[] = {&Events.Point()};
    return CreateConnectionPointEnumerator(points, 1, ppEnum);
}

STDMETHODIMP CzevFtpKyrCom::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    // Any other interface id is refused, with the output already null. On a match the reference
    // added below belongs to the caller, who must release it.
    if (!IsEqualIID(riid, DIID__IzevFtpKyrComEvents)) return CONNECT_E_NOCONNECTION;
    *ppCP = &Events.Point();
    (*ppCP)->AddRef();
    return S_OK;
}
