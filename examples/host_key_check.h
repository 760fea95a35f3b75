// The sample host's check of an SSH server's host key: the SHA-256 fingerprint the user gave
// (in the component's "SHA256 xx:xx:..." text or OpenSSH's "SHA256:<base64>" form) against the
// one the component shows in its HostFingerprint event.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sample {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest a fingerprint text names, in either form; nothing for any other text (a shorter
// digest, another algorithm, a stray character), so that only a whole fingerprint can match.
std::optional<Sha256Digest> ParseSha256Fingerprint(std::string_view text);

// OpenSSH's form of a digest, as `ssh-keygen -l` prints it.
std::string OpenSshFingerprint(const Sha256Digest& digest);

// What the host was told to do with the server's key.
struct HostKeyPolicy {
    bool acceptAny = false;                // --accept-hostkey
    std::optional<Sha256Digest> expected;  // --hostkey
};

// The decision on one fingerprint shown by the component, and the line that explains it.
struct HostKeyVerdict {
    bool accept = false;
    std::string reason;
};

// The first key of a session is judged by the policy; a key shown again (on a re-key) must be
// the very one accepted before.
class HostKeyCheck {
  public:
    explicit HostKeyCheck(HostKeyPolicy policy) : m_policy(policy) {}
    HostKeyVerdict Judge(std::string_view fingerprint);
    // Whether this key was shown before and accepted then (re-keys stay quiet).
    bool Known(std::string_view fingerprint) const {
        return m_accepted && *m_accepted == fingerprint;
    }

  private:
    HostKeyPolicy m_policy;
    std::optional<std::string> m_accepted;
};

}  // namespace sample
