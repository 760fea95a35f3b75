// The main object behind zevFtpKyrCom: the properties, the session state, the buffers of the
// control and listing text, the sockets and the event sinks. Every subsystem adds its member
// functions to this class in its own files; the fields are declared here, in their groups.
#pragma once

#include <zlib.h>

#include "component/BstrAnsi.h"
#include "component/ByteBuffer.h"
#include "component/Module.h"
#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

class CzevWinSocket;
class CProxySocketSSL;
class CProxySocketSSH;
struct MultiFileJob;

class CzevFtpKyrCom : public ISupportErrorInfo,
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
    LONG SftpOutstandingRequests = 0;
    LONG SftpReadPipelineLimit = 0;
    LONG MaxTransferRate = 0;
    ULONGLONG TransferClockBytes = 0;
    DWORD TransferClockStart = 0;
    LONG KeptTransferRate = 0;
    BOOL PassiveReplyFlag = 0;
    BOOL ServerHasMfmt = 0;
    BOOL ServerHasMlst = 0;
    BOOL WalkerCwdPending = 0;
    BOOL CccPlainServer = 0;
    BOOL SmartPut = 1;
    BOOL SmartGet = 1;
    SecureMethodsEnum SecureMethod = SSLv23;
    FingerprintAlgsEnum FingerprintAlg = fpSHA1;
    DWORD TransferStartTick = 0;
    DWORD TransferLastTick = 0;

    // 7. Certificate, state and modes.
    ICertificate* Certificate = nullptr;
    StatesEnum State = Disconnected;
    StatesEnum OperationState = Disconnected;
    AuthenticationsEnum Authentication = authPassword;
    ProtocolsEnum Protocol = FTP;
    TransferModesEnum TransferMode = Binary;

    // 8. Session buffers (each starts with 32768 bytes).
    CByteBuffer AsciiRemainder;
    BOOL TypeImageSent = 0;
    BOOL FinalFlush = 0;
    EncryptionsEnum Encryption = encAny;
    CByteBuffer ReplyBuffer;
    CByteBuffer ReplySnapshot;
    CByteBuffer ListingBuffer;
    CByteBuffer SftpNameEntries;
    CByteBuffer ListingLineCarry;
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
    char TempFileName[kMaxPath + 1] = {};

    // 10. Listing and data channel.
    TimezonesEnum Timezone = ZoneLocal;
    DirFormats DirFormat = fmtAuto;
    LONG PasvPort = 0;
    BOOL StrictHost = 0;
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
    LONG ControlConnectedWord = 0;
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
    z_stream InflateStream = {};
    z_stream DeflateStream = {};
    BOOL InflateInitialised = 0;
    BOOL DeflateInitialised = 0;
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
    BOOL ReprocessReply = 0;
    BOOL BannerFired = 0;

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
    void DeleteControlSockets();
};
