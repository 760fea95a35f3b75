// The one-time start-up that the main object's constructor runs through a temporary socket,
// and two main objects sharing it and the TLS table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "component/CzevFtpKyrCom.h"
#include "net/openssl_fips.h"
#include "net/openssl_functions.h"
#include "net/socket_instances.h"
#include "net/win_socket.h"
#include "tests/net/socket_test_support.h"

namespace {

IzevFtpKyrCom* NewMainObject() {
    IzevFtpKyrCom* object = nullptr;
    EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom,
                                            reinterpret_cast<void**>(&object)),
              S_OK);
    return object;
}

TEST(SocketStartup, MainObjectsShareTheStartupAndTheTableAndOutliveEachOther) {
    ASSERT_EQ(BindOpenSslFunctions(nullptr, nullptr), 0u);
    IzevFtpKyrCom* first = NewMainObject();
    IzevFtpKyrCom* second = NewMainObject();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The constructors' temporary sockets started Winsock and are gone again.
    EXPECT_TRUE(CzevWinSocket::LibrariesStarted());
    EXPECT_EQ(LiveSocketCount(), 0);

    // With no socket alive the switch may run; this machine has no fips provider.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::EVP_sha256), &info), 0);
    EXPECT_EQ(SwitchFipsLibraries(info.dli_fname), kErrorFipsLibraryInit);

    first->Release();
    BSTR name = nullptr;
    EXPECT_EQ(second->get_MyHostname(&name), S_OK);
    SysFreeString(name);
    unsigned char digest[SHA_DIGEST_LENGTH] = {};
    OpenSslFunctionTable.SHA1(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
    EXPECT_EQ(digest[0], 0xA9);

    // And sockets still start and connect after one object went.
    socket_test::LoopbackPeer peer([](int c) { socket_test::SendPattern(c, 16); });
    std::vector<socket_test::Seen> log;
    socket_test::RecordingSocket socket(&log);
    socket_test::ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(socket_test::PumpUntil([&] { return socket.Count('X') == 1; }));
    EXPECT_EQ(socket.received.size(), 16u);
    second->Release();
}

}  // namespace
