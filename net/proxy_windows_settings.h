// The proxy of the current user's Internet settings: "ProxyEnable" and "ProxyServer" of
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings. A "socks="
// entry is a SOCKS5 proxy; an "ftp=" entry (for sockets that carry FTP) or a value without
// any scheme is an HTTP CONNECT proxy. Anything else is no proxy: the connection goes direct.
#pragma once

#include <string>

#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

struct WindowsProxy {
    ProxyTypes type = ProxyNone;
    std::string host;
    LONG port = 0;
};

// The proxy a ProxyServer value names; ftpEntry: whether an "ftp=" entry counts.
WindowsProxy ParseWindowsProxyServer(const char* value, bool ftpEntry);
// The settings as they stand in the registry now.
WindowsProxy ReadWindowsProxy(bool ftpEntry);
