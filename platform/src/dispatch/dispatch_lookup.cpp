// Finding members by DISPID, kind and name.
#include "platform/dispatch.h"

namespace {

// Only ASCII letters are folded, so names differing in the case of an accented letter do not
// match.
char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool SameName(const OLECHAR* a, const OLECHAR* b) {
    // A null name matches nothing, not even another null.
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (Fold(*a) != Fold(*b)) return false;
    // The loop stops at the shorter name's end; equality here means that both ended together.
    return *a == *b;
}

}  // namespace

const DispMember* DispFindMember(const DispInterface& itf, DISPID dispid, WORD kinds) {
    for (UINT i = 0; i < itf.memberCount; ++i) {
        const DispMember& m = itf.members[i];
        // kinds is a mask, and the first member in table order wins.
        if (m.dispid == dispid && (m.kind & kinds)) return &m;
    }
    return nullptr;
}

const DispMember* DispFindMemberByName(const DispInterface& itf, const OLECHAR* name) {
    for (UINT i = 0; i < itf.memberCount; ++i)
        if (SameName(itf.members[i].name, name)) return &itf.members[i];
    return nullptr;
}

HRESULT DispGetIDsOfNames(const DispInterface& itf, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                          DISPID* rgDispId) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
    // Every output starts as unknown, so a partial failure still leaves each entry defined.
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    const DispMember* member = DispFindMemberByName(itf, rgszNames[0]);
    if (!member) return DISP_E_UNKNOWNNAME;
    rgDispId[0] = member->dispid;
    HRESULT hr = S_OK;
    for (UINT n = 1; n < cNames; ++n) {
        // A property's get and put share the name; look through every member of that name.
        for (UINT i = 0; i < itf.memberCount && rgDispId[n] == DISPID_UNKNOWN; ++i) {
            const DispMember& m = itf.members[i];
            if (!SameName(m.name, rgszNames[0])) continue;
            // The id of a parameter is its index, which is what DispInvokeMember expects for named
            // arguments.
            for (UINT p = 0; p < m.paramCount; ++p)
                if (SameName(m.params[p].name, rgszNames[n])) rgDispId[n] = DISPID(p);
        }
        // The search goes on after a failure, so later names are still resolved.
        if (rgDispId[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}
