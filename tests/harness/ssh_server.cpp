/*
 * Starts SSH servers of several kinds as separate processes: OpenSSH's sshd, Dropbear, a Paramiko
 * script and a raw peer that plays one scenario. The first three get their host keys through
 * InstallHostKeys, which copies cached keys into the server's own folder and notes the public
 * blobs for HostKeyBlob. Keys have to be in place before Start, whose callback writes the
 * configuration for the given port and returns the command line. The callbacks capture constructor
 * locals by reference, so they must not outlive the constructor.
 */
#include "tests/harness/ssh_server.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/json_writer.h"

namespace zev::harness {

namespace {

std::filesystem::path SshPeersDir() {
    // A path set by a macro at compile time. The code below takes sshd and the moduli file from
    // under it.
    return ZEV_SSH_PEERS_DIR;
}

struct KeyKind {
    const char* kind;
    std::vector<std::string> keygen;  // ssh-keygen type arguments
};

const KeyKind kKeyKinds[] = {
    {"rsa", {"-t", "rsa", "-b", "2048"}},       {"dsa", {"-t", "dsa"}},
    {"ecdsa256", {"-t", "ecdsa", "-b", "256"}}, {"ecdsa384", {"-t", "ecdsa", "-b", "384"}},
    {"ecdsa521", {"-t", "ecdsa", "-b", "521"}}, {"ed25519", {"-t", "ed25519"}},
};

// One set of host keys per test program.
const std::filesystem::path& KeyCache() {
    // Created on first use and kept until the program exits, so the returned reference stays
    // valid.
    static TempDir dir("zev-ssh-keys");
    return dir.path();
}

std::filesystem::path CachedKey(const std::string& kind) {
    static std::mutex lock;
    // Held through the key generation as well: two threads asking for the same kind would
    // otherwise both find no file and run ssh-keygen on one path.
    std::lock_guard<std::mutex> hold(lock);
    auto file = KeyCache() / ("host_" + kind);
    if (std::filesystem::exists(file)) return file;
    for (const KeyKind& known : kKeyKinds) {
        if (kind != known.kind) continue;
        std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-N", "", "-m", "PEM"};
        argv.insert(argv.end(), known.keygen.begin(), known.keygen.end());
        argv.insert(argv.end(), {"-f", file.string()});
        // Elements 4 and 5 are "-m" and "PEM", dropped because OpenSSH writes Ed25519 keys in its
        // own format. Any change to the arguments before them moves these indexes.
        if (kind == "ed25519") argv.erase(argv.begin() + 4, argv.begin() + 6);
        CommandResult r = RunCommand(argv);
        if (r.exit_code != 0) throw std::runtime_error("ssh-keygen " + kind + ": " + r.err);
        return file;
    }
    throw std::invalid_argument("no host key kind " + kind);
}

std::string Base64Decode(const std::string& text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0, value = 0;
    for (char c : text) {
        size_t d = digits.find(c);
        // Characters outside the alphabet, such as the = padding, are skipped and add no bits.
        if (d == std::string::npos) continue;
        value = value << 6 | static_cast<int>(d);
        bits += 6;
        // Two digits give the first byte: for "TWFu", T is 19 and W is 22, which makes 12 bits;
        // the upper 8 are 77, "M", and 4 bits stay for the next byte. The mask removes bits that
        // were already output.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// The blob of an OpenSSH public-key line "type base64 comment".
std::string BlobOfPublicLine(const std::string& line) {
    // Reading with >> splits at white space and stops after the second field, so the comment may
    // be missing or contain spaces.
    std::istringstream in(line);
    std::string type, base64;
    in >> type >> base64;
    return Base64Decode(base64);
}

}  // namespace

// The result is a map, so callers walk the keys in alphabetical order of kind, not in the order
// asked for, and a kind named twice appears once.
std::map<std::string, std::filesystem::path> SshServer::InstallHostKeys(const HostKeyKinds& kinds) {
    std::map<std::string, std::filesystem::path> files;
    for (const std::string& kind : kinds) {
        auto source = CachedKey(kind);
        auto target = dir() / ("host_" + kind);
        std::filesystem::copy_file(source, target,
                                   std::filesystem::copy_options::overwrite_existing);
        // sshd refuses to load a private host key that group or others can read.
        std::filesystem::permissions(
            target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Only the private key is copied, so the public line is read from beside the cached one.
        blobs_[kind] = BlobOfPublicLine(ReadFile(source.string() + ".pub"));
        files[kind] = target;
    }
    return files;
}

std::string SshServer::HostKeyBlob(const std::string& kind) const {
    auto it = blobs_.find(kind);
    if (it == blobs_.end()) throw std::invalid_argument("server has no host key " + kind);
    return it->second;
}

Sshd::Sshd(SshdOptions options) : SshServer("sshd") {
    // sshd insists on its privilege-separation folder, which /run loses at every boot.
    std::error_code ignored;
    // A failure is not fatal here: the folder may exist already, or the user may lack the right to
    // create it.
    std::filesystem::create_directories("/run/sshd", ignored);
    auto keys = InstallHostKeys(options.host_keys);
    Start([this, &options, &keys](uint16_t port) {
        std::string conf;
        // sshd keeps the first value it reads for most keywords, so these lines come first to win
        // over the defaults below. Port, ListenAddress and HostKey add up instead.
        for (const auto& line : options.extra_config) conf += line + "\n";
        // Has to stay ahead of the "UsePAM no" further down, for the same reason.
        if (!options.pam_service.empty()) conf += "UsePAM yes\nKbdInteractiveAuthentication yes\n";
        conf += "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\n";
        for (const auto& [kind, file] : keys) conf += "HostKey " + file.string() + "\n";
        conf += "PidFile " + (dir() / "sshd.pid").string() + "\n";
        conf += "StrictModes no\nUsePAM no\nUseDNS no\nLogLevel DEBUG1\n";
        conf += "PasswordAuthentication yes\nPermitRootLogin no\n";
        if (options.sftp_subsystem) conf += "Subsystem sftp internal-sftp\n";
        // The leading + adds these old algorithms to sshd's default lists; without it they would
        // replace them.
        if (options.legacy) {
            conf +=
                "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,"
                "diffie-hellman-group-exchange-sha1\n"
                "HostKeyAlgorithms +ssh-rsa,ssh-dss\nPubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss\n"
                "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc\n"
                "MACs +hmac-md5,hmac-sha1-96\n";
        }
        auto file = dir() / "sshd_config";
        WriteFile(file, conf);
        Launch launch;
        // sshd re-executes itself, so its path must be absolute.
        std::filesystem::path program = SshPeersDir() / "usr/sbin/sshd";
        // sshd uses the name it was started under as its PAM service name, so it is run through a
        // link called pam_service.
        if (!options.pam_service.empty()) {
            const std::filesystem::path named = dir() / options.pam_service;
            std::error_code exists;
            // create_symlink throws when the name is taken, so an earlier link is removed first.
            // The error code keeps a failed removal from throwing here.
            std::filesystem::remove(named, exists);
            std::filesystem::create_symlink(program, named);
            program = named;
        }
        // -D keeps sshd in the foreground, so the launched process is the server itself, and -e
        // sends its log to stderr instead of syslog.
        launch.argv = {program.string(), "-D", "-e", "-f", file.string()};
        launch.output_path = dir() / "sshd-output.log";
        return launch;
    });
}

// Dropbear reads host keys in its own format, so each installed key is converted first. That does
// not depend on the port and is done before Start.
Dropbear::Dropbear(HostKeyKinds host_keys) : SshServer("dropbear") {
    auto keys = InstallHostKeys(host_keys);
    std::vector<std::filesystem::path> converted;
    for (const auto& [kind, file] : keys) {
        auto target = dir() / ("dropbear_" + kind);
        CommandResult r =
            RunCommand({"/usr/bin/dropbearconvert", "openssh", "dropbear", file, target});
        if (r.exit_code != 0)
            throw std::runtime_error("dropbearconvert " + kind + ": " + r.err + r.out);
        converted.push_back(target);
    }
    Start([this, &converted](uint16_t port) {
        Launch launch;
        launch.argv = {"/usr/sbin/dropbear",
                       "-F",
                       "-E",
                       "-p",
                       "127.0.0.1:" + std::to_string(port),
                       "-P",
                       (dir() / "dropbear.pid").string()};
        // Dropbear takes one -r option for each host key file.
        for (const auto& key : converted) {
            launch.argv.push_back("-r");
            launch.argv.push_back(key.string());
        }
        launch.output_path = dir() / "dropbear-output.log";
        return launch;
    });
}

namespace {
std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}
}  // namespace

ParamikoSsh::ParamikoSsh(ParamikoSshOptions options) : SshServer("paramiko-ssh") {
    auto keys = InstallHostKeys(options.host_keys);
    // A second key of the first kind, for a re-key that shows another host key.
    std::filesystem::path other = dir() / "other_key";
    if (options.rekey == "other") {
        // Needs at least one entry in host_keys, since front() on an empty list is undefined.
        const std::string& kind = options.host_keys.front();
        std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-N", "", "-m", "PEM", "-t"};
        // The ECDSA kinds carry their size in the name: "ecdsa384" becomes "-t ecdsa -b 384", as
        // substr(5) cuts off "ecdsa". Other kinds are passed on as the type, with ssh-keygen's
        // default size.
        argv.push_back(kind.rfind("ecdsa", 0) == 0 ? "ecdsa" : kind);
        if (kind.rfind("ecdsa", 0) == 0) argv.insert(argv.end(), {"-b", kind.substr(5)});
        argv.insert(argv.end(), {"-f", other.string()});
        CommandResult r = RunCommand(argv);
        if (r.exit_code != 0) throw std::runtime_error("ssh-keygen: " + r.err);
    }
    Start([&](uint16_t port) {
        std::string json = "{\"port\": " + std::to_string(port);
        std::vector<std::string> files;
        // Each entry is kind and path joined by a colon, such as "rsa:" followed by the path of
        // host_rsa.
        for (const auto& [kind, file] : keys) files.push_back(kind + ":" + file.string());
        json += ", \"host_keys\": " + JsonList(files);
        json += ", \"kex\": " + JsonList(options.kex);
        json += ", \"ciphers\": " + JsonList(options.ciphers);
        json += ", \"macs\": " + JsonList(options.macs);
        json += ", \"compression\": " + JsonList(options.compression);
        json += ", \"local_version\": " + JsonString(options.local_version);
        json += ", \"rekey\": " + JsonString(options.rekey);
        // Passed even when no second key was made; the file exists only if rekey is "other".
        json += ", \"other_key\": " + JsonString(other.string());
        json += ", \"moduli\": " + JsonString((SshPeersDir() / "etc/ssh/moduli").string());
        json += ", \"log\": " + JsonString((dir() / "paramiko.log").string()) + "}";
        auto file = dir() / "paramiko.json";
        WriteFile(file, json);
        Launch launch;
        launch.argv = {kPython, (PeerScriptsDir() / "paramiko_ssh.py").string(), file.string()};
        launch.output_path = dir() / "paramiko-output.log";
        return launch;
    });
}

// Gives an empty string as long as the log file does not exist, so it can be called at any time.
std::string ParamikoSsh::Log() const {
    auto file = dir() / "paramiko.log";
    return std::filesystem::exists(file) ? ReadFile(file) : std::string();
}

RawSshPeer::RawSshPeer(const std::string& scenario) : Peer("raw-ssh") {
    Start([&](uint16_t port) {
        std::string json = "{\"port\": " + std::to_string(port);
        json += ", \"case\": " + JsonString(scenario);
        json += ", \"record\": " + JsonString((dir() / "received.txt").string());
        json += ", \"moduli\": " + JsonString((SshPeersDir() / "etc/ssh/moduli").string()) + "}";
        auto file = dir() / "raw_ssh.json";
        WriteFile(file, json);
        Launch launch;
        launch.argv = {kPython, (PeerScriptsDir() / "raw_ssh.py").string(), file.string()};
        launch.output_path = dir() / "raw-ssh-output.log";
        return launch;
    });
}

std::vector<std::string> RawSshPeer::Received() const {
    std::vector<std::string> lines;
    // A missing file just leaves the stream in a failed state, so the result is empty until the
    // peer has written something.
    std::ifstream in(dir() / "received.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool RawSshPeer::WaitClosed() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto lines = Received();
        // Only "eof" as the last line counts as closed. The record is read again every 20 ms, and
        // after 60 seconds the result is false, not an exception.
        if (!lines.empty() && lines.back() == "eof") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace zev::harness
