#include "net/proxy_socket_fields.h"

#include "net/proxy_windows_settings.h"
#include "platform/winsock.h"

void ProxySocketFields::TakeSettings(const char* host, USHORT port, ProxySettings& settings) {
    TargetHost = CBstrAnsi(host);
    TargetPort = port;
    settings.type = ProxyType;
    settings.port = ProxyPort;
    if (!ProxyHostname.IsEmpty()) settings.host = ProxyHostname.GetAnsi();
    if (!ProxyLogin.IsEmpty()) settings.login = ProxyLogin.GetAnsi();
    if (!ProxyPassword.IsEmpty()) {
        settings.password.Assign(ProxyPassword.GetAnsiFresh());
        ProxyPassword.WipeNarrow();
    }
}

void ProxySocketFields::UseWindowsProxy(bool ftpEntry) {
    const WindowsProxy found = ReadWindowsProxy(ftpEntry);
    ProxyType = found.type;
    ProxyHostname = CBstrAnsi(found.host.c_str());
    ProxyPort = found.port;
    ProxyLogin = CBstrAnsi("");
    ProxyPassword = CBstrAnsi("");
}

int ProxySocketFields::Refuse(LONG code) {
    WSASetLastError(code);
    LastError = code;
    return SOCKET_ERROR;
}
