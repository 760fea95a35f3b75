/*
 * Keeps one process-wide list of maskers, each tied to the thread that registered it, and runs the
 * writing thread's own over a debug line. One mutex is held for registering, removal and the whole
 * masking pass, so a masker must not register or unregister from inside its call.
 */
#include "component/DebugSecrets.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Registration {
    DebugSecretMasker* masker;
    std::thread::id thread;
};

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Registration>& Registry() {
    static std::vector<Registration> registry;
    return registry;
}

constexpr std::string_view kMask = "***";

}  // namespace

void RegisterDebugMasker(DebugSecretMasker* masker) {
    std::lock_guard<std::mutex> hold(RegistryLock());
    Registry().push_back({masker, std::this_thread::get_id()});
}

void UnregisterDebugMasker(DebugSecretMasker* masker) {
    std::lock_guard<std::mutex> hold(RegistryLock());
    auto& r = Registry();
    r.erase(std::remove_if(r.begin(), r.end(),
                           [masker](const Registration& e) { return e.masker == masker; }),
            r.end());
}

void ApplyDebugMaskers(std::string& line) {
    // Only this thread's objects: their fields are theirs to read here.
    std::lock_guard<std::mutex> hold(RegistryLock());
    const std::thread::id self = std::this_thread::get_id();
    for (const Registration& e : Registry())
        if (e.thread == self) e.masker->MaskDebugSecrets(line);
}

void MaskSecretsInLine(std::string& line, std::initializer_list<std::string_view> secrets,
                       bool cut) {
    for (std::string_view secret : secrets) {
        if (secret.size() < kMinMaskedSecret) continue;
        // The search goes on behind the inserted mask, so a secret that itself contains asterisks
        // cannot match it and loop.
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + kMask.size()))
            line.replace(at, secret.size(), kMask);
        if (!cut) continue;
        // A secret the cut ran through: its first bytes are no less secret.
        const size_t longest = std::min(line.size(), secret.size() - 1);
        // Longest tail first, so the whole fragment goes: for the secret "hunter2" and a line cut
        // to "PASS hunt", n runs 6, 5, 4 and matches at 4, leaving "PASS ***".
        for (size_t n = longest; n >= kMinMaskedSecret; --n) {
            if (line.compare(line.size() - n, n, secret.substr(0, n)) == 0) {
                line.replace(line.size() - n, n, kMask);
                break;
            }
        }
    }
}
