// The socket of an SFTP connection: the client side of SSH-2 on one TCP connection (the
// transport, user authentication, the session channel that carries SFTP and the optional
// checksum channel), moving whole SFTP packets between the channel and the main object.
#pragma once

#include <memory>

#include "component/ByteBuffer.h"
#include "net/win_socket.h"
#include "ssh/crypto_kex.h"
#include "ssh/ssh_receive_window.h"
#include "ssh/ssh_transport.h"

class CzevFtpKyrCom;

// Connection-protocol and user-authentication message numbers (RFC 4252, 4254, 4256).
constexpr BYTE SSH_MSG_USERAUTH_REQUEST = 50;
constexpr BYTE SSH_MSG_USERAUTH_FAILURE = 51;
constexpr BYTE SSH_MSG_USERAUTH_SUCCESS = 52;
constexpr BYTE SSH_MSG_USERAUTH_BANNER = 53;
constexpr BYTE SSH_MSG_USERAUTH_PK_OK = 60;  // also SSH_MSG_USERAUTH_INFO_REQUEST
constexpr BYTE SSH_MSG_USERAUTH_INFO_RESPONSE = 61;
constexpr BYTE SSH_MSG_GLOBAL_REQUEST = 80;
constexpr BYTE SSH_MSG_REQUEST_SUCCESS = 81;
constexpr BYTE SSH_MSG_REQUEST_FAILURE = 82;
constexpr BYTE SSH_MSG_CHANNEL_OPEN = 90;
constexpr BYTE SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91;
constexpr BYTE SSH_MSG_CHANNEL_OPEN_FAILURE = 92;
constexpr BYTE SSH_MSG_CHANNEL_WINDOW_ADJUST = 93;
constexpr BYTE SSH_MSG_CHANNEL_DATA = 94;
constexpr BYTE SSH_MSG_CHANNEL_EXTENDED_DATA = 95;
constexpr BYTE SSH_MSG_CHANNEL_EOF = 96;
constexpr BYTE SSH_MSG_CHANNEL_CLOSE = 97;
constexpr BYTE SSH_MSG_CHANNEL_REQUEST = 98;
constexpr BYTE SSH_MSG_CHANNEL_SUCCESS = 99;
constexpr BYTE SSH_MSG_CHANNEL_FAILURE = 100;

constexpr BYTE SSH_FXP_INIT = 1;
constexpr BYTE SSH_FXP_VERSION = 2;

// Errors of the socket and of user authentication.
constexpr int kSshErrorBadLogin = 30016;
constexpr int kSshErrorChannelRefused = 30029;
constexpr int kSshErrorNoMoreMethods = 30045;

// The largest SFTP packet (its length field) taken from a server.
constexpr DWORD kMaxSftpPacketLength = 1048576;

// Where the SFTP channel stands.
enum SshChannelStates : int {
    kChannelNotRequested = 0,
    kChannelRequested = 3,  // open, the subsystem (or exec) request sent; also after INIT
    kChannelReady = 6,      // the server's first SFTP packet arrived
    kChannelClosed = 7,     // closed by the server
};

// One SFTP packet. Outgoing: the buffer holds four length bytes, the type and the body.
// Incoming: the buffer holds the body alone, and missing counts the body bytes still due.
struct CSFTPPacket {
    DWORD length = 0;  // the type byte plus the body
    BYTE type = 0;
    CByteBuffer buffer{1024};
    LONG missing = 0;
};

class CSSHSocket : public CzevWinSocket {
  public:
    explicit CSSHSocket(CzevFtpKyrCom* owner);
    ~CSSHSocket() override;

    void FDReceive(int error) override;
    void FDSend(int error) override;
    void FDAccept(int error) override;
    void FDConnect(int error) override;
    void FDClose(int error) override;
    void FDTimer(UINT_PTR id) override;
    // The connection's own bytes are never plain data once the channel is requested.
    int Receive(void* buffer, int length, int flags) override;
    // Into the SFTP channel once it is requested; raw bytes before that.
    int SendData(const void* buffer, int length, int flags) override;

    // SFTP framing and sending, for the main object.
    static std::unique_ptr<CSFTPPacket> NewSftpPacket(BYTE type);
    void SendSftpPacket(std::unique_ptr<CSFTPPacket> packet);
    void SendSftpData(const BYTE* bytes, DWORD length);
    void QueueSftpData(const BYTE* bytes, DWORD length);
    void FlushSftpQueue();
    void ClearSftpQueue() { sftpOutput_.Clear(); }
    bool SftpQueueHoldsBytes() const { return sftpOutput_.GetLength() != 0; }
    // Opens the command channel under our number localNumber (never 0, the SFTP channel's);
    // once the server confirms it, it runs the owner's CrcChannelCommand.
    bool OpenCommandChannel(DWORD localNumber);
    // The keep-alive: a global request the server must answer.
    void SendKeepAlive();
    // The host ends the session: the SFTP channel's close (when it is open and no key exchange
    // runs) and a DISCONNECT by application go out as far as the network takes them at once,
    // the rest is dropped, and the connection is shut down for sending and closed.
    void CloseWithGoodbye();
    // What the goodbye found no room for in the network and dropped.
    ULONGLONG GoodbyeBytesDropped() const { return goodbyeBytesDropped_; }

    // The owner deletes the socket through this: while one of its handlers runs, the socket
    // only stops talking to the owner and goes once the handler has unwound.
    static void Release(CSSHSocket* socket);

    int ChannelState() const { return channelState_; }
    CSSHTransport& Transport() { return *transport_; }
    DWORD SendWindow() const { return static_cast<DWORD>(sendWindow_); }
    DWORD ServerMaxPacket() const { return serverMaxPacket_; }
    DWORD LocalMaxPacket() const { return localMaxPacket_; }
    // The SFTP channel's receive window as the server was given it, and the least it must
    // keep for the READs that may be in flight.
    const SshReceiveWindow& ReceiveWindow() const { return receiveWindow_; }
    DWORD ReceiveWindowFloor() const;
    // The network took everything so far: more may be handed over now.
    bool CanSend() const { return canSend_; }
    // How many READs may be in flight (fewer for servers that cannot take many), and whether
    // the server answers the check of an upload's folder in its own way.
    int ReadPipelineLimit() const { return settings_.readPipelineLimit; }
    bool UploadCheckQuirk() const { return transport_->UploadCheckQuirk(); }

  protected:
    // The fuzz target of the message arms drives them from its own transport.
    friend struct SshSocketProbe;

    CzevFtpKyrCom* owner_;

    // Holds the socket while a handler runs; the last one out deletes a released socket.
    class HandlerScope {
      public:
        explicit HandlerScope(CSSHSocket& socket) : socket_(socket) { ++socket_.handlerDepth_; }
        ~HandlerScope();

      private:
        CSSHSocket& socket_;
    };

    // Released by the owner while a handler ran: nothing more may reach the owner.
    bool Gone() const { return released_; }

  private:
    // What the transport needs, answered by this socket.
    class TransportLink : public SshTransportHost {
      public:
        explicit TransportLink(CSSHSocket& socket) : socket_(socket) {}
        int Receive(char* buffer, int length, int flags) override;
        int Send(char* buffer, int length, int flags) override;
        int SendData(const char* buffer, int length, int flags) override;
        SshTransportSettings& Settings() override { return socket_.settings_; }
        void FailConnect(int code) override;
        void ServerDisconnected(int code) override;
        bool HostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) override;
        bool CryptoInformation(BSTR protocol, BSTR remoteName, BSTR scCipher, BSTR csCipher,
                               BSTR keys, VARIANT_BOOL* accept) override;
        bool OnMessage(int type) override { return socket_.OnMessage(type); }

      private:
        CSSHSocket& socket_;
    };

    void RestartSecondTimer();
    // After a read: the count restarts unless only keep-alive traffic came during an operation.
    void NoteInput();
    // Hands the failure or disconnect the transport reported meanwhile to the owner.
    void ReportTransportOutcome();
    // Reports a failure of the connection set-up; false, for the arm to return.
    bool Fail(int code);
    bool SendPacket() { return transport_->SendPacket(); }
    CSSHPacketLayer& Layer() { return *transport_->PacketLayer(); }

    // The message arms (ssh_dispatch.cpp, ssh_userauth.cpp, ssh_channel.cpp); false stops the
    // read loop (a failure was reported or the socket is gone).
    bool OnMessage(int type);
    bool OnGlobalRequest();
    bool OnChannelRequest();

    bool OnServiceAccept();
    bool OnAuthFailure();
    bool OnAuthBanner();
    bool OnPublicKeyAnswer();
    bool OnInfoRequest();
    bool OnPasswordChangeRequest();
    bool SendNextAuthRequest();
    bool SendPublicKeyQuery();
    bool SendPasswordRequest();
    void BeginAuthRequest();

    bool OpenSftpChannel();
    bool OnChannelConfirmed();
    bool OnChannelOpenFailure();
    bool OnWindowAdjust();
    bool OnChannelData();
    bool OnChannelClose();
    bool OnChannelSuccess();
    bool OnChannelFailure();
    bool SendSubsystemRequest();
    // The command channel's arms (ssh_command_channel.cpp); messages for another number than
    // the current command channel's are dropped.
    bool IsCommandChannel(DWORD recipient) const;
    void EndCommandChannel();
    bool OnCommandChannelConfirmed(DWORD recipient, DWORD sender);
    bool OnCommandChannelOpenFailure(DWORD recipient);
    bool OnCommandChannelData(DWORD recipient, const BYTE* data, DWORD length);
    bool OnCommandChannelClose(DWORD recipient);
    bool OnCommandChannelFailure(DWORD recipient);
    // A global request the server must answer (RFC 4254 4), counted so that its answer can be
    // told from those of earlier ones.
    bool SendAnsweredRequest();
    bool OnRequestAnswered();
    bool SendInitPacket();
    // 1 when it consumed bytes of the SFTP input, 0 when it needs more, -1 for a length out
    // of range.
    int ReadSftpPacket();
    DWORD SendChannelData();
    void FlushRawOutput();
    // Starts DISCONNECT by application with the session's closing words.
    void BeginDisconnectMessage();
    // One try at each queued byte, in stream order; what the network does not take is dropped.
    void SendWhatTheNetworkTakes();
    // Hands bytes to the network until it takes no more now; how many it took.
    DWORD SendAtOnce(const BYTE* bytes, DWORD length);

    std::unique_ptr<TransportLink> link_;
    SshTransportSettings settings_;
    std::unique_ptr<CSSHTransport> transport_;
    int handlerDepth_ = 0;
    bool released_ = false;
    bool transportReading_ = false;
    int pendingFailure_ = 0;
    int pendingDisconnect_ = 0;

    // User authentication.
    bool passwordOffered_ = false, publicKeyOffered_ = false, interactiveOffered_ = false;
    bool passwordTried_ = false, publicKeyTried_ = false, interactiveTried_ = false;
    bool nonePending_ = true;
    std::unique_ptr<cryptoKEX> clientKey_;
    bool message60IsPkOk_ = true;
    bool promptPrefilled_ = false;
    int interactiveRounds_ = 0;
    // A password request is the last one sent: message 60 is then a change request.
    bool passwordAnswerDue_ = false;

    bool tcpConnected_ = false;
    bool dispatcherRan_ = false;
    bool canSend_ = false;
    // What the messages of one read notification were: keep-alive requests and answers
    // alone restart no Timeout count while an operation runs.
    bool keepAliveRead_ = false;
    bool otherMessageRead_ = false;

    // The SFTP channel; our number for it is always 0.
    DWORD serverChannel_ = 0;
    int channelState_ = kChannelNotRequested;
    bool channelOpenSent_ = false;
    ULONGLONG sendWindow_ = 0;
    DWORD serverMaxPacket_ = 0;
    SshReceiveWindow receiveWindow_;
    DWORD localMaxPacket_ = 0;
    CByteBuffer channelSendQueue_;
    CByteBuffer sftpInput_;
    std::unique_ptr<CSFTPPacket> currentPacket_;
    CByteBuffer sftpOutput_;
    bool execFallbackTried_ = false;
    bool initSent_ = false;
    ULONGLONG goodbyeBytesDropped_ = 0;

    // The checksum channel: our number for it (0: none), the server's (all bits set: not
    // confirmed), what is left of the window we granted, whether our close went out, and
    // whether the owner was told of its end.
    DWORD commandLocal_ = 0;
    DWORD commandChannel_ = 0xFFFFFFFF;
    DWORD commandWindow_ = 0;
    bool commandCloseSent_ = false;
    bool commandEnded_ = false;
    // Answered global requests: sent, answers seen, and the count whose answer ends a command
    // channel that we closed in reply (0: none waits).
    ULONGLONG globalRequestsSent_ = 0;
    ULONGLONG globalAnswersSeen_ = 0;
    ULONGLONG commandEndsAtAnswer_ = 0;
};
