// What the tests of whole transfers share: contents, checksums, the servers in their TLS
// modes, and a host that answers FileTransferData.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "tests/ftp/ObjectSession.h"
#include "tests/harness/temp_dir.h"

namespace zev::transfer_test {

using namespace zev::harness;
using namespace zev::test;

// Bytes that compress poorly and differ at every offset.
inline std::string Noise(size_t n, unsigned seed = 1) {
    std::string out(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

inline std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

inline std::string Contents(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? ReadFile(file) : std::string("<missing>");
}

struct ServerMode {
    const char* name;
    std::function<std::unique_ptr<FtpServer>()> start;
    LONG protocol;
    SecureMethodsEnum method = SSLv23;
};

// vsftpd and proftpd, plain and explicit FTPS with protected data. proftpd is told to take
// REST before STOR, which it refuses by default; its TLS runs on 1.2 here (these tests are
// about what the methods move, and proftpd's TLS 1.3 session tickets are the data channel's
// own tests' subject).
inline std::vector<ServerMode> ServerModes() {
    auto vs = [](FtpTls tls) {
        return [tls] {
            FtpServerOptions o;
            o.tls = tls;
            return std::unique_ptr<FtpServer>(new Vsftpd(o));
        };
    };
    auto pro = [](FtpTls tls) {
        return [tls] {
            FtpServerOptions o;
            o.tls = tls;
            o.extra_config = {"AllowStoreRestart on"};
            return std::unique_ptr<FtpServer>(new Proftpd(o));
        };
    };
    return {
        {"vsftpd plain", vs(FtpTls::None), FTP},
        {"vsftpd explicit", vs(FtpTls::Explicit), FTPSwithdata},
        {"proftpd plain", pro(FtpTls::None), FTP},
        {"proftpd explicit", pro(FtpTls::Explicit), FTPSwithdata, TLSv12},
    };
}

// The position of a Progress64 event.
inline unsigned long long JoinedPosition(const RecordedCall& progress64) {
    return (static_cast<unsigned long long>(static_cast<DWORD>(progress64.numbers.at(1))) << 32) |
           static_cast<DWORD>(progress64.numbers.at(0));
}

constexpr DISPID kFileTransferData = 18;

// A host that keeps what downloads hand over and feeds uploads from its queue of pieces (an
// empty array once the queue is empty ends the upload).
struct DataHost {
    DataHost() = default;
    explicit DataHost(ObjectSession& s) {
        s.sink.action = [this](DISPID id, DISPPARAMS* params) { Handle(id, params); };
    }
    // One event of the host: FileTransferData is answered, the others are not looked at.
    void Handle(DISPID id, DISPPARAMS* params) {
        if (id != kFileTransferData || params->cArgs < 1) return;
        VARIANT& arg = params->rgvarg[0];
        if (!(arg.vt & VT_BYREF) || !arg.pparray) return;
        SAFEARRAY*& array = *arg.pparray;
        LONG lower = 0, upper = -1;
        if (array && SafeArrayGetLBound(array, 1, &lower) == S_OK &&
            SafeArrayGetUBound(array, 1, &upper) == S_OK && upper >= lower) {
            void* data = nullptr;
            SafeArrayAccessData(array, &data);
            received.append(static_cast<const char*>(data), size_t(upper - lower + 1));
            SafeArrayUnaccessData(array);
            return;
        }
        if (pieces.empty()) return;
        const std::string piece = pieces.front();
        pieces.pop_front();
        SAFEARRAY* filled = SafeArrayCreateVector(VT_UI1, 0, ULONG(piece.size()));
        void* data = nullptr;
        SafeArrayAccessData(filled, &data);
        std::memcpy(data, piece.data(), piece.size());
        SafeArrayUnaccessData(filled);
        if (array) SafeArrayDestroy(array);
        array = filled;
    }
    std::string received;
    std::deque<std::string> pieces;
};

}  // namespace zev::transfer_test
