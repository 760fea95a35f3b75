#include "net/openssl_fips.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "net/openssl_functions.h"
#include "net/socket_instances.h"

namespace {

// The folder of the libcrypto this program is linked with: a real pair that loads, but cannot
// switch to FIPS mode because no fips provider is installed.
std::string LinkedLibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&::EVP_sha256), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    return path.substr(0, path.find_last_of('/') + 1);
}

// SHA-256("abc") through whatever the table is bound to.
std::string Sha256Abc() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = t.EVP_MD_CTX_new();
    if (!ctx) return {};
    bool ok = t.EVP_DigestInit_ex(ctx, t.EVP_sha256(), nullptr) == 1 &&
              t.EVP_DigestUpdate(ctx, "abc", 3) == 1 &&
              t.EVP_DigestFinal(ctx, digest, &length) == 1;
    t.EVP_MD_CTX_free(ctx);
    if (!ok) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

const char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FipsSwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(BindOpenSslFunctions(nullptr, nullptr), 0u);
        folder_ = LinkedLibraryFolder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        BindOpenSslFunctions(nullptr, nullptr);
        EVP_default_properties_enable_fips(nullptr, 0);
    }
    void ExpectLinkedAndWorking() {
        EXPECT_EQ(FipsModeActive, 0);
        EXPECT_EQ(OpenSslFunctionTable.FIPS_mode, nullptr);
        EXPECT_EQ(OpenSslFunctionTable.FIPS_mode_set, nullptr);
        EXPECT_EQ(OpenSslFunctionTable.EVP_sha256, LinkedOpenSslFunctions().EVP_sha256);
        EXPECT_EQ(OpenSslFunctionTable.SSL_copy_session_id,
                  LinkedOpenSslFunctions().SSL_copy_session_id);
        EXPECT_EQ(Sha256Abc(), kSha256Abc);
        EXPECT_FALSE(EVP_default_properties_is_fips_enabled(nullptr));
    }
    std::string folder_;
};

TEST_F(FipsSwitchTest, FailedSwitchesKeepTheLinkedLibraryBound) {
    const std::string crypto = folder_ + "libcrypto.so.3";
    struct Case {
        std::string path;
        DWORD expected;
    } cases[] = {
        {"/nonexistent/fips/libcrypto.so.3", kErrorFipsLibraryLoad},
        // Only a path with a folder names a library; a bare name would go to the loader's search.
        {"libcrypto.so.3", kErrorFipsLibraryLoad},
        {"/libcrypto.so.3", kErrorFipsLibraryLoad},
        // A file that is no library.
        {"/etc/passwd", kErrorFipsLibraryLoad},
        // A real pair without a fips provider loads but cannot switch.
        {crypto, kErrorFipsLibraryInit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SwitchFipsLibraries(c.path.c_str()), c.expected);
        ExpectLinkedAndWorking();
    }
    // An empty path is the way back and always succeeds.
    EXPECT_EQ(SwitchFipsLibraries(""), 0u);
    ExpectLinkedAndWorking();
}

TEST_F(FipsSwitchTest, PairAlreadyInFipsModeIsBoundAndReleasedAgain) {
    // With FIPS mode on already the pair is bound without switching; on this machine that is the
    // only way to reach the by-name binding of the whole table.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    const std::string crypto = folder_ + "libcrypto.so.3";
    ASSERT_EQ(SwitchFipsLibraries(crypto.c_str()), 0u);
    EXPECT_EQ(FipsModeActive, 1);
    ASSERT_NE(OpenSslFunctionTable.FIPS_mode, nullptr);
    EXPECT_EQ(OpenSslFunctionTable.FIPS_mode(), 1);
    for (const OpenSslEntry& entry : OpenSslEntries()) {
        if (entry.kind != OpenSslEntryKind::Export) continue;
        EXPECT_EQ(entry.address(OpenSslFunctionTable), entry.address(LinkedOpenSslFunctions()))
            << entry.name;
    }

    // Going back frees the pair and leaves FIPS mode as the pair found it.
    EXPECT_EQ(SwitchFipsLibraries(nullptr), 0u);
    EXPECT_EQ(FipsModeActive, 0);
    EXPECT_EQ(OpenSslFunctionTable.FIPS_mode, nullptr);
    EXPECT_TRUE(EVP_default_properties_is_fips_enabled(nullptr));
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
    ExpectLinkedAndWorking();
}

TEST_F(FipsSwitchTest, PairMissingAnEntryIsRefusedWhole) {
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    // The crypto library in the place of the SSL library lacks every SSL entry.
    const std::string crypto = folder_ + "libcrypto.so.3";
    EXPECT_EQ(BindOpenSslFunctions(crypto.c_str(), crypto.c_str()), kErrorFipsLibraryLoad);
    EXPECT_EQ(FipsModeActive, 0);
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
    ExpectLinkedAndWorking();
}

TEST_F(FipsSwitchTest, RefusedWhileAnySocketIsAlive) {
    AddLiveSocket();
    const std::string crypto = folder_ + "libcrypto.so.3";
    EXPECT_EQ(SwitchFipsLibraries(crypto.c_str()), kErrorFipsChangeRefused);
    EXPECT_EQ(SwitchFipsLibraries(""), kErrorFipsChangeRefused);
    RemoveLiveSocket();
    ExpectLinkedAndWorking();
    EXPECT_EQ(SwitchFipsLibraries(crypto.c_str()), kErrorFipsLibraryInit);
}

}  // namespace
