// The SSH-2 binary packet protocol of one connection: builds outgoing payloads and seals them
// (compress, pad, MAC, encrypt) into the output queue; takes raw input and opens it into packets
// (decrypt, check the MAC, unpad, inflate). Each direction switches to its new keys on its own:
// outgoing right after our SSH_MSG_NEWKEYS is sealed, incoming right after the peer's is opened.
#pragma once

#include <deque>
#include <memory>

#include "component/ByteBuffer.h"
#include "ssh/crypto_cipher.h"
#include "ssh/crypto_dh.h"
#include "ssh/crypto_ecdh.h"
#include "ssh/crypto_mac.h"
#include "ssh/ssh_compression.h"

constexpr BYTE SSH_MSG_IGNORE = 2;
constexpr BYTE SSH_MSG_DEBUG = 4;
constexpr BYTE SSH_MSG_NEWKEYS = 21;
// What ReceivePacket gives for a message numbered 0, which no message has: the packet is read
// and the stream goes on, since 0 already means "no complete packet".
constexpr int kSshMessageNumberZero = 256;

// What went wrong in the packet layer; every one ends the connection.
enum class SshPacketError {
    None,
    BadLength,       // packet length out of range or not a whole number of blocks
    BadPadding,      // padding under 4 bytes or leaving no message type
    BadMac,          // MAC missing or not matching
    BadCompression,  // corrupt or oversized compressed payload
    CipherFailed,    // the cipher or MAC cannot run
    NoPendingKeys,   // SSH_MSG_NEWKEYS with no new keys set up for that direction
    OutOfMemory,
};

// One direction's algorithms for one key set.
struct SshKeySet {
    std::unique_ptr<cryptoSSH2> cipher = std::make_unique<cryptoSSH2>();
    std::unique_ptr<cryptoMAC> mac = std::make_unique<cryptoMAC>();
    bool compression = false;
};

class CSSHPacketLayer {
  public:
    static constexpr DWORD kMaxPacketLength = 262144;
    // An inflated payload may not grow beyond this.
    static constexpr DWORD kMaxPayloadLength = 262144;

    explicit CSSHPacketLayer(int majorVersion = 2);
    ~CSSHPacketLayer();
    CSSHPacketLayer(const CSSHPacketLayer&) = delete;
    CSSHPacketLayer& operator=(const CSSHPacketLayer&) = delete;

    // Building an outgoing message.
    void BeginPacket(BYTE messageType);
    void PutByte(BYTE value) { payload_.PutChar(value); }
    void PutUint32(DWORD value) { payload_.PutInt(value); }
    void PutString(const void* data, DWORD length) { payload_.PutString(data, length); }
    void PutCString(const char* text) { payload_.PutCString(text); }
    void PutMpint(const BIGNUM* value) { payload_.PutBignum2(value); }
    int PutEcPoint(const EC_GROUP* group, const EC_POINT* point) {
        return payload_.PutECPoint(group, point);
    }
    CByteBuffer& Payload() { return payload_; }

    // Seals the built message into the output queue; false on failure (see LastError), and
    // then nothing of it is queued.
    bool SendPacket();
    // Seals the message and hands the queue to the socket's raw send (slot Send, flags 0).
    template <class Socket>
    bool Send(Socket& socket) {
        if (!SendPacket()) return false;
        FlushOutput(socket);
        return true;
    }
    // Seals the built message as an answer the peer's message drew from us (UNIMPLEMENTED,
    // a refused request): counted until the socket takes it.
    bool SendAnswerPacket();
    // Hands the queued output to the socket; what it does not accept stays queued in order.
    template <class Socket>
    void FlushOutput(Socket& socket) {
        if (output_.GetLength() == 0) return;
        int sent = socket.Send(reinterpret_cast<char*>(output_.GetData()),
                               static_cast<int>(output_.GetLength()), 0);
        if (sent > 0) ConsumeOutput(static_cast<DWORD>(sent));
    }
    CByteBuffer& Output() { return output_; }
    // The socket took the first length bytes of the output.
    void ConsumeOutput(DWORD length);
    // Bytes of answers sealed and not yet taken by the socket, and the most there were.
    ULONGLONG AnswersUnsent() const { return answersUnsent_; }
    ULONGLONG MostAnswersUnsent() const { return mostAnswersUnsent_; }

    // Receiving.
    void AppendInput(const void* bytes, DWORD length) { input_.Append(bytes, length); }
    // The message type (1 to 254) of the next packet, 0 while no complete packet is buffered,
    // 255 on any packet-layer error, kSshMessageNumberZero for message number 0. IGNORE and
    // DEBUG messages are dropped here.
    int ReceivePacket(DWORD* payloadLength);

    // Reading the current incoming message, after its type byte.
    BYTE GetByte() { return packet_.GetChar(); }
    DWORD GetUint32() { return packet_.GetInt(); }
    CByteBuffer::Block GetString(DWORD* length) { return packet_.GetString(length); }
    bool GetMpint(BIGNUM* value) { return packet_.GetBignum2(value) >= 0; }
    int GetEcPoint(const EC_GROUP* group, EC_POINT* point) {
        return packet_.GetECPoint(group, point);
    }
    const BYTE* GetRemaining(DWORD* length);
    CByteBuffer& Packet() { return packet_; }

    // Compression of the current key sets, and the level of new outgoing streams.
    void EnableCompression(int level);
    bool InitDeflate(int level);
    bool InitInflate();

    SshPacketError LastError() const { return error_; }
    // Protocol version minus one: 1, since only SSH-2 is spoken.
    int ProtocolVersion() const { return version_; }
    DWORD SendSequence() const { return sendSequence_; }
    DWORD ReceiveSequence() const { return receiveSequence_; }
    bool OutgoingKeysActive() const { return outKeysActive_; }
    bool IncomingKeysActive() const { return inKeysActive_; }

    // Filled by the key exchange, taken over at the SSH_MSG_NEWKEYS of each direction.
    std::unique_ptr<SshKeySet> pendingOut;
    std::unique_ptr<SshKeySet> pendingIn;
    int compressionLevel = 6;
    // 0 while a delayed compression method waits for the end of user authentication.
    bool compressionAllowed = true;
    // The key-exchange object of the exchange under way.
    std::unique_ptr<cryptoDH> kexDH;
    std::unique_ptr<cryptECDH> kexECDH;

  private:
    int ReadPacket(DWORD* payloadLength);
    // Records the first error; false (or -1) for the caller to return.
    bool Fail(SshPacketError error);
    int Reject(SshPacketError error);
    bool SwitchOutgoing();
    bool SwitchIncoming();
    static void Wipe(CByteBuffer& buffer);

    CByteBuffer input_;
    CByteBuffer output_;
    CByteBuffer packet_;
    CByteBuffer payload_;
    CByteBuffer scratch_;
    int version_;
    bool outKeysActive_ = false;
    bool inKeysActive_ = false;
    SshKeySet out_;
    SshKeySet in_;
    DWORD sendSequence_ = 0;
    DWORD receiveSequence_ = 0;
    DWORD pendingLength_ = 0;  // length of a packet whose first block is already taken in
    // Where each answer still queued ends, counted in bytes ever queued, and its size.
    struct QueuedAnswer {
        ULONGLONG end;
        DWORD size;
    };
    std::deque<QueuedAnswer> queuedAnswers_;
    ULONGLONG outputTaken_ = 0;
    ULONGLONG answersUnsent_ = 0;
    ULONGLONG mostAnswersUnsent_ = 0;
    SshDeflater deflater_;
    SshInflater inflater_;
    SshPacketError error_ = SshPacketError::None;
};
