// Algorithm negotiation for every server SSH_MSG_KEXINIT, and our own SSH_MSG_KEXINIT.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "net/openssl_functions.h"
#include "ssh/crypto_dss.h"
#include "ssh/crypto_rsa.h"
#include "ssh/ssh_random.h"
#include "ssh/ssh_transport.h"

namespace {

constexpr const char* kKexList =
    "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,"
    "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
constexpr const char* kHostKeyList =
    "ssh-rsa,ssh-dss,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256";
constexpr const char* kDelayedZlib = "zlib@openssh.com";

// Whether name is one whole comma-separated entry of list.
bool ListHas(std::string_view list, std::string_view name) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

// The entries of a comma-separated list in their order, empty entries dropped.
std::vector<std::string> Entries(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// One name-list of the server's payload.
bool ReadList(CByteBuffer& in, std::string& list) {
    DWORD length = 0;
    CByteBuffer::Block bytes = in.GetString(&length);
    if (!bytes) return false;
    list.assign(reinterpret_cast<const char*>(bytes.get()), length);
    return true;
}

std::unique_ptr<cryptoSSH2> ChooseCipher(const std::string& ours, const std::string& theirs,
                                         std::string& chosen) {
    for (const std::string& name : Entries(ours)) {
        if (!ListHas(theirs, name)) continue;
        // The first name both have decides; a name we cannot run ends the negotiation.
        if (name == "none" && FipsModeActive) return nullptr;
        chosen = name;
        return NewCipherByName(name.c_str());
    }
    return nullptr;
}

std::unique_ptr<cryptoMAC> ChooseMac(const std::string& ours, const std::string& theirs) {
    for (const std::string& name : Entries(ours)) {
        if (!ListHas(theirs, name)) continue;
        if (FipsModeActive && (name == "none" || name == "hmac-md5")) return nullptr;
        auto mac = std::make_unique<cryptoMAC>();
        if (!mac->InitByName(name.c_str())) return nullptr;
        return mac;
    }
    return nullptr;
}

int IvLength(const cryptoSSH2& cipher) {
    return cipher.keyLength ? cipher.blockSize : 0;
}

}  // namespace

int CSSHTransport::ProcessKexInit(const BYTE* payload, DWORD length) {
    CByteBuffer in(length + 1);
    if (!in.Append(payload, length) || !in.Consume(16)) return 0;
    std::string lists[8];
    for (std::string& list : lists)
        if (!ReadList(in, list)) return 0;
    const std::string& kex = lists[0];
    const std::string& hostKeys = lists[1];

    packetLayer_->kexDH.reset();
    packetLayer_->kexECDH.reset();
    if (ListHas(kex, "ecdh-sha2-nistp256"))
        packetLayer_->kexECDH = std::make_unique<cryptECDH256>();
    else if (ListHas(kex, "ecdh-sha2-nistp384"))
        packetLayer_->kexECDH = std::make_unique<cryptECDH384>();
    else if (ListHas(kex, "ecdh-sha2-nistp521"))
        packetLayer_->kexECDH = std::make_unique<cryptECDH521>();
    else if (ListHas(kex, "diffie-hellman-group-exchange-sha256"))
        packetLayer_->kexDH = std::make_unique<cryptoDHGroupExchangeSHA256>();
    else if (ListHas(kex, "diffie-hellman-group-exchange-sha1"))
        packetLayer_->kexDH = std::make_unique<cryptoDHGroupExchangeSHA1>();
    else if (ListHas(kex, "diffie-hellman-group14-sha1"))
        packetLayer_->kexDH = std::make_unique<cryptoDHGroup14>();
    else if (ListHas(kex, "diffie-hellman-group1-sha1"))
        packetLayer_->kexDH = std::make_unique<cryptoDHGroup1>();
    else
        return 0;

    hostKey_.reset();
    if (ListHas(hostKeys, "ssh-rsa"))
        hostKey_ = std::make_unique<cryptoRSA>();
    else if (ListHas(hostKeys, "ssh-dss"))
        hostKey_ = std::make_unique<cryptoDSS>();
    else if (ListHas(hostKeys, "ecdsa-sha2-nistp521"))
        hostKey_ = std::make_unique<cryptECDH521>();
    else if (ListHas(hostKeys, "ecdsa-sha2-nistp384"))
        hostKey_ = std::make_unique<cryptECDH384>();
    else if (ListHas(hostKeys, "ecdsa-sha2-nistp256"))
        hostKey_ = std::make_unique<cryptECDH256>();
    else
        return 0;

    SshTransportSettings& settings = host_.Settings();
    std::string outName, inName;
    pendingCipherOut_ = ChooseCipher(settings.encryptionList, lists[2], outName);
    pendingCipherIn_ = ChooseCipher(settings.encryptionList, lists[3], inName);
    pendingMacOut_ = ChooseMac(settings.hmacList, lists[4]);
    pendingMacIn_ = ChooseMac(settings.hmacList, lists[5]);
    if (!pendingCipherOut_ || !pendingCipherIn_ || !pendingMacOut_ || !pendingMacIn_) return 0;

    pendingCompressOut_ = pendingCompressIn_ = false;
    if (settings.compression != 0) {
        auto negotiate = [&](const std::string& theirs, bool& pending) {
            if (ListHas(theirs, "zlib")) {
                pending = true;
                packetLayer_->compressionAllowed = true;
            } else if (ListHas(theirs, kDelayedZlib)) {
                pending = true;
                // Once authentication is done the delayed method runs from the next keys on.
                if (!zlibStarted_ && !authenticated_) packetLayer_->compressionAllowed = false;
            } else {
                settings.compression = 0;
            }
        };
        negotiate(lists[6], pendingCompressOut_);
        negotiate(lists[7], pendingCompressIn_);
        // Zlib one way only would leave the other stream without a level: none at all then.
        if (settings.compression == 0) pendingCompressOut_ = pendingCompressIn_ = false;
    }

    keyNeed_ = std::max({pendingCipherOut_->keyLength, pendingCipherIn_->keyLength,
                         IvLength(*pendingCipherOut_), IvLength(*pendingCipherIn_),
                         pendingMacOut_->keyLength, pendingMacIn_->keyLength});
    return 1;
}

void CSSHTransport::BuildClientKexInit(CByteBuffer& out) const {
    out.PutChar(SSH_MSG_KEXINIT);
    BYTE cookie[16];
    SshRandomBytes(cookie, sizeof cookie);
    out.Append(cookie, sizeof cookie);
    out.PutCString(kKexList);
    out.PutCString(kHostKeyList);
    const SshTransportSettings& settings = host_.Settings();
    out.PutCString(settings.encryptionList.c_str());
    out.PutCString(settings.encryptionList.c_str());
    out.PutCString(settings.hmacList.c_str());
    out.PutCString(settings.hmacList.c_str());
    const std::string compression =
        settings.compression != 0 ? std::string("zlib,") + kDelayedZlib + ",none" : "none";
    out.PutCString(compression.c_str());
    out.PutCString(compression.c_str());
    out.PutCString("");
    out.PutCString("");
    out.PutChar(0);
    out.PutInt(0);
}

bool CSSHTransport::HandleKexInit() {
    if (kexPhase_ != SshKexPhase::Idle) {
        // A second KEXINIT while an exchange runs.
        Fail(kSshErrorProtocol);
        return false;
    }
    DWORD length = 0;
    const BYTE* payload = packetLayer_->GetRemaining(&length);
    CByteBuffer serverKexInit(length + 2);
    serverKexInit.PutChar(SSH_MSG_KEXINIT);
    serverKexInit.Append(payload, length);
    if (!ProcessKexInit(payload, length)) {
        Fail(kSshErrorNoAlgorithm);
        return false;
    }
    CByteBuffer clientKexInit;
    BuildClientKexInit(clientKexInit);

    exchangeHashInput_.Clear();
    exchangeHashInput_.Append(identificationStrings_.GetData(), identificationStrings_.GetLength());
    exchangeHashInput_.PutString(clientKexInit.GetData(), clientKexInit.GetLength());
    exchangeHashInput_.PutString(serverKexInit.GetData(), serverKexInit.GetLength());

    packetLayer_->BeginPacket(SSH_MSG_KEXINIT);
    packetLayer_->Payload().Append(clientKexInit.GetData() + 1, clientKexInit.GetLength() - 1);
    if (!SendPacket()) return false;
    StartKeyExchange();
    return !failed_;
}
