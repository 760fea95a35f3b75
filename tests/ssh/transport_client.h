// A TCP client that drives the transport against a real server on loopback, standing in for
// the socket and the main object: it records the events and ends at the first message the
// transport hands up (SERVICE_ACCEPT once the new keys run both ways) or at a failure.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "ssh/ssh_transport.h"
#include "ssh_test_support.h"

struct FingerprintSeen {
    std::u16string text;
    bool presetAccept = false;
};

class TransportClient : public SshTransportHost {
  public:
    TransportClient() {
        settings.encryptionList =
            "aes128-ctr,aes128-cbc,3des-cbc,blowfish-cbc,aes192-ctr,aes192-cbc,aes256-ctr,"
            "aes256-cbc,rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,"
            "rijndael-cbc@lysator.liu.se";
        settings.hmacList = "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-md5";
    }
    ~TransportClient() override {
        if (fd_ >= 0) close(fd_);
    }

    // Connects and runs until the transport hands up a message, fails, or the peer closes.
    // Returns the failure code, 0 when the service was accepted.
    int Run(uint16_t port, std::chrono::seconds limit = std::chrono::seconds(60)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
        transport.OnConnected();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (code == kRunning && std::chrono::steady_clock::now() < deadline) {
            const bool holding = hold && hold();
            if (holding || staged_.empty()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0) continue;
                if (holding) {
                    Stage();
                    continue;
                }
            }
            peerClosed_ = false;
            transport.OnReadable();
            if (code == kRunning && peerClosed_) code = kClosedByPeer;
        }
        return code == kRunning ? kTimedOut : code;
    }

    // Reads on after Run ended (a re-key by the server) until stop() holds or limit passes.
    int RunMore(const std::function<bool()>& stop,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
        code = kRunning;
        handUpStops = false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (code == kRunning && !stop() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            peerClosed_ = false;
            transport.OnReadable();
            if (code == kRunning && peerClosed_) code = kClosedByPeer;
        }
        return code == kRunning ? (stop() ? 0 : kTimedOut) : code;
    }

    // Sends one upper-layer message through the transport (an SSH_MSG_IGNORE by default).
    bool SendMessage(BYTE type, const std::string& body) {
        CSSHPacketLayer* layer = transport.PacketLayer();
        layer->BeginPacket(type);
        layer->PutString(body.data(), static_cast<DWORD>(body.size()));
        return transport.SendPacket();
    }

    int Receive(char* buffer, int length, int) override {
        ssize_t n = 0;
        if (!staged_.empty()) {
            n = std::min<ssize_t>(length, static_cast<ssize_t>(staged_.size()));
            std::memcpy(buffer, staged_.data(), static_cast<size_t>(n));
            staged_.erase(0, static_cast<size_t>(n));
        } else {
            n = recv(fd_, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
            if (n == 0) peerClosed_ = true;
        }
        if (n > 0) readAhead_ += static_cast<size_t>(n);
        return n > 0 ? static_cast<int>(n) : 0;
    }
    int Send(char* buffer, int length, int) override { return SendAll(buffer, length); }
    int SendData(const char* buffer, int length, int) override { return SendAll(buffer, length); }
    SshTransportSettings& Settings() override { return settings; }
    void FailConnect(int failure) override {
        ++failures;
        code = failure;
    }
    void ServerDisconnected(int failure) override { code = failure; }
    bool HostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) override {
        fingerprints.push_back(
            {std::u16string(fingerprint, SysStringLen(fingerprint)), *accept != VARIANT_FALSE});
        // Unless told otherwise the host accepts the first key it is shown and leaves later
        // ones as preset, as a host that pinned the first key would.
        if (decideHostKey)
            *accept = decideHostKey(fingerprints.size()) ? VARIANT_TRUE : VARIANT_FALSE;
        else if (fingerprints.size() == 1)
            *accept = VARIANT_TRUE;
        return true;
    }
    bool CryptoInformation(BSTR protocol, BSTR remote, BSTR sc, BSTR cs, BSTR keys,
                           VARIANT_BOOL* accept) override {
        ++cryptoInformationEvents;
        cryptoInformation = {Narrow(protocol), Narrow(remote), Narrow(sc), Narrow(cs),
                             Narrow(keys)};
        *accept = acceptCryptoInformation ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    bool OnMessage(int type) override {
        handedUp.push_back(type);
        largestReadAhead = std::max(largestReadAhead, readAhead_);
        readAhead_ = 0;
        if (type == SSH_MSG_SERVICE_ACCEPT && handUpStops) code = 0;
        return true;
    }

    static std::string Narrow(BSTR text) {
        std::string out;
        for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
        return out;
    }

    static constexpr int kRunning = -100;
    static constexpr int kTimedOut = -101;
    static constexpr int kClosedByPeer = -102;

    SshTransportSettings settings;
    CSSHTransport transport{*this};
    int code = kRunning;
    int failures = 0;
    bool handUpStops = true;
    std::vector<FingerprintSeen> fingerprints;
    // Whether the host accepts the n-th host key shown (1-based).
    std::function<bool(size_t)> decideHostKey;
    bool acceptCryptoInformation = true;
    int cryptoInformationEvents = 0;
    std::vector<std::string> cryptoInformation;
    std::vector<int> handedUp;
    // While it holds, what arrives is kept back from the transport; then the transport finds it
    // all waiting at once, as from a socket a fast server has filled.
    std::function<bool()> hold;
    size_t staged() const { return staged_.size(); }
    // The most the transport read between two messages it handed up.
    size_t largestReadAhead = 0;

  private:
    void Stage() {
        char piece[65536];
        const ssize_t n = recv(fd_, piece, sizeof piece, MSG_DONTWAIT);
        if (n > 0) staged_.append(piece, static_cast<size_t>(n));
        if (n == 0) code = kClosedByPeer;
    }

    int SendAll(const char* buffer, int length) {
        int done = 0;
        while (done < length) {
            ssize_t n = send(fd_, buffer + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<int>(n);
        }
        return done;
    }
    int fd_ = -1;
    bool peerClosed_ = false;
    std::string staged_;
    size_t readAhead_ = 0;
};
