// The main object as an SFTP host drives it, for the tests of SFTP sessions: it accepts every
// host key, records and answers LoginChallenge, and loads client keys made by ssh-keygen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "component/ClassFactory.h"
#include "component/CzevFtpKyrCom.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"
#include "net/proxy_socket_ssh.h"
#include "tests/component/CertificateRegistration.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/harness.h"

namespace sftp_test {

using zev::test::Arg;
using zev::test::Ev;
using zev::test::Wide;

inline constexpr char kUser[] = "peertest";
inline constexpr char kPassword[] = "Peer-Pass-1";

// A client key pair made by ssh-keygen in PEM form, readable by the test user's sshd.
struct ClientKey {
    ClientKey(const std::filesystem::path& folder, const std::string& type,
              const std::string& passphrase = "") {
        file = folder / ("id_" + type + (passphrase.empty() ? "" : "_locked"));
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::remove(file.string() + ".pub", ignored);
        auto r = zev::harness::RunCommand({"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", type,
                                           "-N", passphrase, "-f", file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        publicLine = zev::harness::ReadFile(file.string() + ".pub");
    }
    std::filesystem::path file;
    std::string publicLine;
};

// An sshd whose authorized keys are the given ones, for the test user.
struct KeyServer {
    using Sshd = zev::harness::Sshd;
    using SshdOptions = zev::harness::SshdOptions;
    KeyServer(const std::filesystem::path& folder, const std::vector<const ClientKey*>& keys,
              SshdOptions options = {}) {
        std::string lines;
        for (const ClientKey* key : keys) lines += key->publicLine;
        const auto file = folder / "authorized_keys";
        zev::harness::WriteFile(file, lines);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        options.legacy = true;  // ssh-rsa and ssh-dss signatures accepted
        options.extra_config.push_back("AuthorizedKeysFile " + file.string());
        server = std::make_unique<Sshd>(options);
    }
    std::unique_ptr<Sshd> server;
};

// What sshd logs when a packet it received was not sound SSH; empty when there is none.
inline std::string SshdMalformedInput(const std::string& log) {
    std::string found;
    for (const char* mark : {"Bad packet length", "Corrupted MAC", "padding error",
                             "message authentication code incorrect", "invalid format",
                             "dispatch_protocol_error", "Protocol error", "protocol error"})
        if (log.find(mark) != std::string::npos) found += std::string(mark) + "; ";
    return found;
}

struct SftpSession : zev::test::ObjectSession {
    SftpSession() {
        SetLogin(kUser, kPassword);
        itf->put_Timeout(30);
        // Connect checks the properties before its arguments.
        itf->put_Protocol(SFTP);
        // The host knows the server: every host key it is shown is accepted.
        sink.action = [this](DISPID id, DISPPARAMS* params) {
            if (id == Ev::HostFingerprint) {
                *params->rgvarg[0].pboolVal = VARIANT_TRUE;
            } else if (id == Ev::LoginChallenge) {
                VARIANT& response = params->rgvarg[0];
                challenges.push_back(params->rgvarg[1].bstrVal
                                         ? std::u16string(params->rgvarg[1].bstrVal)
                                         : std::u16string());
                prefills.push_back(*response.pbstrVal ? std::u16string(*response.pbstrVal)
                                                      : std::u16string());
                if (answer) {
                    SysFreeString(*response.pbstrVal);
                    *response.pbstrVal = SysAllocString(answer->c_str());
                }
            }
            if (also) also(id, params);
        };
    }
    LONG Logon(const zev::harness::Peer& server, bool blocking = false) {
        itf->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
        const size_t before = Count(Ev::Connected);
        const HRESULT hr = Connect(server.host(), server.port(), SFTP);
        if (blocking) {
            // The blocking Connect returns once the logon has ended.
            EXPECT_EQ(Count(Ev::Connected), before + 1);
            if (FAILED(hr)) return obj->LastError;
        } else if (FAILED(hr)) {
            return obj->LastError ? obj->LastError : -1;
        }
        if (!WaitFor(Ev::Connected, before + 1, std::chrono::seconds(60))) return -1;
        return Last(Ev::Connected).numbers.at(0);
    }
    std::u16string RemotePath() {
        BSTR path = nullptr;
        itf->get_RemotePath(&path);
        std::u16string out = path ? std::u16string(path, SysStringLen(path)) : u"";
        SysFreeString(path);
        return out;
    }
    // Pumps for a while; false when the session ended meanwhile.
    bool StaysUp(std::chrono::seconds span) {
        const size_t before = Count(Ev::Disconnected);
        socket_test::PumpUntil([&] { return Count(Ev::Disconnected) > before; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(span));
        return Count(Ev::Disconnected) == before && obj->State == Connected;
    }
    void UseKey(const ClientKey& key, const std::string& passphrase = "") {
        ICertificate* certificate = nullptr;
        ASSERT_EQ(CoCreateInstance(CertificateClassId, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertificate, reinterpret_cast<void**>(&certificate)),
                  S_OK);
        Arg password(Wide(passphrase));
        ASSERT_EQ(certificate->LoadKey(CComBSTR(Wide(key.file.string())), password), S_OK);
        ASSERT_EQ(itf->putref_Certificate(certificate), S_OK);
        certificate->Release();
    }

    std::vector<std::u16string> challenges, prefills;
    std::optional<std::u16string> answer;
    TestEventSink::Action also;
};

}  // namespace sftp_test
