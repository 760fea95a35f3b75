/*
 * Turns typed event calls into arrays of VARIANTs and passes them to the connection point, which
 * invokes the sinks. A Fire_ method packs its parameters, in their declared order, into an
 * EventArgs on the stack; Fire then looks up the event's description by dispatch id and sends both
 * on. Inputs travel as values that the array owns and frees on return. Answers travel as pointers
 * to the caller's variables, which must stay valid for the whole call and hold the sinks' result
 * afterwards.
 */
#include "component/EventProxy.h"

#include <initializer_list>

namespace {

using Ids = _IzevFtpKyrComEventsIds;

// The argument values of one event, owning the copies it makes of by-value texts.
class EventArgs {
  public:
    // Takes the values over bit by bit, so the strings and references made by the helpers below
    // now belong to m_args; the list's own VARIANTs free nothing. The list must not be longer than
    // m_args.
    EventArgs(std::initializer_list<VARIANT> args) : m_count(static_cast<UINT>(args.size())) {
        UINT i = 0;
        for (const VARIANT& v : args) m_args[i++] = v;
    }
    // A copy would hold the same strings and interface pointers, and both destructors would free
    // them.
    EventArgs(const EventArgs&) = delete;
    EventArgs& operator=(const EventArgs&) = delete;
    ~EventArgs() {
        // Only the filled slots are visited, since the rest were never initialised. VariantClear
        // frees a copied text and releases an object; by-reference slots own nothing.
        for (UINT i = 0; i < m_count; ++i)
            if (!(m_args[i].vt & VT_BYREF)) VariantClear(&m_args[i]);
    }
    VARIANT* data() { return m_args; }
    UINT size() const { return m_count; }

  private:
    // Seven is the longest argument list, that of Fire_Attributes64; a longer event needs a larger
    // array.
    VARIANT m_args[7];
    UINT m_count;
};

VARIANT I4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
VARIANT I2(SHORT v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}
VARIANT Date(DATE v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_DATE;
    r.date = v;
    return r;
}
// A copy of the text: a sink may keep or free what it is given without touching ours.
VARIANT Text(BSTR v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    // The length comes from the BSTR, so embedded zeros survive; a null text stays null, which
    // automation reads as an empty string.
    r.bstrVal = v ? SysAllocStringLen(v, SysStringLen(v)) : nullptr;
    return r;
}
VARIANT Object(IDispatch* v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_DISPATCH;
    r.pdispVal = v;
    // The reference added here is the one VariantClear gives back in ~EventArgs; without it the
    // caller's own reference would be released.
    if (v) v->AddRef();
    return r;
}
VARIANT RefBool(VARIANT_BOOL* p) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_BOOL;
    r.pboolVal = p;
    return r;
}
VARIANT RefI2(SHORT* p) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_I2;
    r.piVal = p;
    return r;
}
VARIANT RefI4(LONG* p) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_I4;
    r.plVal = p;
    return r;
}
// A sink that changes the text must free the old BSTR and store a new one; whatever is left in the
// variable belongs to the caller.
VARIANT RefText(BSTR* p) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_BSTR;
    r.pbstrVal = p;
    return r;
}
// The extra level of pointer lets a sink swap the whole byte array, not just edit its bytes.
VARIANT RefBytes(SAFEARRAY** p) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    r.pparray = p;
    return r;
}

}  // namespace

void CProxy_IzevFtpKyrComEvents::Fire(DISPID dispid, VARIANT* args, UINT count) {
    // An id without a method entry in the event table drops the event without a word to the
    // caller.
    const DispMember* member =
        DispFindMember(k_IzevFtpKyrComEventsDispatch, dispid, DISPATCH_METHOD);
    if (member) m_point.FireDispEvent(*member, args, count);
}

void CProxy_IzevFtpKyrComEvents::Fire_Connected(LONG errorCode, BSTR errorText) {
    EventArgs a{I4(errorCode), Text(errorText)};
    Fire(Ids::Connected, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Disconnected() {
    Fire(Ids::Disconnected, nullptr, 0);
}

void CProxy_IzevFtpKyrComEvents::Fire_StateChange(StatesEnum oldState) {
    EventArgs a{I4(oldState)};
    Fire(Ids::StateChange, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_HostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) {
    EventArgs a{Text(fingerprint), RefBool(accept)};
    Fire(Ids::HostFingerprint, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_HostCertificate(ICertificate* cert, LONG errorCode,
                                                      BSTR errorText, VARIANT_BOOL* accept) {
    // The text copy and the certificate reference are held until every sink has returned; accept
    // alone carries an answer back.
    EventArgs a{Object(cert), I4(errorCode), Text(errorText), RefBool(accept)};
    Fire(Ids::HostCertificate, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Progress(LONG position, LONG total) {
    EventArgs a{I4(position), I4(total)};
    Fire(Ids::Progress, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_ListItems(BSTR fileInfo) {
    EventArgs a{Text(fileInfo)};
    Fire(Ids::ListItems, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Done(LONG errorCode, BSTR errorText) {
    EventArgs a{I4(errorCode), Text(errorText)};
    Fire(Ids::Done, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Attributes(LONG size, LONG uid, LONG gid, LONG permissions,
                                                 DATE accessTime, DATE modificationTime) {
    EventArgs a{I4(size),        I4(uid),          I4(gid),
                I4(permissions), Date(accessTime), Date(modificationTime)};
    Fire(Ids::Attributes, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_FTPReply(BSTR command, SHORT replyCode, BSTR replyText) {
    EventArgs a{Text(command), I2(replyCode), Text(replyText)};
    Fire(Ids::FTPReply, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_PreTranslateCommand(BSTR* command) {
    EventArgs a{RefText(command)};
    Fire(Ids::PreTranslateCommand, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_PreTranslateReply(SHORT* code, BSTR* reply) {
    EventArgs a{RefI2(code), RefText(reply)};
    Fire(Ids::PreTranslateReply, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_LoopItem(BSTR* localFile, BSTR* remoteFile,
                                               DirItemTypes itemType, VARIANT_BOOL* skip) {
    // Three of the four arguments are the caller's variables: a sink may change either name or ask
    // for a skip.
    EventArgs a{RefText(localFile), RefText(remoteFile), I4(itemType), RefBool(skip)};
    Fire(Ids::LoopItem, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_LoopError(BSTR localFile, BSTR remoteFile,
                                                DirItemTypes itemType, LONG* errorCode,
                                                BSTR errorText) {
    // Only the error code can be changed by a sink; the names and the message are copies.
    EventArgs a{Text(localFile), Text(remoteFile), I4(itemType), RefI4(errorCode), Text(errorText)};
    Fire(Ids::LoopError, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Progress64(LONG positionLo, LONG positionHi, LONG totalLo,
                                                 LONG totalHi) {
    // Each 64-bit number goes as two VT_I4 halves, low half first.
    EventArgs a{I4(positionLo), I4(positionHi), I4(totalLo), I4(totalHi)};
    Fire(Ids::Progress64, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Attributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid,
                                                   LONG permissions, DATE accessTime,
                                                   DATE modificationTime) {
    EventArgs a{I4(sizeLo),
                I4(sizeHi),
                I4(uid),
                I4(gid),
                I4(permissions),
                Date(accessTime),
                Date(modificationTime)};
    Fire(Ids::Attributes64, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_FileTransferData(SAFEARRAY** fileData) {
    EventArgs a{RefBytes(fileData)};
    Fire(Ids::FileTransferData, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_LoginChallenge(BSTR challenge, BSTR* response) {
    EventArgs a{Text(challenge), RefText(response)};
    Fire(Ids::LoginChallenge, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_CryptoInformation(BSTR protocol, BSTR remoteName,
                                                        BSTR scCipher, BSTR csCipher, BSTR keys,
                                                        VARIANT_BOOL* accept) {
    EventArgs a{Text(protocol), Text(remoteName), Text(scCipher),
                Text(csCipher), Text(keys),       RefBool(accept)};
    Fire(Ids::CryptoInformation, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_SiteReply(SHORT replyCode, BSTR replyText) {
    EventArgs a{I2(replyCode), Text(replyText)};
    Fire(Ids::SiteReply, a.data(), a.size());
}

void CProxy_IzevFtpKyrComEvents::Fire_Banner(BSTR text) {
    EventArgs a{Text(text)};
    Fire(Ids::Banner, a.data(), a.size());
}
