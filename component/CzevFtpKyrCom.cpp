#include "component/CzevFtpKyrCom.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "component/AlgorithmLists.h"
#include "component/SocketRelease.h"
#include "net/openssl_functions.h"
#include "net/win_socket.h"

namespace {

// What the host sees as ClientName when the executable's name gives nothing.
constexpr char16_t kDefaultClientName[] = u"zevFtpKyr";

// Local paths use the platform's separator.
constexpr char kPathSeparator = '/';

// The BSTR moves from the converter to the result by Detach and Attach, so it is neither copied
// again nor freed twice.
CComBSTR FromUtf8(const char* text, std::size_t length) {
    CBstrAnsi value;
    value.AssignUtf8(text, DWORD(length));
    CComBSTR out;
    out.Attach(value.Detach());
    return out;
}

}  // namespace

HRESULT CzevFtpKyrCom::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    CzevFtpKyrCom* object = nullptr;
    try {
        object = new IzevFtpKyrComBarrier<CzevFtpKyrCom>(outer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    object->m_inner.AddRef();
    const HRESULT hr = object->m_inner.QueryInterface(riid, ppv);
    object->m_inner.Release();
    return hr;
}

CzevFtpKyrCom::CzevFtpKyrCom(IUnknown* outer) : m_outer(outer ? outer : &m_inner) {
    m_inner.owner = this;
    RegisterDebugMasker(&DebugMasker);
    // 1. Defaults not given in the declaration.
    VariantInit(&Tag);
    StartDirectory = CComBSTR(u"");
    CachedRemoteDir = CComBSTR(u"");
    ListParams = CComBSTR(u"-al");
    ModeZBuffer = new CByteBuffer();

    // 2.
    ResetSession();

    // 3. A temporary socket starts Winsock for the process unless a socket did so before; it
    //    goes again when the constructor ends (7.).
    const CzevWinSocket startupSocket;

    // 4.
    LookUpLocalHost();

    // 5.
    char path[1024] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ClientName = ClientNameFromPath(n != 0 && n < sizeof path ? path : "");

    // 6.
    BuildEncryptionList(0);
    BuildHMacList(0);
}

void CzevFtpKyrCom::BuildEncryptionList(int) {
    const std::string list = DefaultEncryptionList(Encryption);
    EncryptionList = FromUtf8(list.data(), list.size());
}

void CzevFtpKyrCom::BuildHMacList(int) {
    const std::string list = DefaultHMacList(FipsModeActive != 0);
    HMacList = FromUtf8(list.data(), list.size());
}

CzevFtpKyrCom::~CzevFtpKyrCom() {
    UnregisterDebugMasker(&DebugMasker);
    ReleaseConnection();
    if (Certificate != nullptr) Certificate->Release();
    Certificate = nullptr;
    if (DirOwner) DirOwner->Object = nullptr;
    if (DirItems != nullptr) DirItems->Release();
    DirItems = nullptr;
    delete ModeZBuffer;
    ModeZBuffer = nullptr;
    if (Notification != nullptr) Notification->Release();
    Notification = nullptr;
    VariantClear(&Tag);
    // The remaining texts and buffers free (and the buffers wipe) themselves.
}

void CzevFtpKyrCom::LookUpLocalHost() {
    // gethostbyname and inet_ntoa may return storage shared by the process, so the lock is held
    // until both results have been copied.
    ProcessLockGuard lock;
    char name[1024] = {};
    // One byte is held back so that the zeroed buffer always ends in NUL. On failure both
    // MyHostname and MyIP stay as they are.
    if (ws::gethostname(name, sizeof name - 1) != 0) return;
    MyHostname = FromUtf8(name, std::strlen(name));
    hostent* host = ws::gethostbyname(name);
    // Only the first address is used, and only when it is IPv4. Otherwise the host name is kept
    // and MyIP is left alone.
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) return;
    in_addr first;
    std::memcpy(&first, host->h_addr_list[0], sizeof first);
    const char* dotted = ws::inet_ntoa(first);
    if (dotted != nullptr) MyIP = FromUtf8(dotted, std::strlen(dotted));
}

// "/opt/my app.v2.bin" loses its folder, is cut at the first dot to "my app" and becomes "my_app".
// "/opt/.tool" is empty after the cut and gives the default name.
CComBSTR CzevFtpKyrCom::ClientNameFromPath(const char* path) {
    const char* base = std::strrchr(path, kPathSeparator);
    base = base ? base + 1 : path;
    std::string name(base);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name)
        if (c == ' ') c = '_';
    if (name.empty()) return CComBSTR(kDefaultClientName);
    return FromUtf8(name.data(), name.size());
}

void CzevFtpKyrCom::ResetSession() {
    TypeImageSent = ServerHasMfmt = ServerHasMlst = 0;
    AccountSent = LogonFlag = ServerHasClnt = ClntSent = 0;
    CccPlainServer = CccShutdownSent = PassiveReplyFlag = 0;
    ReplyCode = 0;
    LastReplyCode = 0;
    ReprocessReply = 0;
    GreetingText.Empty();
    LoginReplyText.Empty();
    CachedRemoteDir.Empty();
    LastPasvPort = 0;

    ClearListingText();

    AppendMode = OperationPending = CanCloseData = AbortRequested = TransferCommandSent = 0;
    RemoteSizeUnknown = MemoryTransfer = ListNamesMode = StoreStarted = DataWritable = 0;
    PendingError = 0;
    ChainFlagA = 0;
    LastError = 0;
    WakeFlags = 0;

    // By now the data socket is already gone: only the pointer is let go.
    DataSocket = nullptr;

    RestartOffset = ReceivedBytes = RangeStart = RangeLength = RangeRemaining = 0;
    ClearDataChannel = 1;
    ClientKeyWords[0] = ClientKeyWords[1] = 0;

    // The first request id: 30 random bits as two 15-bit halves, computed without overflow.
    SftpState = 1;
    SftpRequestId = (DWORD(win::rand() & 0x7FFF) << 16) + DWORD(win::rand() & 0x7FFF);
    SftpRequests.Reset(SftpRequestId);
    SftpHandle.clear();
    SftpPendingError = 0;
    DownloadFile = INVALID_HANDLE_VALUE;
    UploadFile = INVALID_HANDLE_VALUE;

    DeleteMultiFileJob(Job);
    Job = nullptr;

    IdleSeconds = 0;
    KeepAliveCounter = 0;
    PendingNoops = 0;
    DiscardReplies = 0;
    AwaitingReply = 0;

    InsideLoopItem = ItemSkip = DisconnectedFired = 0;

    RateClock.Clear();
    TransferStartTick = TransferLastTick = 0;

    UTF8Encoding = 0;
    Utf8Settled = 0;
}

void CzevFtpKyrCom::CloseFileHandles() {
    if (UploadFile != INVALID_HANDLE_VALUE) CloseHandle(UploadFile);
    UploadFile = INVALID_HANDLE_VALUE;
    Upload.reset();  // the upload's source file
    if (DownloadFile != INVALID_HANDLE_VALUE) CloseHandle(DownloadFile);
    DownloadFile = INVALID_HANDLE_VALUE;
    // A download still writing its file here was cut off (a timeout, a Disconnect).
    SftpXfer.CutToWholePrefix();
    SftpXfer.CloseLocal();
}

// Every alias of a deleted control socket is cleared together, so that no pointer is left
// naming a deleted object.
void CzevFtpKyrCom::DeleteControlSockets() {
    if (ActiveControlSocket == nullptr) return;
    // ActiveControlSocket is only cleared, not deleted: in an FTP session it names the same object
    // as ControlSocket, and a further delete would free that twice.
    DeleteSocketObject(ControlSocket);
    DeleteSocketObject(SshSocket);
    ControlSocket = nullptr;
    SshSocket = nullptr;
    ActiveControlSocket = nullptr;
}

void CzevFtpKyrCom::ReleaseConnection() {
    CloseFileHandles();
    DeleteControlSockets();
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    if (TempFileName[0] != 0) {
        DeleteFileW(TempFileName);
        TempFileName[0] = 0;
    }
    DeleteMultiFileJob(Job);
    Job = nullptr;
    BannerFired = 0;
}

// IUnknown: every interface of the object delegates to the controlling unknown.
STDMETHODIMP CzevFtpKyrCom::QueryInterface(REFIID riid, void** ppv) {
    return m_outer->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CzevFtpKyrCom::AddRef() {
    return m_outer->AddRef();
}
STDMETHODIMP_(ULONG) CzevFtpKyrCom::Release() {
    return m_outer->Release();
}

STDMETHODIMP CzevFtpKyrCom::InnerUnknown::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    CzevFtpKyrCom* self = owner;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IzevFtpKyrCom)) {
        *ppv = static_cast<IzevFtpKyrCom*>(self);
    } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
        *ppv = static_cast<ISupportErrorInfo*>(self);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
        *ppv = static_cast<IConnectionPointContainer*>(self);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The reference is counted through the pointer handed out: the inner IUnknown counts here,
    // while the other interfaces forward to m_outer and so count on an aggregating object when
    // there is one.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CzevFtpKyrCom::InnerUnknown::AddRef() {
    return ++owner->m_refs;
}

STDMETHODIMP_(ULONG) CzevFtpKyrCom::InnerUnknown::Release() {
    CzevFtpKyrCom* self = owner;
    const ULONG left = --self->m_refs;
    if (left == 0) {
        delete self;
    } else if (left == ULONG(self->CallHolds) && !self->HostReleased) {
        // Only the object's own holds are left: the host is done with it.
        self->OnHostReleased();
    }
    return left;
}

STDMETHODIMP CzevFtpKyrCom::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsEqualIID(riid, IID_IzevFtpKyrCom) ? S_OK : S_FALSE;
}

// The caller receives its own copy of the text and must free it.
STDMETHODIMP CzevFtpKyrCom::get_MyIP(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = MyIP.Copy();
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_MyHostname(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = MyHostname.Copy();
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_ClientName(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = ClientName.Copy();
    return S_OK;
}
