// The main object behind zevFtpKyrCom: the properties, the session state, the buffers of the
// control and listing text, the sockets and the event sinks. Every subsystem adds its member
// functions to this class in its own files; the fields are declared here, in their groups.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "component/BstrAnsi.h"
#include "component/ByteBuffer.h"
#include "component/DebugLog.h"
#include "component/DebugSecrets.h"
#include "component/EventProxy.h"
#include "component/Module.h"
#include "component/SftpAttrRecord.h"
#include "component/SftpReplyReader.h"
#include "component/SftpRequestTable.h"
#include "component/SftpTransfer.h"
#include "ftp/CommandSender.h"
#include "ftp/TransferClock.h"
#include "ftp/TransferCodecs.h"
#include "ftp/UploadPump.h"
#include "listing/DirItemsOwner.h"
#include "listing/ListingCharge.h"
#include "net/ssl_socket.h"
#include "net/win_socket.h"
#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

class CzevWinSocket;
class CProxySocketSSL;
class CProxySocketSSH;
struct CSFTPPacket;
struct MultiFileJob;

class CzevFtpKyrCom : public ISupportErrorInfo,
                      public IConnectionPointContainer,
                      public IDirItemsOwner,
                      public SSLSocketOwner,
                      public IDispatchImpl<IzevFtpKyrComNotImpl, kIzevFtpKyrComDispatch> {
  public:
    static constexpr std::size_t kMaxPath = 260;
    // The largest BufferSize a host may set; the transfer buffer is made that big once.
    static constexpr DWORD kLargestTransferBuffer = 1280000;

    // The class object's creation function: aggregation is supported (outer must then ask
    // for IUnknown and gets the inner, non-delegating one).
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // IUnknown of every interface: delegates to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    // The properties the constructor fills in.
    STDMETHODIMP get_MyIP(BSTR* pVal) override;
    STDMETHODIMP get_MyHostname(BSTR* pVal) override;
    STDMETHODIMP get_ClientName(BSTR* pVal) override;

    // The default SSH cipher list (from Encryption) and MAC list; reason changes nothing.
    void BuildEncryptionList(int reason);
    void BuildHMacList(int reason);

    // What every Connect sets back before the new connection starts.
    void ResetSession();
    // Deletes the connection's objects (sockets, open files, temporary file, multi-file job).
    void ReleaseConnection();
    // Closes and deletes the control socket (the TLS session ends with close_notify).
    void DeleteControlSockets();

    // The ClientName the constructor derives from the host executable's full path.
    static CComBSTR ClientNameFromPath(const char* path);

    // 1. COM plumbing (the controlling unknown and the reference count of the inner one).
    ModuleLockHolder m_moduleLock;
    IUnknown* m_outer = nullptr;
    ULONG m_refs = 0;

    // 2. Local host and the last error text.
    CComBSTR MyIP;
    CComBSTR MyHostname;
    CComBSTR LastErrorText;

    // 3. Server and credentials. The password is held scrambled.
    CComBSTR Hostname;
    CComBSTR Login;
    CComBSTR Account;
    CBstrAnsi Password;
    CComBSTR RemotePath;
    CComBSTR LocalPath;

    // 4. Texts of the session and of the properties.
    CComBSTR RemoteDirPart;
    CComBSTR RemoteFilePart;
    CComBSTR StartDirectory;
    CComBSTR CachedRemoteDir;
    CComBSTR DebugFile;
    CComBSTR ListParams;
    CComBSTR BindIP;
    CComBSTR LocalCertBag;
    CComBSTR ClientName;
    CComBSTR VirtualHost;
    CComBSTR LastCommand;
    CComBSTR LastReplyText;
    SHORT ReplyCode = 0;
    CComBSTR GreetingText;
    CComBSTR LoginReplyText;
    CComBSTR FIPS;

    // 5. Counters and numeric properties.
    WORD IdleSeconds = 0;
    SHORT Timeout = 120;
    SHORT Compression = 6;
    LONG Port = 21;
    LONG LastError = 0;
    LONG WakeFlags = 0;
    LONG TransferBufferSize = 32768;
    LONG BufferSize = 0;
    LONG MinDataPort = 0;
    LONG MaxDataPort = 0;
    LONG DataPortCursor = 0;
    BOOL Passive = 1;
    BOOL Blocking = 0;
    BOOL Resume = 0;

    // 6. Flags and values of the running operation and of the server's features.
    BOOL AppendMode = 0;
    BOOL OperationPending = 0;
    BOOL CanCloseData = 0;
    BOOL AbortRequested = 0;
    // LIST, NLST, MLSD, RETR, STOR or APPE has gone out: only then has ABOR a transfer to end.
    BOOL TransferCommandSent = 0;
    LONG LastReplyCode = 0;
    BOOL RemoteSizeUnknown = 0;
    BOOL InsideLoopItem = 0;
    BOOL ItemSkip = 0;
    BOOL DisconnectedFired = 0;
    BOOL AccountSent = 0;
    BOOL LogonFlag = 0;
    BOOL ServerHasClnt = 0;
    BOOL ClntSent = 0;
    BOOL UTF8Encoding = 0;
    BOOL Utf8Settled = 0;
    BOOL MemoryTransfer = 0;
    BOOL UseIPv6 = 0;
    LONG ModeZStep = 0;
    LONG AttrStep = 0;
    LONG AttrFailures = 0;
    LONG AttrMask = 0;
    LONG AttrSizeLow = 0;
    DATE AttrDate = 0;
    LONG PendingError = 0;
    LONG SftpReadPipelineLimit = 0;
    LONG MaxTransferRate = 0;
    // The rate behind TransferRate (64-bit milliseconds, so nothing wraps).
    TransferRateClock RateClock;
    BOOL PassiveReplyFlag = 0;
    BOOL ServerHasMfmt = 0;
    BOOL ServerHasMlst = 0;
    BOOL WalkerCwdPending = 0;
    BOOL CccPlainServer = 0;
    BOOL SmartPut = 1;
    BOOL SmartGet = 1;
    SecureMethodsEnum SecureMethod = SSLv23;
    FingerprintAlgsEnum FingerprintAlg = fpSHA1;
    // The start and the last progress of the running transfer (GetTickCount64), behind
    // TransferTime.
    ULONGLONG TransferStartTick = 0;
    ULONGLONG TransferLastTick = 0;

    // 7. Certificate, state and modes.
    ICertificate* Certificate = nullptr;
    StatesEnum State = Disconnected;
    StatesEnum OperationState = Disconnected;
    AuthenticationsEnum Authentication = authPassword;
    ProtocolsEnum Protocol = FTP;
    TransferModesEnum TransferMode = Binary;

    // 8. Session buffers (each starts with 32768 bytes).
    BOOL TypeImageSent = 0;
    BOOL FinalFlush = 0;
    EncryptionsEnum Encryption = encAny;
    CByteBuffer ReplyBuffer;
    CByteBuffer ReplySnapshot;
    CByteBuffer ListingBuffer;
    CByteBuffer SftpNameEntries;
    CByteBuffer ListingLineCarry;
    // The most memory one listing may come to (its text, name records and items), and the
    // most bytes of GetData's text; past it the operation ends with 8. A field so that tests
    // can reach the bound cheaply.
    static constexpr DWORD kListingTextLimit = DWORD(1) << 30;
    DWORD ListingTextLimit = kListingTextLimit;
    ListingCharge ListingCharged;
    // The FTP listing line arriving now is too long to keep: its bytes go until its end.
    BOOL ListingLineTooLong = 0;
    CByteBuffer CrcChannelOutput;
    CByteBuffer CrcChannelCommand;

    // 9. Positions of the running transfer.
    LONG LogonStep = 0;
    LONGLONG RestartOffset = 0;
    LONGLONG ReceivedBytes = 0;
    LONGLONG RemoteSize = 0;
    LONGLONG RangeStart = 0;
    LONGLONG RangeLength = 0;
    LONGLONG RangeRemaining = 0;
    WCHAR TempFileName[kMaxPath + 1] = {};

    // 10. Listing and data channel.
    TimezonesEnum Timezone = ZoneLocal;
    DirFormats DirFormat = fmtAuto;
    LONG PasvPort = 0;
    BOOL StrictHost = 1;  // passive data connections go to the control connection's server
    BOOL StoreStarted = 0;
    BOOL DataWritable = 0;
    CByteBuffer TransferBuffer{kLargestTransferBuffer};
    LONG UploadPieceLength = 0;
    LONG CheckDirResult = 0;
    BOOL CccShutdownSent = 0;

    // 11. Algorithm lists, sockets, listing collection, proxy, notification interface.
    CComBSTR EncryptionList;
    CComBSTR HMacList;
    CComBSTR SSLCipherList;
    CProxySocketSSH* SshSocket = nullptr;
    CProxySocketSSL* ControlSocket = nullptr;
    CProxySocketSSL* DataSocket = nullptr;
    CzevWinSocket* ActiveControlSocket = nullptr;
    IDirItems* DirItems = nullptr;
    CComBSTR ProxyHostname;
    CComBSTR ProxyLogin;
    CComBSTR ProxyPassword;
    ProxyTypes ProxyType = ProxyNone;
    LONG ProxyPort = 1080;
    IzevFtpNotify* Notification = nullptr;

    // 12. Files, transfer chain, SFTP, MODE Z, multi-file job, keep-alive.
    HANDLE UploadFile = INVALID_HANDLE_VALUE;
    BOOL ControlConnected = 0;
    // The control connection has reported that it can send.
    LONG ControlWritable = 0;
    BOOL ListNamesMode = 0;
    BOOL ChainFlagA = 0;
    BOOL ChainFlagB = 0;
    VARIANT Tag;
    LONG ClientKeyWords[2] = {};
    BOOL ClearDataChannel = 1;
    LONG SftpState = 1;
    DWORD SftpRequestId = 0;
    HANDLE DownloadFile = INVALID_HANDLE_VALUE;
    CByteBuffer* ModeZBuffer = nullptr;
    // The MODE Z streams and the held ASCII line of the running transfer.
    TransferCodecs Codecs;
    BOOL ModeZActive = 0;
    MultiFileJob* Job = nullptr;
    CByteBuffer RemovalStack;
    CByteBuffer RemovalOffsets;
    CComBSTR LoopItemLocal;
    CComBSTR LoopItemRemote;
    DirItemTypes LoopItemType = typeUnknown;
    INT KeepAlive = 0;
    LONG KeepAliveCounter = 0;
    LONG PendingNoops = 0;
    // Replies owed to commands nobody waits for any more, and whether a sent command's final
    // reply is still to come (the FTP reply reader keeps them apart from the awaited reply).
    LONG DiscardReplies = 0;
    // Bytes of stray lines dropped since the last complete reply (bounded like a reply).
    DWORD StrayReplyBytes = 0;
    BOOL AwaitingReply = 0;
    BOOL ReprocessReply = 0;
    BOOL BannerFired = 0;

    // IConnectionPointContainer: the one point of _IzevFtpKyrComEvents.
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // ---- Operation model, errors and debug log (OperationModel.cpp, ErrorReporting.cpp)
    // Stores the state and fires StateChange with the state left; false when the host
    // released the object inside the event (the caller must return at once).
    bool SetState(StatesEnum newState);
    // LastError, its text and the COM error information; returns 0x800A0000 | code.
    HRESULT RaiseError(LONG code);
    HRESULT ReportErrorInfo(LONG code, BSTR text);
    // The completion of every operation; false when the object is gone.
    bool FireDone(LONG code, BSTR text);
    // Entry of a network method: the idle check, then WakeFlags, LastError and
    // OperationPending, then the operation's State. S_OK to go on; otherwise the result.
    HRESULT BeginOperation(StatesEnum operationState);
    // The end of a network method: at once when not blocking, else the blocking wait.
    HRESULT FinishOperation();
    // The end of RemoteCRC on either protocol: the wait, and the text as the result.
    HRESULT FinishChecksum(BSTR* crc);
    // The Timeout rule, once per second with the socket whose timer ticked; false when the
    // object is gone.
    bool CheckTimeout(CzevWinSocket* socket);
    // Connect completion of any socket (the connection front end); false when the object is gone.
    bool OnConnect(int error, CzevWinSocket* socket);
    // ---- Connection front end (Connection.cpp, ConnectWait.cpp, SocketCallbacks.cpp)
    STDMETHODIMP Connect(VARIANT Hostname, VARIANT Port, VARIANT Protocol) override;
    STDMETHODIMP Disconnect(VARIANT WaitLogoff) override;
    HRESULT FailConnectStart(LONG error);
    // The session's proxy into a new socket: the proxy properties, or for ProxyWindows what
    // the current user's Internet settings name.
    void CopyProxySettings(CProxySocketSSL& socket);
    void CopyProxySettings(CProxySocketSSH& socket);
    // Whether the control connection goes through a proxy of types 1 to 5 (ProxyWindows
    // resolved), whose data connections can only be passive.
    bool ControlThroughProxy() const;
    // 30039 when a transfer or listing would need an active data connection through it.
    LONG PassiveRequiredError() const;
    // How a passive data connection goes: ProxyNone (straight), ProxyRelay (to the relay at
    // the passive port) or the tunnel's type.
    ProxyTypes DataProxyRoute() const;
    // The end of Connect: at once when not blocking, else until the logon has ended.
    HRESULT WaitForConnect();
    // Close of any socket; the socket may be deleted when it returns. False when the object
    // is gone (the host released it inside an event).
    bool OnClose(int error, CzevWinSocket* socket);
    // FdCloseSSL's work; false when the object is gone.
    bool HandleCloseSSL(int error, CSSLSocket* socket);
    // The TLS socket's owner callbacks.
    void FdRead(int error, CSSLSocket* socket) override;
    void FdSendSSL(int error, CSSLSocket* socket) override;
    void FdAcceptSSL(int error, CSSLSocket* socket) override;
    void FdConnectSSL(int error, CSSLSocket* socket) override;
    void FdCloseSSL(int error, CSSLSocket* socket) override;
    void FdTimerSSL(UINT_PTR id, CSSLSocket* socket) override;
    bool FireCryptoInformation(CSSLSocket* socket, const char* protocol, const char* cipher,
                               bool& accept) override;
    bool FireHostCertificate(CSSLSocket* socket, X509* certificate, LONG errorCode,
                             const char* errorText, bool& accept) override;
    void AppendControlReply(const char* bytes, DWORD length) override;
    // A new Certificate object holding the server's certificate; null when none can be made.
    ICertificate* MakeServerCertificate(X509* certificate);
    const char* DebugFilePath() override;
    // Supplied by the FTP engine: the control connection's replies, and the data channel.
    // Those that give a flag give false when the object is gone.
    void FdReceiveSSL(int error, CSSLSocket* socket);
    bool FdReceiveData(int error, CzevWinSocket* socket);
    bool FdSendData(int error, CSSLSocket* socket);
    bool OnDataSocketClose(int error, CzevWinSocket* socket);
    bool OnDataSocketConnect(int error, CzevWinSocket* socket);
    bool OnDataSocketAccept(int error, CSSLSocket* socket);
    // The SSH socket's owner callbacks (SftpSession.cpp). FdConnectSSH with 0: the server's
    // first SFTP packet arrived; with an error: the attempt, or after the logon the session,
    // ends.
    void FdConnectSSH(int error, CzevWinSocket* socket);
    void FdCloseSSH(int error, CzevWinSocket* socket);
    void FdAcceptSSH(int error, CzevWinSocket* socket);
    void FdTimerSSH(UINT_PTR id, CzevWinSocket* socket);
    void FdSendSSH(int error, CzevWinSocket* socket);
    // A whole SFTP packet from the server; false when the object is gone.
    bool FdReceiveSSH(CSFTPPacket* packet, CzevWinSocket* socket);
    // The checksum channel's end (its output is in CrcChannelOutput).
    void OnRemoteCRCOutput();
    // A failure after the logon: the running operation ends with Done(code), then the session;
    // false when the object is gone.
    bool EndSftpSession(LONG code);
    void SftpRealPath(const char* path);
    bool SftpOnVersion();
    bool SftpOnRealPath(CSFTPPacket* packet, sftp::ReplyReader& reply, CzevWinSocket* socket);
    // The request senders (SftpRequests.cpp): each records its request in SftpRequests and
    // sets SftpState; false when the object is gone or there is no session.
    bool SendSftpRequest(std::unique_ptr<CSFTPPacket> packet);
    std::unique_ptr<CSFTPPacket> NewSftpRequest(BYTE type, SftpRequestKind kind, LONG state);
    // RemotePath as the server reads it: UTF-8 when UTF8Encoding is set, else ANSI.
    std::string SftpRemotePath() { return SftpRemotePathOf(RemotePath); }
    std::string SftpRemotePathOf(const CComBSTR& path) const;
    bool SftpGetAttributes(bool followLinks);
    bool SftpOpenDir();
    bool SftpReadDir();
    bool SftpClose();
    bool SftpMakeDir();
    bool SftpRemoveDir();
    bool SftpRename(const std::string& oldName, const std::string& newName);
    bool SftpDeleteFile();
    bool SftpSetStat(const SftpAttrRecord& record);
    bool SftpStatFor(SftpRequestKind kind);
    // The reply side (SftpReplies.cpp, SftpListing.cpp); each false when the object is gone.
    bool SftpDispatch(CSFTPPacket* packet, const SftpOutstandingRequest& request,
                      sftp::ReplyReader& reply, CzevWinSocket* socket);
    // Ends the running operation once: what it still has outstanding is drained, the State
    // goes back to Connected and Done fires.
    bool SftpEndOperation(LONG code, BSTR text);
    bool SftpEndWithStatus(DWORD status);
    bool SftpOnGeneralMethod(CSFTPPacket* packet, sftp::ReplyReader& reply);
    bool SftpOnAttributes(CSFTPPacket* packet, sftp::ReplyReader& reply);
    bool SftpOnSetAttrsStat(CSFTPPacket* packet, sftp::ReplyReader& reply);
    // The ATTRS a STAT or LSTAT answers; false when the operation ended instead (alive: the
    // object is still there).
    bool SftpTakeAttrs(CSFTPPacket* packet, sftp::ReplyReader& reply, SftpAttrRecord& record,
                       bool& alive);
    bool SftpOnDirHandle(CSFTPPacket* packet, sftp::ReplyReader& reply);
    bool SftpOnListDir(CSFTPPacket* packet, sftp::ReplyReader& reply);
    // A listing past its bound (or past the memory there is) keeps nothing and ends with 8.
    bool SftpDropListing();
    bool SftpOnCloseFile(CSFTPPacket* packet, sftp::ReplyReader& reply);
    // Ends a listing through the CLOSE of its handle; code and text come with Done then.
    bool SftpCloseWithError(LONG code, BSTR text);
    SftpRequestTable SftpRequests;
    // The open remote handle of the running listing (at most 256 bytes).
    std::string SftpHandle;
    // The end an operation waiting for its CLOSE reply will report.
    LONG SftpPendingError = 0;
    CComBSTR SftpPendingText;
    // The transfers over SFTP (SftpTransferStart.cpp, SftpDownload.cpp, SftpUpload.cpp);
    // each false when the object is gone.
    bool SftpBeginDownload();
    bool SftpBeginUpload();
    bool SftpCheckPermissions(const std::string& path, LONG state);
    bool SftpOpenFile(DWORD flags);
    // A READ or WRITE on the open handle at offset (counted from RangeStart), queued on the
    // SSH socket; the caller flushes the queue.
    void SftpQueueRead(ULONGLONG offset, DWORD length);
    void SftpQueueWrite(ULONGLONG offset, const BYTE* data, DWORD length);
    void SftpQueueHandleRequest(BYTE type, SftpRequestKind kind, ULONGLONG offset, DWORD length,
                                const BYTE* data);
    bool SftpOnCheckPermissions(CSFTPPacket* packet, sftp::ReplyReader& reply);
    bool SftpOnUploadCheck(CSFTPPacket* packet, sftp::ReplyReader& reply, bool second);
    bool SftpOpenUploadTarget();
    bool SftpOnHandle(CSFTPPacket* packet, sftp::ReplyReader& reply);
    bool SftpStartReceiving();
    bool SftpStartSending();
    // Download: the READs that keep the pipeline full, and the answer to one of them.
    bool SftpRequestReads();
    bool SftpOnReceiveFile(CSFTPPacket* packet, const SftpOutstandingRequest& request,
                           sftp::ReplyReader& reply);
    bool SftpTakeData(const SftpOutstandingRequest& request, std::string_view data);
    bool SftpDeliverInOrder(ULONGLONG offset, std::string_view data);
    // The server said end of file for a READ at offset.
    void SftpTakeEnd(ULONGLONG offset);
    // The next bytes of the file in order: AscII lines joined, then to the file or the host.
    bool SftpPassOn(const BYTE* bytes, DWORD length);
    bool SftpHandOver(const BYTE* bytes, DWORD length);
    bool SftpReceiveProgress();
    bool SftpEndDownloadIfDone();
    // Upload: one WRITE (more is cleared when the loop should stop), the loop that keeps the
    // pipeline full, and the answer to a WRITE.
    bool SftpSendFileData(bool* more);
    bool SftpPumpUpload();
    bool SftpOnWriteAck(CSFTPPacket* packet, sftp::ReplyReader& reply);
    bool SftpReadSource(bool* ended);
    // The first failure of a transfer, and the end with it: the handle is closed (its
    // CLOSE's answer ends the transfer) and the answers still in flight are drained.
    void SftpFailTransfer(LONG code, const CComBSTR& text);
    bool SftpEndFailedTransfer();
    // The local side of a transfer that ends with code: the file closed (a download's cut
    // back to the bytes it holds without gaps when it failed), and GetData's or PutData's
    // temporary file read back or deleted. The code, or the read-back's failure.
    LONG SftpFinishLocal(LONG code);
    SftpTransfer SftpXfer;
    // SetAttributes: what the host gave, completed by a STAT before the SETSTAT goes out.
    SftpAttrRecord SftpSetRecord;
    static constexpr DWORD kSetAtime = 1, kSetMtime = 2, kSetUid = 4, kSetGid = 8;
    DWORD SftpSetMissing = 0;
    std::string DebugPathUtf8;
    // Keeps the password, account and proxy password out of every debug line written on
    // this object's thread, a server's echo of them included.
    struct SecretMasker final : DebugSecretMasker {
        explicit SecretMasker(CzevFtpKyrCom& o) : owner(o) {}
        void MaskDebugSecrets(std::string& line) override { owner.MaskDebugSecrets(line); }
        CzevFtpKyrCom& owner;
    };
    SecretMasker DebugMasker{*this};
    void MaskDebugSecrets(std::string& line);
    // The client certificate and key of the session, for its TLS connections.
    ClientCredentials SessionCredentials;
    // One pass of the blocking wait; false when it met WM_QUIT (its code in *quitCode).
    bool PumpMessages(int* quitCode = nullptr);
    // One line of the debug log when DebugFile is set.
    template <class... A>
    void DebugLog(const char* format, const A&... args) {
        if (DebugFile.Length() == 0) return;
        DebugLogTo(DebugUtf8(DebugFile.View()).c_str(), format, args...);
    }
    STDMETHODIMP get_StateText(VARIANT State, BSTR* pVal) override;
    STDMETHODIMP get_ErrorText(LONG ErrorNum, BSTR* pVal) override;
    STDMETHODIMP get_State(StatesEnum* pVal) override;
    STDMETHODIMP get_LastError(LONG* pVal) override;
    STDMETHODIMP put_LastError(LONG newVal) override;

    // ---- Host calls (HostCalls.cpp, SessionEnd.cpp). A host may call Disconnect or Abort, or
    // release its last reference, from inside any event.
    // Held by every call into the object (its operation methods, each message of its sockets'
    // windows, each event): the object outlives the call. A host that drops its last reference
    // meanwhile leaves the object to the holds, and the last hold deletes it.
    class CallScope {
      public:
        explicit CallScope(CzevFtpKyrCom& o) : m_o(o) {
            ++m_o.CallHolds;
            m_o.AddRef();
        }
        ~CallScope() {
            --m_o.CallHolds;
            m_o.Release();
        }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

      private:
        CzevFtpKyrCom& m_o;
    };
    LONG CallHolds = 0;
    // The host has released its last reference: no further event reaches it.
    BOOL HostReleased = 0;
    // Counts the sessions ended; an event across which it moved ended the session under the
    // code that fired it, which then stops at once.
    ULONG SessionEnds = 0;
    // How deep the object is inside events it fired.
    LONG EventDepth = 0;
    // The host's last reference went while a call held the object: the session ends as a
    // Disconnect ends it, without events.
    void OnHostReleased() noexcept;
    // Ends the session and what runs in it: a Connect under way gets Connected(code), any
    // other operation Done(code), then State Disconnected and Disconnected.
    void EndSession(LONG code);
    // Closes the control connection (and the data connection) without a word to the server.
    void DropControlConnection();
    // What an operation method returns when an event stopped it (the host ended the
    // session or released the object there): the error the operation ended with.
    HRESULT StoppedResult();
    // The result of an interface method that failed with an exception (E_OUTOFMEMORY when
    // memory ran out). An operation running outside events ends with 8, and the session with
    // it, since what was under way is unknown.
    HRESULT HostCallFailed() noexcept;
    // A socket handler that failed with an exception: the operation and the session end.
    void EndAfterFailure() noexcept;
    struct SocketGuard final : SocketCallGuard {
        explicit SocketGuard(CzevFtpKyrCom& o) : owner(o) {}
        void EnterSocketCall() override;
        void LeaveSocketCall() override;
        void SocketCallFailed() override { owner.EndAfterFailure(); }
        CzevFtpKyrCom& owner;
    };
    SocketGuard SocketCalls{*this};

    // ---- Events (Events.cpp, Completion.cpp, EventProxy.h): each wrapper returns false when
    // the host released the object inside the event.
    CProxy_IzevFtpKyrComEvents Events{this};
    bool FireConnected(LONG code, BSTR text);
    bool FireDisconnected();
    bool FireStateChange(StatesEnum oldState);
    bool FireHostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept);
    bool FireHostCertificate(ICertificate* cert, LONG code, BSTR text, VARIANT_BOOL* accept);
    bool FireProgress(LONG position, LONG total);
    bool FireProgress64(LONG positionLo, LONG positionHi, LONG totalLo, LONG totalHi);
    bool NotifyProgress(DWORD positionLo, DWORD positionHi, DWORD totalLo, DWORD totalHi);
    bool NotifyProgress(ULONGLONG position, ULONGLONG total) {
        return NotifyProgress(static_cast<DWORD>(position), static_cast<DWORD>(position >> 32),
                              static_cast<DWORD>(total), static_cast<DWORD>(total >> 32));
    }
    bool FireListItems(BSTR fileInfo);
    // Listing lines as the server sent them, in UTF-8 or the ANSI code page by UTF8Encoding.
    bool FireListItemsText(std::string_view lines);
    bool FireAttributes(LONG size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                        DATE modificationTime);
    bool FireAttributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                          DATE accessTime, DATE modificationTime);
    bool NotifyAttributes(DWORD sizeLo, DWORD sizeHi, LONG uid, LONG gid, LONG permissions,
                          DATE accessTime, DATE modificationTime);
    bool FireFTPReply(BSTR command, SHORT code, BSTR text);
    bool FirePreTranslateCommand(BSTR* command);
    bool FirePreTranslateReply(SHORT* code, BSTR* reply);
    bool FireLoopItem(BSTR* localFile, BSTR* remoteFile, DirItemTypes type, VARIANT_BOOL* skip);
    bool FireLoopError(LONG* code, BSTR text);
    bool FireFileTransferData(SAFEARRAY** data);
    bool FireFileTransferDataBuffer(CByteBuffer& buffer, bool writeBack);
    bool FireLoginChallenge(BSTR challenge, BSTR* response);
    bool FireCryptoInformation(BSTR protocol, BSTR remoteName, BSTR scCipher, BSTR csCipher,
                               BSTR keys, VARIANT_BOOL* accept);
    bool FireSiteReply(SHORT code, BSTR text);
    bool FireBanner(BSTR text);
    // The Done event itself (FireDone decides whether it fires).
    bool FireDoneEvent(LONG code, BSTR text);
    // Supplied by the FTP engine and the multi-file walker.
    void ConsumeNoopReplies();
    // The FTP control channel (ftp/ControlChannel.cpp): removes the reply at the front of
    // ReplyBuffer; fires Banner once per connection from the buffered greeting.
    void ConsumeCommand();
    bool CollectBanner();
    void LoopFilesStep(LONG code, BSTR text);

    // ---- Multi-file walker (component/MultiFile*.cpp, component/LocalTree.cpp)
    STDMETHODIMP GetFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) override;
    STDMETHODIMP PutFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) override;
    STDMETHODIMP DeleteFiles(VARIANT RemotePath, VARIANT MaxLevel) override;
    STDMETHODIMP LoopFiles(VARIANT RemotePath, VARIANT MaxLevel) override;
    // The walk of a remote tree behind DeleteFiles (mode 1) and LoopFiles (mode 0).
    virtual HRESULT WalkRemoteTree(VARIANT remotePath, VARIANT maxLevel, LONG mode);
    // A new job replaces any old one and its first item starts; then the blocking wait.
    HRESULT StartWalk(LONG mode, std::u16string_view localPath, std::u16string_view remotePath,
                      const VARIANT& maxLevel);
    HRESULT WaitForWalk();
    // Queues the contents of the job's local folder LocalBase + SubPath.
    void ScanLocalDir();
    // The folders DeleteFiles removes last, deepest first.
    void PushRemovalFolder(const std::string& path);
    std::string PopRemovalFolder();
    // Counts the steps, so a start can tell whether a completion reached the step.
    ULONGLONG WalkStepsRun = 0;

    // ---- FTP control channel (ftp/ControlChannel.cpp, ftp/ControlSenders.cpp,
    // ftp/ReplyDispatcher.cpp, ftp/LogonHost.cpp)
    // Sends one command line; Refused when its text holds CR, LF or NUL, Released when the
    // host released the object inside PreTranslateCommand.
    FtpSendResult SendCommand(BSTR command);
    FtpSendResult SendCommandA(const char* command);
    // The code of the complete reply at the front of ReplyBuffer, or 0 when none is ready.
    LONG ReadServerResponse(CzevWinSocket* socket);
    LONG GetServerResponse(CzevWinSocket* socket);
    // The server sent more than a reply may hold: the session ends with 30011.
    void EndSessionOnReplyFlood();
    // The logon's reply handler (greeting up to Connected).
    void OnLogonReply(CzevWinSocket* socket);
    // The small senders: each clears ReplyBuffer, sets its State and sends; false when the
    // object is gone or nothing could be sent.
    bool SendCwd(CComBSTR path);
    bool SendRmd();
    bool SendMkd();
    bool SendRnfr(CComBSTR oldName);
    bool SendDele();
    bool SendType(const char* letter);
    bool SendSize();
    void OnSiteReply(LONG code);
    // The reply error convention: the data socket goes, State Connected, Done(40000 + code)
    // with the reply's first-line text. False when the object is gone.
    bool FailWithReply(LONG code);
    // A command the session could not send (its text held CR, LF or NUL): State Connected and
    // Done(380). False when the object is gone.
    bool FailUnsafeCommand();
    // SendCommand for an operation under way: a command that could not go out for its text
    // ends the operation with Done(380). True only when it was sent.
    bool SendOrFail(BSTR command);

    // ---- Reply handlers of the other FTP operations, called by the dispatcher.
    // The transfer chain and data channel (ftp/Transfer*.cpp, ftp/DataChannel*.cpp).
    void OnTypeReply(LONG code);
    void OnCwdReply(LONG code);
    void OnSizeReply(LONG code);
    void OnRestReply(LONG code);
    void NextTransferStep();
    LONG OnPassiveReply(CzevWinSocket* socket);
    void OnListReply(LONG code);
    void OnRetrieveReply(LONG code);
    void OnStoreReply(LONG code);
    // ---- Data channel (ftp/DataChannel*.cpp, ftp/DataPumps.cpp); OpenDataChannel is
    // declared with the transfer chain.
    // Drops the socket's queued notifications and timer ticks, closes its handle and, when
    // deleteObject is set, deletes it (DataSocket is left as it is).
    void DiscardSocket(CzevWinSocket* socket, bool deleteObject);
    // FTPS protects the data connections of FTPSwithdata, and of FTPSimplicit unless the
    // server refused PROT P.
    bool ProtectedDataChannel() const;
    // The transfer ends without its final reply: the data socket and the local file go,
    // State Connected, Done(code, text). False when the object is gone.
    bool EndTransfer(LONG code, BSTR text);
    // The running transfer's data socket, local file and upload source go; the rate clock
    // stops without a rate.
    void DropTransfer();
    // Helpers of the data channel: a new data socket with the session's settings (null after
    // Done(30052)); the TLS handshake once the connection is up and the transfer command is
    // out; the transfer's end after its final reply.
    CProxySocketSSL* NewDataSocket();
    void StartDataTls();
    void CloseDataSocket(bool shutdownFirst);
    // 0: the final reply completes the transfer now; 1: it waits for the data connection's
    // close; 2: the transfer ended meanwhile (or the object is gone): nothing more to do.
    int HoldFinalReply();
    void CompleteTransfer();
    // A binary download has ended short of the size the server announced (or of its range).
    bool DownloadEndedShort() const;
    void OnTransferReply(LONG code);
    bool OpenDownloadFile();
    // The download and listing pump; false when the object is gone.
    bool PumpData(int error, CzevWinSocket* socket);
    bool ReceiveListing(CzevWinSocket* socket);
    // Keeps the bytes of one listing piece and adds its complete lines to lines as CR LF
    // lines; a line too long to keep goes. False past the bound or the memory there is.
    bool TakeListingPiece(std::string_view piece, std::string& lines);
    // A listing past its bound (or past the memory there is) ends with 8; false when the
    // object is gone.
    bool DropListing();
    bool ReceiveFile(int error, CzevWinSocket* socket);
    // Where a download's local bytes go: the local file, or the host (FileTransferData).
    std::function<bool(const BYTE*, DWORD)> LocalSink(CzevWinSocket* socket, CByteBuffer& piece);
    // The ASCII line still held back goes out (the data connection has ended); false when the
    // object is gone.
    bool FlushHeldLine(CzevWinSocket* socket);
    // The upload pump's end: everything is handed over, the connection is closed.
    bool FinishUpload(CProxySocketSSL* socket);
    // The last passive server port PasvPort was bound for (0: none on this connection).
    LONG LastPasvPort = 0;
    // Whether the passive command was EPSV (its reply is read in that form).
    BOOL PassiveExtended = 0;
    // The transfer command is out: the data connection's TLS may start.
    BOOL DataTlsPermitted = 0;
    // The data connection is up (connected, or the control peer's connection accepted).
    BOOL DataConnectionUp = 0;
    // The local file of this download has been opened: a later 150 never truncates it.
    BOOL DownloadOpened = 0;
    // Connections to the active-mode port from another host than the control peer, refused.
    LONG RefusedDataConnections = 0;
    // The upload's source and what it has not handed to the socket yet.
    std::unique_ptr<UploadPump> Upload;

    // Remote operations (ftp/CommandReplies*.cpp).
    void OnMakeDirReply(LONG code);
    void OnRemoveReply(LONG code);
    void OnRenameReply(LONG code);
    void OnClearCommandChannelReply(LONG code);
    void OnRemoteCRCReply(LONG code);
    void OnCheckDirReply(LONG code);
    void OnGetAttributesReply(LONG code);
    void OnSetAttributesReply(LONG code);
    void OnAbortReply(LONG code, CzevWinSocket* socket);
    // An aborted transfer refused by its server (426 and the like): the data connection goes
    // and the marker PWD is sent, so the abort ends as one whose transfer completed.
    void EndAbortedTransfer();

    // ---- Remote operations (component/RemoteOps*.cpp, ftp/CommandReplies*.cpp)
    STDMETHODIMP MakeDir(VARIANT RemotePath) override;
    STDMETHODIMP RemoveDir(VARIANT RemotePath) override;
    STDMETHODIMP DeleteFile(VARIANT RemotePath) override;
    STDMETHODIMP Rename(BSTR NewRemotePath, VARIANT OldRemotePath) override;
    STDMETHODIMP CheckDir(VARIANT RemotePath, LONG* ErrorCode) override;
    STDMETHODIMP GetAttributes(VARIANT RemotePath, VARIANT_BOOL FollowSymLink) override;
    STDMETHODIMP GetDate(VARIANT RemotePath, DATE* pVal) override;
    STDMETHODIMP GetSize(VARIANT RemotePath, LONG* pVal) override;
    STDMETHODIMP SetAttributes(VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid,
                               VARIANT Permissions, VARIANT AccessTime,
                               VARIANT ModificationTime) override;
    STDMETHODIMP SetAttributes64(VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid,
                                 VARIANT Gid, VARIANT Permissions, VARIANT AccessTime,
                                 VARIANT ModificationTime) override;
    STDMETHODIMP Site(BSTR Command, BSTR* pVal) override;
    STDMETHODIMP RawSend(BSTR Data) override;
    STDMETHODIMP RawReceived(BSTR Data) override;
    STDMETHODIMP ClearCommandChannel() override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP RemoteCRC(IntegrityCheckEnum Type, BSTR RemotePath, VARIANT FileStart,
                           VARIANT FileLength, BSTR* crc) override;
    STDMETHODIMP LocalCRC(IntegrityCheckEnum Type, BSTR LocalPath, VARIANT FileStart,
                          VARIANT FileLength, BSTR* crc) override;
    STDMETHODIMP ListDir(VARIANT RemotePath) override;
    STDMETHODIMP ListNames(VARIANT RemotePath) override;
    // The listing behind both: TYPE A, then the transfer chain sends LIST, MLSD or NLST.
    HRESULT ListDirInternal(VARIANT RemotePath);
    // The attribute query behind GetAttributes, GetDate and GetSize (mask: 1 size, 8 times).
    HRESULT QueryAttributes(VARIANT RemotePath, VARIANT_BOOL FollowSymLink, LONG mask);
    HRESULT SetAttributesInternal(VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid,
                                  VARIANT Gid, VARIANT Permissions, VARIANT AccessTime,
                                  VARIANT ModificationTime, LONG timesAreLocal);
    // The start shared by the name operations: the entry checks, the path argument (380 for
    // one that holds CR, LF or NUL, before anything is sent), the path parts emptied and the
    // operation flags set. S_OK to go on.
    HRESULT BeginRemoteOperation(const VARIANT& remotePath, bool forgetCachedDir = true);
    // The path argument into RemotePath; 380 when its text could not go into a command.
    HRESULT TakeRemotePath(const VARIANT& remotePath);
    // Sends a command the operation's reply handler answers, in the State already set; false
    // when nothing went out, and then the object may be gone: the caller returns at once.
    bool SendOperationCommand(BSTR command);
    // Writes bytes to the control socket as they stand (SITE, raw data, CCC).
    void WriteControlRaw(const std::string& bytes);
    // Bytes of the running operation onto the control socket; what it takes restarts the
    // Timeout count (keep-alives go to the socket directly and restart nothing).
    int SendControlBytes(const char* bytes, int length);
    // The attribute record of the last query: every field -1 until a reply fills it.
    SftpAttrRecord AttrRecord;

    // ---- Transfer set-up chain (ftp/TransferChain*.cpp) and transfer methods
    // (component/TransferMethods*.cpp)
    STDMETHODIMP GetFile(VARIANT LocalPath, VARIANT RemoteFile) override;
    STDMETHODIMP GetFileAt(VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePos,
                           LONG Size) override;
    STDMETHODIMP GetFileAt64(VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePosLo,
                             LONG RemotePosHi, LONG SizeLo, LONG SizeHi) override;
    STDMETHODIMP GetData(VARIANT RemoteFile) override;
    STDMETHODIMP PutFile(VARIANT LocalFile, VARIANT RemotePath) override;
    STDMETHODIMP PutFileAt(VARIANT LocalFile, VARIANT RemotePath, LONG RemotePos) override;
    STDMETHODIMP PutFileAt64(VARIANT LocalFile, VARIANT RemotePath, LONG RemotePosLo,
                             LONG RemotePosHi) override;
    STDMETHODIMP AppendFile(VARIANT LocalFile, VARIANT RemotePath) override;
    STDMETHODIMP AppendFileFrom(VARIANT LocalFile, VARIANT RemotePath, VARIANT LocalPos) override;
    STDMETHODIMP PutData(BSTR Data, VARIANT RemoteFile) override;
    STDMETHODIMP AppendData(BSTR Data, VARIANT RemoteFile) override;
    // The workers behind them (the multi-file walker calls them too).
    virtual HRESULT GetFileInternal(VARIANT localPath, VARIANT remoteFile);
    virtual HRESULT PutFileInternal(VARIANT localFile, VARIANT remotePath);
    virtual HRESULT PutFileAtInternal(VARIANT localFile, VARIANT remotePath, LONGLONG start);
    HRESULT PutDataImpl(BSTR data, VARIANT remoteFile);
    HRESULT PutDataFromMemory(const BYTE* bytes, LONG count, VARIANT remoteFile);
    // The temporary file of GetData, PutData and AppendData: the one left over is deleted,
    // then a new empty one (readable by the user only) is made. 0, or 30032.
    LONG MakeTemporaryFile();
    void DeleteTemporaryFile();
    // GetData's ending: the temporary file's bytes become the listing text (ListItem) and the
    // file is deleted. 0, or 30023 when it cannot be read (never an empty success).
    LONG ReadBackTemporaryFile();
    // The chain's steps after the reply handlers above.
    void SendRest(LONG code);
    // 1 when a transfer command went out, else 0.
    LONG SendTransferCommand();
    // Switches the MODE Z streams on for this transfer; false when that failed and the
    // operation has ended (or the object is gone).
    bool EnableModeZ(LONG level);
    // Defined with the data channel: PASV/EPSV or PORT/EPRT for the running transfer; 1 when
    // sent, 0 when the operation ended or the object is gone.
    LONG OpenDataChannel(CzevWinSocket* control);
    // The CWD in flight names the directory part of RemotePath (its success makes that the
    // recorded directory) or the whole RemotePath (to learn whether it is a folder).
    BOOL CwdNamesDirPart = 0;
    BOOL CwdNamesWholePath = 0;
    // The multi-file walk's next GetFile names a file its listing showed: the chain needs no
    // CWD of the whole path to learn whether it is a folder, the folder changed to last stays
    // known, and a TYPE I still in force is not sent again. Taken over by that GetFile into
    // RemoteKnownAsFile.
    BOOL WalkerKnowsFile = 0;
    BOOL RemoteKnownAsFile = 0;

    // ---- Properties (Properties*.cpp)
    // A text that goes into an FTP command: a line break or NUL in it is refused with 380.
    HRESULT PutCommandText(CComBSTR& field, BSTR value);
    // Makes the DirItems collection and parses the buffered listing into it.
    HRESULT BuildDirItems();
    // Empties the listing text, its name records, the held line and what they were charged.
    void ClearListingText();
    // What the listing objects read of their owner, and the link they reach it by (cleared
    // by the destructor, so items a host keeps never reach a released object).
    LONG DirItemsTimezone() const override { return Timezone; }
    DirOwnerRef DirOwner;
    STDMETHODIMP put_MyIP(BSTR v) override;
    STDMETHODIMP put_MyHostname(BSTR v) override;
    STDMETHODIMP get_Hostname(BSTR* p) override;
    STDMETHODIMP put_Hostname(BSTR v) override;
    STDMETHODIMP get_Port(LONG* p) override;
    STDMETHODIMP put_Port(LONG v) override;
    STDMETHODIMP get_Protocol(ProtocolsEnum* p) override;
    STDMETHODIMP put_Protocol(ProtocolsEnum v) override;
    STDMETHODIMP get_Version(BSTR* p) override;
    STDMETHODIMP put_Version(BSTR) override;
    STDMETHODIMP get_Timeout(SHORT* p) override;
    STDMETHODIMP put_Timeout(SHORT v) override;
    STDMETHODIMP get_Blocking(VARIANT_BOOL* p) override;
    STDMETHODIMP put_Blocking(VARIANT_BOOL v) override;
    STDMETHODIMP get_Login(BSTR* p) override;
    STDMETHODIMP put_Login(BSTR v) override;
    STDMETHODIMP get_Password(BSTR* p) override;
    STDMETHODIMP put_Password(BSTR v) override;
    STDMETHODIMP get_Account(BSTR* p) override;
    STDMETHODIMP put_Account(BSTR v) override;
    STDMETHODIMP get_VirtualHost(BSTR* p) override;
    STDMETHODIMP put_VirtualHost(BSTR v) override;
    STDMETHODIMP put_ClientName(BSTR v) override;
    STDMETHODIMP get_Authentication(AuthenticationsEnum* p) override;
    STDMETHODIMP put_Authentication(AuthenticationsEnum v) override;
    STDMETHODIMP get_UseIPv6(VARIANT_BOOL* p) override;
    STDMETHODIMP put_UseIPv6(VARIANT_BOOL v) override;
    STDMETHODIMP get_UTF8Encoding(VARIANT_BOOL* p) override;
    STDMETHODIMP put_UTF8Encoding(VARIANT_BOOL v) override;
    STDMETHODIMP get_KeepAlive(INT* p) override;
    STDMETHODIMP put_KeepAlive(INT v) override;
    STDMETHODIMP get_BindIP(BSTR* p) override;
    STDMETHODIMP put_BindIP(BSTR v) override;
    STDMETHODIMP get_ProxyType(ProxyTypes* p) override;
    STDMETHODIMP put_ProxyType(ProxyTypes v) override;
    STDMETHODIMP get_ProxyHostname(BSTR* p) override;
    STDMETHODIMP put_ProxyHostname(BSTR v) override;
    STDMETHODIMP get_ProxyLogin(BSTR* p) override;
    STDMETHODIMP put_ProxyLogin(BSTR v) override;
    STDMETHODIMP get_ProxyPassword(BSTR* p) override;
    STDMETHODIMP put_ProxyPassword(BSTR v) override;
    STDMETHODIMP get_ProxyPort(LONG* p) override;
    STDMETHODIMP put_ProxyPort(LONG v) override;
    STDMETHODIMP get_LocalPath(BSTR* p) override;
    STDMETHODIMP put_LocalPath(BSTR v) override;
    STDMETHODIMP get_RemotePath(BSTR* p) override;
    STDMETHODIMP put_RemotePath(BSTR v) override;
    STDMETHODIMP get_ListParams(BSTR* p) override;
    STDMETHODIMP put_ListParams(BSTR v) override;
    STDMETHODIMP get_Resume(VARIANT_BOOL* p) override;
    STDMETHODIMP put_Resume(VARIANT_BOOL v) override;
    STDMETHODIMP get_Passive(VARIANT_BOOL* p) override;
    STDMETHODIMP put_Passive(VARIANT_BOOL v) override;
    STDMETHODIMP get_StrictHost(VARIANT_BOOL* p) override;
    STDMETHODIMP put_StrictHost(VARIANT_BOOL v) override;
    STDMETHODIMP get_SmartPut(VARIANT_BOOL* p) override;
    STDMETHODIMP put_SmartPut(VARIANT_BOOL v) override;
    STDMETHODIMP get_SmartGet(VARIANT_BOOL* p) override;
    STDMETHODIMP put_SmartGet(VARIANT_BOOL v) override;
    STDMETHODIMP get_TransferMode(TransferModesEnum* p) override;
    STDMETHODIMP put_TransferMode(TransferModesEnum v) override;
    STDMETHODIMP get_DirFormat(DirFormats* p) override;
    STDMETHODIMP put_DirFormat(DirFormats v) override;
    STDMETHODIMP get_Timezone(TimezonesEnum* p) override;
    STDMETHODIMP put_Timezone(TimezonesEnum v) override;
    STDMETHODIMP get_Compression(SHORT* p) override;
    STDMETHODIMP put_Compression(SHORT v) override;
    STDMETHODIMP get_BufferSize(LONG* p) override;
    STDMETHODIMP put_BufferSize(LONG v) override;
    STDMETHODIMP get_MaxTransferRate(LONG* p) override;
    STDMETHODIMP put_MaxTransferRate(LONG v) override;
    STDMETHODIMP get_TransferRate(LONG* p) override;
    STDMETHODIMP get_TransferTime(LONG* p) override;
    STDMETHODIMP get_PasvPort(LONG* p) override;
    STDMETHODIMP put_PasvPort(LONG v) override;
    STDMETHODIMP get_MinDataPort(LONG* p) override;
    STDMETHODIMP put_MinDataPort(LONG v) override;
    STDMETHODIMP get_MaxDataPort(LONG* p) override;
    STDMETHODIMP put_MaxDataPort(LONG v) override;
    STDMETHODIMP put_ItemSkip(VARIANT_BOOL v) override;
    STDMETHODIMP get_ListItem(BSTR* p) override;
    STDMETHODIMP get_DirItems(IDirItems** p) override;
    STDMETHODIMP get_Certificate(ICertificate** p) override;
    STDMETHODIMP putref_Certificate(ICertificate* v) override;
    STDMETHODIMP get_Encryption(EncryptionsEnum* p) override;
    STDMETHODIMP put_Encryption(EncryptionsEnum v) override;
    STDMETHODIMP get_EncryptionList(BSTR* p) override;
    STDMETHODIMP put_EncryptionList(BSTR v) override;
    STDMETHODIMP get_HMacList(BSTR* p) override;
    STDMETHODIMP put_HMacList(BSTR v) override;
    STDMETHODIMP get_SSLCipherList(BSTR* p) override;
    STDMETHODIMP put_SSLCipherList(BSTR v) override;
    STDMETHODIMP get_SecureMethod(SecureMethodsEnum* p) override;
    STDMETHODIMP put_SecureMethod(SecureMethodsEnum v) override;
    STDMETHODIMP get_FingerprintAlg(FingerprintAlgsEnum* p) override;
    STDMETHODIMP put_FingerprintAlg(FingerprintAlgsEnum v) override;
    STDMETHODIMP get_LocalCertBag(BSTR* p) override;
    STDMETHODIMP put_LocalCertBag(BSTR v) override;
    STDMETHODIMP get_FIPS(BSTR* p) override;
    STDMETHODIMP put_FIPS(BSTR v) override;
    STDMETHODIMP get_DebugFile(BSTR* p) override;
    STDMETHODIMP put_DebugFile(BSTR v) override;
    STDMETHODIMP get_Notification(IzevFtpNotify** p) override;
    STDMETHODIMP putref_Notification(IzevFtpNotify* v) override;
    STDMETHODIMP get_Tag(VARIANT* p) override;
    STDMETHODIMP put_Tag(VARIANT v) override;

  protected:
    explicit CzevFtpKyrCom(IUnknown* outer);
    virtual ~CzevFtpKyrCom();

  private:
    // The non-delegating IUnknown handed to an aggregating outer object.
    struct InnerUnknown : IUnknown {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        CzevFtpKyrCom* owner = nullptr;
    } m_inner;

    void LookUpLocalHost();
    void CloseFileHandles();
};
