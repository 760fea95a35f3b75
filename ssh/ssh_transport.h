// The client side of the SSH-2 transport on one connection: the identification exchange, the
// algorithm negotiation of every server SSH_MSG_KEXINIT, the key exchanges, the host-key check
// and the switch to new keys, up to the request for the user-authentication service. The socket
// that owns it feeds it read notifications and gets every message the transport does not handle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/ByteBuffer.h"
#include "platform/oleauto.h"
#include "ssh/crypto_kex.h"
#include "ssh/ssh_packet_layer.h"

// Message numbers of the transport itself.
constexpr BYTE SSH_MSG_DISCONNECT = 1;
constexpr BYTE SSH_MSG_UNIMPLEMENTED = 3;
constexpr BYTE SSH_MSG_SERVICE_REQUEST = 5;
constexpr BYTE SSH_MSG_SERVICE_ACCEPT = 6;
constexpr BYTE SSH_MSG_KEXINIT = 20;
constexpr BYTE SSH_MSG_KEXDH_INIT = 30;   // also SSH_MSG_KEX_ECDH_INIT
constexpr BYTE SSH_MSG_KEXDH_REPLY = 31;  // also SSH_MSG_KEX_ECDH_REPLY and _GEX_GROUP
constexpr BYTE SSH_MSG_KEX_DH_GEX_INIT = 32;
constexpr BYTE SSH_MSG_KEX_DH_GEX_REPLY = 33;
constexpr BYTE SSH_MSG_KEX_DH_GEX_REQUEST = 34;

// Error codes of the transport.
constexpr int kSshErrorProtocol = 30011;
constexpr int kSshErrorVersion = 30012;
constexpr int kSshErrorRejected = 30013;
constexpr int kSshErrorBadDhValue = 30014;
constexpr int kSshErrorBadSignature = 30015;
constexpr int kSshErrorNoAlgorithm = 30042;
constexpr int kSshErrorDisconnectBase = 33000;
// SSH_DISCONNECT_BY_APPLICATION, and the last reason RFC 4253 assigns.
constexpr int kDisconnectByApplication = 11;
constexpr int kLastDisconnectReason = 15;

// Compatibility flag of old servers: the session identifier is signed without its length.
constexpr int kCompatSessionIdWithoutLength = 1;

// What the transport reads from and hands back to its owner's settings.
struct SshTransportSettings {
    std::string encryptionList;  // comma-separated, in our order of preference
    std::string hmacList;
    int compression = 0;     // zlib level; the negotiation sets it to 0 when the server has none
    int fingerprintAlg = 4;  // the form of the host-key text in HostFingerprint
    // Written by the transport.
    std::string remoteName;   // the server's identification line
    std::string hostKeyName;  // the negotiated host-key algorithm
    int readPipelineLimit = 512;
};

// What the transport needs from the socket and the main object that own it.
class SshTransportHost {
  public:
    virtual ~SshTransportHost() = default;
    // The socket's Receive slot: bytes read, 0 or less when nothing was there.
    virtual int Receive(char* buffer, int length, int flags) = 0;
    // The socket's Send slot for sealed packets: bytes taken, 0 or less when none.
    virtual int Send(char* buffer, int length, int flags) = 0;
    // The socket's raw SendData slot, for the identification line.
    virtual int SendData(const char* buffer, int length, int flags) = 0;
    virtual SshTransportSettings& Settings() = 0;
    // The connection attempt ends with code; called once, then nothing more is read.
    virtual void FailConnect(int code) = 0;
    // The server's SSH_MSG_DISCONNECT, as 33000 + its reason (33011 for a reason not assigned).
    virtual void ServerDisconnected(int code) = 0;
    // The events; false when the main object was released meanwhile.
    virtual bool HostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) = 0;
    virtual bool CryptoInformation(BSTR protocol, BSTR remoteName, BSTR scCipher, BSTR csCipher,
                                   BSTR keys, VARIANT_BOOL* accept) = 0;
    // A message the transport does not handle, for the socket's own arms; the packet layer's
    // current message holds it after its type byte. False stops the read loop.
    virtual bool OnMessage(int type) = 0;
};

// Where the key exchange stands.
enum class SshKexPhase {
    Idle,          // no exchange under way: keys (if any) in use
    AwaitGroup,    // group exchange requested, SSH_MSG_KEX_DH_GEX_GROUP due
    AwaitReply,    // our value sent, the server's reply due
    AwaitNewKeys,  // our SSH_MSG_NEWKEYS sent, the server's due
};

class CSSHTransport {
  public:
    explicit CSSHTransport(SshTransportHost& host);
    ~CSSHTransport();
    CSSHTransport(const CSSHTransport&) = delete;
    CSSHTransport& operator=(const CSSHTransport&) = delete;

    // The TCP connection is up: anything buffered of an earlier attempt is dropped.
    void OnConnected();
    // One read notification: the identification exchange, then every complete packet.
    // False once the connection failed or the host stopped the loop.
    bool OnReadable();

    // 1 when the identification exchange is complete, 0 while waiting or after a failure.
    int ExchangeVersion();
    // Negotiates from the server's KEXINIT payload after its type byte: 1 done, 0 not
    // negotiable.
    int ProcessKexInit(const BYTE* payload, DWORD length);
    // The server's reply of the key exchange; ends with our SSH_MSG_NEWKEYS sent, or a failure.
    void ProcessKexReply();
    // The error code of a server's SSH_MSG_DISCONNECT with this reason.
    static int DisconnectCode(DWORD reason);
    // RFC 4253 section 7.2: a zeroed 256-byte block whose first length bytes are the key.
    static std::unique_ptr<BYTE[]> DeriveKey(const EVP_MD* digest, char letter, int length,
                                             const BYTE* exchangeHash, DWORD hashLength,
                                             const CByteBuffer& sharedSecretMpint,
                                             const BYTE* sessionId, DWORD sessionIdLength);

    // User authentication succeeded: a delayed compression method may start, and stays
    // allowed through later key exchanges.
    void OnAuthenticated() {
        authenticated_ = true;
        if (packetLayer_) packetLayer_->compressionAllowed = true;
    }

    // Sends the packet built in the packet layer and flushes; false (and the connection
    // failed) when it cannot be sealed.
    bool SendPacket();
    // The same for an answer the server's message drew from us; a server that sends such
    // messages without reading the answers ends the connection once they pass the bound.
    bool SendAnswer();
    // The most answer bytes that may wait for the socket.
    static constexpr ULONGLONG kMaxAnswersUnsent = 4 * 1024 * 1024;

    CSSHPacketLayer* PacketLayer() { return packetLayer_.get(); }
    int Phase() const { return phase_; }
    SshKexPhase KexPhase() const { return kexPhase_; }
    // Held-back upper-layer traffic must wait while this is true.
    bool KeyExchangeUnderWay() const { return kexPhase_ != SshKexPhase::Idle; }
    bool Failed() const { return failed_; }
    int CompatFlags() const { return compatFlags_; }
    bool ServiceAcceptQuirk() const { return serviceAcceptQuirk_; }
    bool UploadCheckQuirk() const { return uploadCheckQuirk_; }
    int KeyNeed() const { return keyNeed_; }
    const std::vector<BYTE>& SessionId() const { return sessionId_; }
    int KeyExchangesDone() const { return exchangesDone_; }

  private:
    // Opens and handles every complete packet in the input; false as OnReadable.
    bool OpenReceivedPackets();
    // Message arms.
    bool HandleKexInit();
    void StartKeyExchange();
    void HandleGexGroup();
    // Makes our Diffie-Hellman value of 2 * bits private bits and sends it.
    void SendDhPublicValue(cryptoDH& dh, int bits, BYTE messageType);
    void HandleNewKeys();
    void HandleDisconnect();
    void SendUnimplemented(DWORD sequence);
    // Checks the host key with the host; false when it refused or is gone.
    bool OfferHostKey(const BYTE* blob, DWORD length);
    // The exchange's shared secret and hash, then the keys; false after a failure.
    bool FinishExchange(const CByteBuffer& sharedSecretMpint, const EVP_MD* digest,
                        const BYTE* signature, DWORD signatureLength);
    void BuildClientKexInit(CByteBuffer& out) const;
    void ApplyQuirks(const std::string& serverLine);
    void Fail(int code);

    SshTransportHost& host_;
    int phase_ = 0;
    bool failed_ = false;
    CByteBuffer identificationInput_;
    std::unique_ptr<CSSHPacketLayer> packetLayer_;
    CByteBuffer identificationStrings_;  // string V_C, string V_S
    CByteBuffer exchangeHashInput_;
    std::vector<BYTE> sessionId_;
    std::unique_ptr<cryptoKEX> hostKey_;
    // The host key accepted at the first exchange; a later one must equal it byte for byte.
    std::vector<BYTE> acceptedHostKey_;
    int compatFlags_ = 0;
    bool serviceAcceptQuirk_ = false;
    bool uploadCheckQuirk_ = false;
    int keyNeed_ = 24;
    SshKexPhase kexPhase_ = SshKexPhase::Idle;
    bool keysActive_ = false;
    bool zlibStarted_ = false;
    bool authenticated_ = false;
    bool compressionNegotiated_ = false;
    std::string cipherNameOut_, cipherNameIn_;  // for CryptoInformation
    int exchangesDone_ = 0;
    // The group-exchange request as sent, for the exchange hash.
    DWORD gexMin_ = 0, gexWanted_ = 0, gexMax_ = 0;
    // Pending algorithm choices of the negotiation, installed with our NEWKEYS.
    std::unique_ptr<cryptoSSH2> pendingCipherOut_, pendingCipherIn_;
    std::unique_ptr<cryptoMAC> pendingMacOut_, pendingMacIn_;
    bool pendingCompressOut_ = false, pendingCompressIn_ = false;
};
