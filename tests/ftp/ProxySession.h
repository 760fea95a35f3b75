// FTP sessions through a proxy of the harness: the proxy settings, and a whole session's work
// (a listing, a download and an upload compared by SHA-256) through it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/proxy_peers.h"
#include "tests/harness/temp_dir.h"

namespace zev::test {

inline std::string Narrow(const CComBSTR& text) {
    const std::u16string_view v = text.View();
    return std::string(v.begin(), v.end());
}

inline void UseProxy(ObjectSession& s, ProxyTypes type, const harness::Peer& proxy,
                     const std::string& login = {}, const std::string& password = {}) {
    ASSERT_EQ(s.itf->put_ProxyType(type), S_OK);
    ASSERT_EQ(s.itf->put_ProxyHostname(CComBSTR(Wide(proxy.host()))), S_OK);
    ASSERT_EQ(s.itf->put_ProxyPort(proxy.port()), S_OK);
    ASSERT_EQ(s.itf->put_ProxyLogin(CComBSTR(Wide(login))), S_OK);
    ASSERT_EQ(s.itf->put_ProxyPassword(CComBSTR(Wide(password))), S_OK);
}

// A proxy of the harness and how a session names it.
struct ProxyCase {
    const char* name;
    std::function<std::unique_ptr<harness::Peer>()> start;
    ProxyTypes type;
    std::string login = {}, password = {};
};

// The tunnelling proxies whose set-up does not depend on the server behind them.
inline std::vector<ProxyCase> TunnellingProxies() {
    using namespace harness;
    return {
        {"dante SOCKS4", [] { return std::make_unique<Danted>(); }, ProxySocks4},
        {"dante SOCKS5", [] { return std::make_unique<Danted>(); }, ProxySocks5},
        {"dante SOCKS5 user name", [] { return std::make_unique<Danted>(true); }, ProxySocks5,
         kTestUser, kTestPassword},
        {"microsocks SOCKS5", [] { return std::make_unique<Microsocks>(); }, ProxySocks5},
        {"microsocks SOCKS5 user name",
         [] { return std::make_unique<Microsocks>("proxyuser", "Proxy-Pass-2"); }, ProxySocks5,
         "proxyuser", "Proxy-Pass-2"},
        {"tinyproxy CONNECT", [] { return std::make_unique<Tinyproxy>(); }, ProxyWEBStandard},
        {"tinyproxy CONNECT Basic", [] { return std::make_unique<Tinyproxy>(true); },
         ProxyWEBStandard, kTestUser, kTestPassword},
        {"ssh -D SOCKS4A", [] { return std::make_unique<SshDynamicForward>(); }, ProxySocks4a},
        {"ssh -D SOCKS5", [] { return std::make_unique<SshDynamicForward>(); }, ProxySocks5},
    };
}

// On a logged-on session: lists "/", downloads `name` and uploads it back as name + ".up",
// passive, each compared with what the server holds.
inline void ListGetPut(ObjectSession& s, const harness::FtpServer& server, const std::string& name,
                       const std::string& content) {
    ASSERT_EQ(s.itf->put_Passive(VARIANT_TRUE), S_OK);
    ASSERT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(u"/")); }), 0)
        << Narrow(s.obj->LastErrorText);
    CComBSTR listing;
    s.itf->get_ListItem(&listing);
    EXPECT_NE(Narrow(listing).find(name), std::string::npos) << Narrow(listing);

    harness::TempDir dir;
    const std::string local = (dir.path() / "down").string();
    ASSERT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(Wide(name))); }), 0)
        << Narrow(s.obj->LastErrorText);
    EXPECT_EQ(transfer_test::Sha256(harness::ReadFile(local)), transfer_test::Sha256(content));

    const std::string back = name + ".up";
    ASSERT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(Wide(back))); }), 0)
        << Narrow(s.obj->LastErrorText);
    EXPECT_EQ(transfer_test::Sha256(harness::ReadFile(server.root() / back)),
              transfer_test::Sha256(content));
}

// The Internet settings of the current user in a registry file of the test's own.
class InternetSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("ZEV_REGISTRY_FILE", (dir_.path() / "registry").c_str(), 1); }
    void TearDown() override { unsetenv("ZEV_REGISTRY_FILE"); }
    void Write(DWORD enable, const std::string& server) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER,
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                  0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                       sizeof enable);
        RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>(server.size() + 1));
        RegCloseKey(key);
    }
    // ProxyWindows, with property values that would lead nowhere.
    static void UseWindowsSettings(ObjectSession& s) {
        ASSERT_EQ(s.itf->put_ProxyType(ProxyWindows), S_OK);
        s.itf->put_ProxyHostname(CComBSTR(u"192.0.2.1"));
        s.itf->put_ProxyPort(9);
    }
    harness::TempDir dir_;
};

}  // namespace zev::test
