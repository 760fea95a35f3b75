// Properties of the server, the credentials, the proxy and the session's behaviour.
#include "component/CzevFtpKyrCom.h"
#include "component/EventSeam.h"
#include "component/PropertyAccess.h"
#include "component/PropertyRules.h"
#include "net/openssl_functions.h"
#include "net/socket_messages.h"

// A text that goes into an FTP command: a line break or NUL in it is refused.
HRESULT CzevFtpKyrCom::PutCommandText(CComBSTR& field, BSTR value) {
    // The check comes before the store, so a refused text leaves the field as it was. Without it a
    // value such as "a", CR LF, "DELE b" would reach the server as two commands. A null value
    // counts as empty text and passes.
    if (BreaksCommandLine(TextOf(value))) return RaiseError(380);
    return PutTextProperty(field, value);
}

STDMETHODIMP CzevFtpKyrCom::put_MyIP(BSTR v) {
    return PutTextProperty(MyIP, v);
}
STDMETHODIMP CzevFtpKyrCom::put_MyHostname(BSTR v) {
    return PutTextProperty(MyHostname, v);
}

STDMETHODIMP CzevFtpKyrCom::get_Hostname(BSTR* p) {
    return GetTextProperty(Hostname, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Hostname(BSTR v) {
    // State is tested before the text, so a host name with a line break set while connected
    // answers 30004, not 380.
    if (State != Disconnected) return RaiseError(30004);
    return PutCommandText(Hostname, v);
}

STDMETHODIMP CzevFtpKyrCom::get_Port(LONG* p) {
    return GetValueProperty(Port, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Port(LONG v) {
    if (State != Disconnected) return RaiseError(30005);
    Port = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Protocol(ProtocolsEnum* p) {
    return GetValueProperty(Protocol, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Protocol(ProtocolsEnum v) {
    if (State != Disconnected) return RaiseError(30006);
    Protocol = v;
    // Choosing a protocol replaces the port, even when the same protocol is set again. A host that
    // wants its own port must set Port after Protocol: Port 2121 followed by protocol 1 leaves 22,
    // while protocol 1 followed by Port 2121 keeps 2121.
    Port = DefaultPortForProtocol(v);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Version(BSTR* p) {
    if (!p) return E_POINTER;
    std::u16string text = u"3.5.5.757";
    // Both conditions are needed: FIPS holds this object's own path, while FipsModeActive tells
    // whether the mode is in force. An object whose FIPS text is empty reports the plain version
    // even when the mode is active.
    if (FIPS.Length() != 0 && FipsModeActive) text += u" (FIPS)";
    *p = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *p ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP CzevFtpKyrCom::put_Version(BSTR) {
    // The value is dropped, but the call succeeds, so a host that assigns Version gets no error.
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Timeout(SHORT* p) {
    return GetValueProperty(Timeout, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Timeout(SHORT v) {
    Timeout = v;
    // The idle seconds counted so far are dropped and, on a live connection, the one-second timer
    // is restarted, so the new limit is measured from this call and not from a second already half
    // gone.
    IdleSeconds = 0;
    // A second SetTimer on the same id starts the period again.
    if (State != Disconnected && ActiveControlSocket)
        SetTimer(SocketWindow(ActiveControlSocket), TIMER_SECOND, 1000, nullptr);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Blocking(VARIANT_BOOL* p) {
    return GetFlagProperty(Blocking, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Blocking(VARIANT_BOOL v) {
    // FinishOperation reads this field on each pass and once more after its loop. Clearing it
    // during a wait therefore ends the wait and also makes the waiting method return S_OK, even if
    // LastError is set by then.
    PutFlagProperty(Blocking, v);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Login(BSTR* p) {
    return GetTextProperty(Login, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Login(BSTR v) {
    return PutCommandText(Login, v);
}

STDMETHODIMP CzevFtpKyrCom::get_Password(BSTR* p) {
    if (!p) return E_POINTER;
    DWORD length = 0;
    // Password is kept in rotated form, so it is turned back here. The text must be copied into
    // out before WipeNarrow clears the narrow buffer; with the two swapped the host would not get
    // the password. A null result reads as empty text.
    const char* plain = Password.ToUtf8Rotated(&length);
    CBstrAnsi out;
    out.AssignUtf8(plain ? plain : "", plain ? length : 0);
    Password.WipeNarrow();
    *p = out.Detach();
    return *p ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP CzevFtpKyrCom::put_Password(BSTR v) {
    // Checked here because the password does not go through PutCommandText: it is stored rotated,
    // not as plain text. A refused value leaves the old password in place.
    if (BreaksCommandLine(TextOf(v))) return RaiseError(380);
    CBstrAnsi plain;
    plain.Set(v, SysStringLen(v));
    DWORD length = 0;
    const char* utf8 = plain.ToUtf8(&length);
    Password.AssignUtf8Rotated(utf8 ? utf8 : "", utf8 ? length : 0);
    // The wipe comes after AssignUtf8Rotated has taken the bytes, since utf8 comes from plain. It
    // keeps the readable narrow copy from staying behind in memory.
    plain.WipeNarrow();
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Account(BSTR* p) {
    return GetTextProperty(Account, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Account(BSTR v) {
    return PutCommandText(Account, v);
}

STDMETHODIMP CzevFtpKyrCom::get_VirtualHost(BSTR* p) {
    return GetTextProperty(VirtualHost, p);
}
STDMETHODIMP CzevFtpKyrCom::put_VirtualHost(BSTR v) {
    return PutCommandText(VirtualHost, v);
}

STDMETHODIMP CzevFtpKyrCom::put_ClientName(BSTR v) {
    return PutCommandText(ClientName, v);
}

STDMETHODIMP CzevFtpKyrCom::get_Authentication(AuthenticationsEnum* p) {
    return GetValueProperty(Authentication, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Authentication(AuthenticationsEnum v) {
    // Accepted in every State and stored without a range check, unlike Protocol, which can change
    // only while disconnected.
    Authentication = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_UseIPv6(VARIANT_BOOL* p) {
    return GetFlagProperty(UseIPv6, p);
}
STDMETHODIMP CzevFtpKyrCom::put_UseIPv6(VARIANT_BOOL v) {
    // Any non-zero value is stored as 1, so a host that passes 1 instead of VARIANT_TRUE reads
    // back VARIANT_TRUE (-1).
    PutFlagProperty(UseIPv6, v);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_UTF8Encoding(VARIANT_BOOL* p) {
    return GetFlagProperty(UTF8Encoding, p);
}
STDMETHODIMP CzevFtpKyrCom::put_UTF8Encoding(VARIANT_BOOL v) {
    PutFlagProperty(UTF8Encoding, v);
    // Set for both values: turning UTF-8 off settles the question just as turning it on does.
    Utf8Settled = 1;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_KeepAlive(INT* p) {
    return GetValueProperty(KeepAlive, p);
}
STDMETHODIMP CzevFtpKyrCom::put_KeepAlive(INT v) {
    KeepAlive = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_BindIP(BSTR* p) {
    return GetTextProperty(BindIP, p);
}
STDMETHODIMP CzevFtpKyrCom::put_BindIP(BSTR v) {
    return PutTextProperty(BindIP, v);
}

STDMETHODIMP CzevFtpKyrCom::get_ProxyType(ProxyTypes* p) {
    return GetValueProperty(ProxyType, p);
}
STDMETHODIMP CzevFtpKyrCom::put_ProxyType(ProxyTypes v) {
    ProxyType = v;
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_ProxyHostname(BSTR* p) {
    return GetTextProperty(ProxyHostname, p);
}
STDMETHODIMP CzevFtpKyrCom::put_ProxyHostname(BSTR v) {
    return PutTextProperty(ProxyHostname, v);  // where to connect, never part of a command
}
STDMETHODIMP CzevFtpKyrCom::get_ProxyLogin(BSTR* p) {
    return GetTextProperty(ProxyLogin, p);
}
STDMETHODIMP CzevFtpKyrCom::put_ProxyLogin(BSTR v) {
    return PutCommandText(ProxyLogin, v);
}
STDMETHODIMP CzevFtpKyrCom::get_ProxyPassword(BSTR* p) {
    return GetTextProperty(ProxyPassword, p);
}
STDMETHODIMP CzevFtpKyrCom::put_ProxyPassword(BSTR v) {
    return PutCommandText(ProxyPassword, v);
}
STDMETHODIMP CzevFtpKyrCom::get_ProxyPort(LONG* p) {
    return GetValueProperty(ProxyPort, p);
}
STDMETHODIMP CzevFtpKyrCom::put_ProxyPort(LONG v) {
    ProxyPort = v;
    return S_OK;
}
