// The connection point of _IzevFtpKyrComEvents and its fan-out: each Fire_ call invokes the
// event on every advised sink, in cookie order, synchronously. By-reference arguments point at
// the caller's variables, so each sink sees what the sinks before it wrote.
#pragma once

#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

class CProxy_IzevFtpKyrComEvents {
  public:
    explicit CProxy_IzevFtpKyrComEvents(IConnectionPointContainer* container)
        : m_point(DIID__IzevFtpKyrComEvents, container) {}

    CConnectionPointImpl& Point() { return m_point; }
    bool HasSinks() { return m_point.Sinks().Count() != 0; }

    // A sink's failure is ignored: the next sink is called all the same.
    void Fire_Connected(LONG errorCode, BSTR errorText);
    void Fire_Disconnected();
    void Fire_StateChange(StatesEnum oldState);
    void Fire_HostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept);
    void Fire_HostCertificate(ICertificate* cert, LONG errorCode, BSTR errorText,
                              VARIANT_BOOL* accept);
    void Fire_Progress(LONG position, LONG total);
    void Fire_ListItems(BSTR fileInfo);
    void Fire_Done(LONG errorCode, BSTR errorText);
    void Fire_Attributes(LONG size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                         DATE modificationTime);
    void Fire_FTPReply(BSTR command, SHORT replyCode, BSTR replyText);
    void Fire_PreTranslateCommand(BSTR* command);
    void Fire_PreTranslateReply(SHORT* code, BSTR* reply);
    void Fire_LoopItem(BSTR* localFile, BSTR* remoteFile, DirItemTypes itemType,
                       VARIANT_BOOL* skip);
    void Fire_LoopError(BSTR localFile, BSTR remoteFile, DirItemTypes itemType, LONG* errorCode,
                        BSTR errorText);
    void Fire_Progress64(LONG positionLo, LONG positionHi, LONG totalLo, LONG totalHi);
    void Fire_Attributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                           DATE accessTime, DATE modificationTime);
    void Fire_FileTransferData(SAFEARRAY** fileData);
    void Fire_LoginChallenge(BSTR challenge, BSTR* response);
    void Fire_CryptoInformation(BSTR protocol, BSTR remoteName, BSTR scCipher, BSTR csCipher,
                                BSTR keys, VARIANT_BOOL* accept);
    void Fire_SiteReply(SHORT replyCode, BSTR replyText);
    void Fire_Banner(BSTR text);

  private:
    void Fire(DISPID dispid, VARIANT* args, UINT count);

    CConnectionPointImpl m_point;
};
