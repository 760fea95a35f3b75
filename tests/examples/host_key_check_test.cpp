// The sample host's reading of the fingerprints it is given: both forms of one digest name the
// same key, and nothing short of a whole SHA-256 fingerprint names any.
#include "examples/host_key_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using sample::HostKeyCheck;
using sample::HostKeyPolicy;
using sample::ParseSha256Fingerprint;
using sample::Sha256Digest;

// SHA-256 of the empty string, in the component's form and in OpenSSH's.
constexpr char kColonHex[] =
    "SHA256 e3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8:99:6f:b9:24:27:ae:41:e4:64:9b:93:4c:a4:95:99:1b:"
    "78:52:b8:55";
constexpr char kOpenSsh[] = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

TEST(HostKeyFingerprint, BothFormsNameOneDigestAndNothingElseParses) {
    const std::optional<Sha256Digest> digest = ParseSha256Fingerprint(kColonHex);
    ASSERT_TRUE(digest);
    EXPECT_EQ((*digest)[0], 0xE3);
    EXPECT_EQ((*digest)[31], 0x55);
    EXPECT_EQ(ParseSha256Fingerprint(kOpenSsh), digest);
    EXPECT_EQ(sample::OpenSshFingerprint(*digest), kOpenSsh);

    std::string upper = kColonHex;
    for (size_t i = 7; i < upper.size(); ++i) upper[i] = char(std::toupper(upper[i]));
    EXPECT_EQ(ParseSha256Fingerprint(upper), digest);
    EXPECT_EQ(ParseSha256Fingerprint(std::string(kOpenSsh) + "="), digest);

    const std::string colon = kColonHex, openssh = kOpenSsh;
    for (const std::string& bad : std::vector<std::string>{
             colon.substr(0, colon.size() - 3),      // a pair short: a prefix never matches
             colon + ":00",                          // a pair too many
             openssh.substr(0, openssh.size() - 1),  // a digit short
             openssh + "A",                          // a digit too many
             openssh + "==",
             "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFV",  // bits past the digest
             "SHA256:47DEQpj8HBSa-_TImW+5JCeuQeRkm5NMpJWZG3hSuFU",  // URL-safe digits
             "sha256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
             "MD5 e3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8:99:6f:b9:24",
             "SHA256  e3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8:99:6f:b9:24:27:ae:41:e4:64:9b:93:4c:a4:"
             "95:99:1b:78:52:b8:5",
             "SHA256 e3-b0:c4:42:98:fc:1c:14:9a:fb:f4:c8:99:6f:b9:24:27:ae:41:e4:64:9b:93:4c:a4:95:"
             "99:1b:78:52:b8:55",
             "SHA256 g3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8:99:6f:b9:24:27:ae:41:e4:64:9b:93:4c:a4:95:"
             "99:1b:78:52:b8:55",
             std::string(kOpenSsh).insert(10, 1, '\0'),
             "",
         })
        EXPECT_FALSE(ParseSha256Fingerprint(bad)) << bad;
}

TEST(HostKeyFingerprint, FirstKeyJudgedByThePolicyLaterKeysMustBeTheSame) {
    std::string other = "SHA256 00";
    for (int i = 1; i < 32; ++i) other += ":00";
    struct Case {
        const char* name;
        HostKeyPolicy policy;
        // The key shown first, shown again, then another (judged afresh when none was taken).
        bool first, again, changed;
    } cases[] = {
        {"matching --hostkey", {false, ParseSha256Fingerprint(kOpenSsh)}, true, true, false},
        {"other --hostkey", {false, ParseSha256Fingerprint(other)}, false, false, true},
        // --hostkey wins over --accept-hostkey.
        {"other --hostkey, --accept-hostkey",
         {true, ParseSha256Fingerprint(other)},
         false,
         false,
         true},
        {"--accept-hostkey", {true, std::nullopt}, true, true, false},
        {"neither", {false, std::nullopt}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostKeyCheck check(c.policy);
        EXPECT_EQ(check.Judge(kColonHex).accept, c.first);
        EXPECT_EQ(check.Known(kColonHex), c.first);
        EXPECT_EQ(check.Judge(kColonHex).accept, c.again);
        EXPECT_EQ(check.Judge(other).accept, c.changed);
    }
    // What the component shows must be its SHA-256 text.
    HostKeyCheck any({true, std::nullopt});
    EXPECT_FALSE(any.Judge("MD5 00:11").accept);
}

}  // namespace
