// What both proxy socket classes carry beside their own base: the five proxy settings the
// owner writes before Connect, the target Connect keeps, and the error of the last Connect.
#pragma once

#include "component/BstrAnsi.h"
#include "net/proxy_handshake.h"
#include "typelib/zevFtpKyrCom.h"

class ProxySocketFields {
  public:
    CBstrAnsi ProxyLogin;
    CBstrAnsi ProxyPassword;
    CBstrAnsi ProxyHostname;
    LONG ProxyPort = 0;
    ProxyTypes ProxyType = ProxyNone;
    // The error of the last Connect.
    LONG LastError = 0;
    LONG TargetPort = 0;
    CBstrAnsi TargetHost;

  protected:
    ~ProxySocketFields() = default;

    // Keeps the target and fills settings for the handshake; the password leaves its field,
    // which is wiped.
    void TakeSettings(const char* host, USHORT port, ProxySettings& settings);
    // The current user's Internet settings in place of the five fields; ftpEntry: whether an
    // "ftp=" entry counts.
    void UseWindowsProxy(bool ftpEntry);
    // A connect refused before anything is sent: SOCKET_ERROR, the code in both places.
    int Refuse(LONG code);
};
