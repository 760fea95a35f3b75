/*
 * Checks that secrets echoed into a debug line come out as ***, and that a masker acts only on the
 * thread that registered it. The first test calls MaskSecretsInLine directly; the second reaches
 * it through ApplyDebugMaskers between registering and unregistering a Masker.
 */
#include "component/DebugSecrets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(DebugSecrets, EchoedSecretsBecomeMasks) {
    struct Case {
        const char* line;
        bool cut;
        const char* want;
    } cases[] = {
        {"230 Welcome, Pa55word!\r\n", false, "230 Welcome, ***!\r\n"},
        {"257 \"/Pa55wordPa55word\" Acct-1\r\n", false, "257 \"/******\" ***\r\n"},
        // Shorter secrets would mask ordinary words: "abc" stays.
        {"250 abc done\r\n", false, "250 abc done\r\n"},
        // A line cut inside a secret loses its first bytes too, and only then.
        {"read: ... Pa55w", true, "read: ... ***"},
        {"read: ... Pa55w", false, "read: ... Pa55w"},
        {"read: ... Pa5", true, "read: ... Pa5"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // With cut true the tail Pa55w, five characters of Pa55word, becomes ***, while the
        // three-character tail Pa5 stays.
        MaskSecretsInLine(line, {"Pa55word", "Acct-1", "abc", ""}, c.cut);
        EXPECT_EQ(line, c.want) << c.line;
    }
}

struct Masker final : DebugSecretMasker {
    void MaskDebugSecrets(std::string& line) override { MaskSecretsInLine(line, {"Hush"}, false); }
};

TEST(DebugSecrets, MaskersActOnTheirOwnThreadOnly) {
    Masker masker;
    RegisterDebugMasker(&masker);
    std::string here = "say Hush";
    ApplyDebugMaskers(here);
    EXPECT_EQ(here, "say ***");
    std::string there = "say Hush";
    // The join makes the other thread finish with the string before the check reads it.
    std::thread([&] { ApplyDebugMaskers(there); }).join();
    EXPECT_EQ(there, "say Hush");
    UnregisterDebugMasker(&masker);
    std::string after = "say Hush";
    ApplyDebugMaskers(after);
    EXPECT_EQ(after, "say Hush");
}

}  // namespace
