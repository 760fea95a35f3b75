// What the SSH fuzz targets share: one main object for the whole run, a transport host that
// feeds the server's bytes and drops what is sent, and clear packets around payloads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "ssh/ssh_transport.h"

namespace fuzz_ssh {

// The main object, created once: creating one per input would spend the run on it.
inline CzevFtpKyrCom* Object() {
    static CzevFtpKyrCom* object = [] {
        void* p = nullptr;
        CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p);
        return static_cast<CzevFtpKyrCom*>(static_cast<IzevFtpKyrCom*>(p));
    }();
    return object;
}

class Host : public SshTransportHost {
  public:
    int Receive(char* buffer, int length, int) override {
        const int n = static_cast<int>(std::min<size_t>(pending.size(), length));
        std::copy(pending.begin(), pending.begin() + n, buffer);
        pending.erase(pending.begin(), pending.begin() + n);
        return n;
    }
    int Send(char*, int length, int) override { return length; }
    int SendData(const char*, int length, int) override { return length; }
    SshTransportSettings& Settings() override { return settings; }
    void FailConnect(int) override { ++failures; }
    void ServerDisconnected(int) override {}
    bool HostFingerprint(BSTR, VARIANT_BOOL* accept) override {
        *accept = VARIANT_TRUE;
        return true;
    }
    bool CryptoInformation(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return true; }
    bool OnMessage(int) override { return true; }

    SshTransportSettings settings;
    std::vector<uint8_t> pending;
    int failures = 0;
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// One clear packet around a payload.
inline void Frame(std::vector<uint8_t>& out, const uint8_t* payload, size_t length) {
    size_t padding = 8 - (5 + length) % 8;
    if (padding < 4) padding += 8;
    PutU32(out, static_cast<uint32_t>(1 + length + padding));
    out.push_back(static_cast<uint8_t>(padding));
    out.insert(out.end(), payload, payload + length);
    out.insert(out.end(), padding, 0);
}

}  // namespace fuzz_ssh
