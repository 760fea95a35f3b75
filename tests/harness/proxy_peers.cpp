/*
 * Starts proxies as child processes on kProxyHost, each constructor turning its arguments into a
 * configuration file or command line. That happens in the lambda given to Start(), which may run
 * again with another port if the first was taken; work that does not depend on the port, such as
 * squid's password file or the sshd behind the ssh forward, is done once before it. Output goes to
 * files ending in .log, since Logs() collects only those and Start() searches them for failed
 * binds.
 */
#include "tests/harness/proxy_peers.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/ports.h"

namespace zev::harness {
namespace {

// Where proxies.sh unpacks the proxies that come as services.
std::filesystem::path ProxyPeerBinary(const std::string& relative) {
    // An empty variable counts as unset. For "usr/bin/socat" the default candidates are
    // /opt/zev-proxy-peers/usr/bin/socat and then /usr/bin/socat.
    const char* env = std::getenv("ZEV_PROXY_PEERS_DIR");
    std::filesystem::path dir = env && *env ? env : "/opt/zev-proxy-peers";
    if (std::filesystem::exists(dir / relative)) return dir / relative;
    if (std::filesystem::exists(std::filesystem::path("/") / relative)) return "/" + relative;
    throw std::runtime_error(relative + " is missing: run scripts/install-deps");
}

std::string PortText(uint16_t port) {
    return std::to_string(port);
}

}  // namespace

const char* const kProxyHost = "127.0.0.2";

// The internal address is where danted listens, the external one the source of its connections to
// the servers. clientmethod covers the bare TCP connection and socksmethod the SOCKS request, so
// only the latter changes with `username`.
Danted::Danted(bool username) : Peer(username ? "danted-auth" : "danted", kProxyHost) {
    Start([this, username](uint16_t port) {
        std::string conf = "logoutput: stderr\n";
        conf += "internal: " + std::string(kProxyHost) + " port = " + PortText(port) + "\n";
        conf += "external: 127.0.0.1\n";
        conf += "clientmethod: none\n";
        conf += username ? "socksmethod: username\n" : "socksmethod: none\n";
        conf += "user.privileged: root\nuser.unprivileged: nobody\n";
        // Both rule sets must let a session through: client rules judge the incoming connection,
        // socks rules the requested command and target.
        conf += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: error\n}\n";
        conf += "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n";
        conf += "  command: bind connect\n  log: error connect\n}\n";
        WriteFile(dir() / "danted.conf", conf);
        Launch launch;
        launch.argv = {ProxyPeerBinary("usr/sbin/danted").string(),
                       "-f",
                       (dir() / "danted.conf").string(),
                       "-N",
                       "1",
                       "-p",
                       (dir() / "danted.pid").string()};
        launch.output_path = dir() / "danted.log";
        return launch;
    });
}

Microsocks::Microsocks(std::string user, std::string password) : Peer("microsocks", kProxyHost) {
    Start([&](uint16_t port) {
        Launch launch;
        launch.argv = {ProxyPeerBinary("usr/bin/microsocks").string(), "-i", kProxyHost, "-p",
                       PortText(port)};
        // Without a user the password is ignored and both options are left out.
        if (!user.empty()) {
            launch.argv.insert(launch.argv.end(), {"-u", user, "-P", password});
        }
        launch.output_path = dir() / "microsocks.log";
        return launch;
    });
}

Tinyproxy::Tinyproxy(bool basicAuth) : Peer("tinyproxy", kProxyHost) {
    Start([this, basicAuth](uint16_t port) {
        std::string conf = "User nobody\nGroup nogroup\n";
        conf += "Port " + PortText(port) + "\nListen " + std::string(kProxyHost) + "\n";
        conf += "Timeout 600\nLogLevel Info\nMaxClients 100\n";
        // Once an Allow line exists, clients outside it are refused; without a ConnectPort line
        // CONNECT may go to any port.
        conf += "Allow 127.0.0.0/8\nDisableViaHeader Yes\n";
        if (basicAuth) conf += std::string("BasicAuth ") + kTestUser + " " + kTestPassword + "\n";
        WriteFile(dir() / "tinyproxy.conf", conf);
        Launch launch;
        launch.argv = {ProxyPeerBinary("usr/bin/tinyproxy").string(), "-d", "-c",
                       (dir() / "tinyproxy.conf").string()};
        launch.output_path = dir() / "tinyproxy.log";
        return launch;
    });
}

Squid::Squid(const std::vector<PortRange>& allowedPorts) : Peer("squid", kProxyHost) {
    // Two levels up from the binary: /opt/zev-proxy-peers/usr/sbin/squid gives
    // /opt/zev-proxy-peers/usr. The share and lib folders lie under it, etc beside it.
    const std::filesystem::path root =
        ProxyPeerBinary("usr/sbin/squid").parent_path().parent_path();
    // The password file: the test user's password, hashed as htpasswd does.
    const CommandResult hashed = RunCommand({"/usr/bin/openssl", "passwd", "-apr1", kTestPassword});
    if (hashed.exit_code != 0) throw std::runtime_error("openssl passwd failed: " + hashed.err);
    // openssl ends its output with a newline, which also ends this entry.
    std::string line = std::string(kTestUser) + ":" + hashed.out;
    // Written, like the run folder, before the chown below, which reaches only what already
    // exists.
    WriteFile(dir() / "squid.passwd", line);
    std::filesystem::create_directories(dir() / "run");
    // squid drops to the proxy user, which must write its logs and read the password file.
    RunCommand({"/bin/chown", "-R", "proxy:", dir().string()});
    // The test still has to create squid.conf in the directory it just gave away.
    std::filesystem::permissions(dir(), std::filesystem::perms::all,
                                 std::filesystem::perm_options::add);
    std::string ports;
    // A range from 20000 to 20010 becomes " 20000-20010" in the testports acl.
    for (const PortRange& range : allowedPorts)
        ports += " " + PortText(range.first) + "-" + PortText(range.last);
    Start([&, root](uint16_t port) {
        const std::string d = dir().string();
        std::string conf = "http_port " + std::string(kProxyHost) + ":" + PortText(port) + "\n";
        conf += "pid_filename " + d + "/run/squid.pid\n";
        conf += "cache_log " + d + "/run/cache.log\n";
        conf += "access_log stdio:" + d + "/run/access.log\n";
        conf += "cache_store_log none\ncache deny all\ncache_mem 8 MB\n";
        conf += "coredump_dir " + d + "/run\ncache_effective_user proxy\n";
        // With a lifetime of zero squid exits on SIGTERM without waiting for open tunnels.
        conf += "shutdown_lifetime 0 seconds\npinger_enable off\nvisible_hostname zev-test\n";
        conf += "error_directory " + (root / "share/squid-langpack/templates").string() + "\n";
        conf += "icon_directory " + (root / "share/squid/icons").string() + "\n";
        conf += "mime_table " + (root / "share/squid/mime.conf").string() + "\n";
        conf += "err_page_stylesheet " + (root.parent_path() / "etc/squid/errorpage.css").string() +
                "\n";
        conf += "unlinkd_program " + (root / "lib/squid/unlinkd").string() + "\n";
        conf += "logfile_daemon " + (root / "lib/squid/log_file_daemon").string() + "\n";
        conf += "dns_nameservers 127.0.0.1\n";
        conf += "auth_param basic program " + (root / "lib/squid/basic_ncsa_auth").string() + " " +
                d + "/squid.passwd\n";
        conf += "auth_param basic children 2 startup=1 idle=1\nauth_param basic realm zev\n";
        conf += "acl localsrc src 127.0.0.0/8\nacl localdst dst 127.0.0.0/8\n";
        conf += "acl testports port" + ports + "\n";
        conf += "acl CONNECT method CONNECT\nacl authed proxy_auth REQUIRED\n";
        // The first matching http_access line decides, so the order sets the reply. A CONNECT to a
        // port outside testports is denied before credentials are looked at and gets 403 even
        // without a login; only a request that passes both deny lines reaches `authed`, where
        // missing credentials bring the 407.
        conf += "http_access deny CONNECT !testports\nhttp_access deny !localdst\n";
        conf += "http_access allow localsrc authed\nhttp_access deny all\n";
        WriteFile(dir() / "squid.conf", conf);
        Launch launch;
        launch.argv = {(root / "sbin/squid").string(), "-N", "-f", (dir() / "squid.conf").string()};
        launch.output_path = dir() / "squid-output.log";
        return launch;
    });
}

// One shell starts a background socat per port, and its final `wait` keeps it alive as the child
// that Peer watches; Listening() finds the main socat among its descendants. With passive ports
// 30000 to 30001 the script holds three forwards, the third from the picked port to targetPort.
SocatRelay::SocatRelay(uint16_t targetPort, PortRange passive) : Peer("socat", kProxyHost) {
    Start([&](uint16_t port) {
        const std::string socat = ProxyPeerBinary("usr/bin/socat").string();
        auto forward = [&](uint16_t from, uint16_t to) {
            return socat + " TCP-LISTEN:" + PortText(from) + ",bind=" + kProxyHost +
                   ",reuseaddr,fork TCP:127.0.0.1:" + PortText(to) + " & ";
        };
        std::string script;
        // The counter is wider than a port: with a last port of 65535 a uint16_t would wrap to 0
        // and the loop would not end.
        for (uint32_t p = passive.first; p <= passive.last; ++p)
            script += forward(static_cast<uint16_t>(p), static_cast<uint16_t>(p));
        // The main port last: once it listens, the passive ones were started before it.
        script += forward(port, targetPort) + "wait";
        Launch launch;
        launch.argv = {"/bin/sh", "-c", script};
        launch.output_path = dir() / "socat.log";
        return launch;
    });
    // Each passive forward is its own process: wait until every one listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The 20 seconds are shared by all forwards. Each successful probe is a real connection that
    // socat tries to pass on to the same port on 127.0.0.1.
    for (uint32_t p = passive.first; p <= passive.last; ++p) {
        while (!CanConnect(static_cast<uint16_t>(p), kProxyHost)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("socat does not listen on " + PortText(p) + "\n" + Logs());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// The steps build on each other: the key pair, the list of accepted keys, an sshd that reads this
// list, and last the ssh client that logs on to it and listens for SOCKS.
SshDynamicForward::SshDynamicForward() : Peer("ssh-forward", kProxyHost) {
    namespace fs = std::filesystem;
    const fs::path key = dir() / "client_ed25519";
    const CommandResult made =
        RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    if (made.exit_code != 0) throw std::runtime_error("ssh-keygen failed: " + made.err);
    // sshd reads the key list as the test user.
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(key.string() + ".pub", dir() / "authorized_keys");
    // Set explicitly because sshd by default rejects a key list that others can write. The private
    // key keeps the mode ssh-keygen gave it, as ssh refuses one that others can read.
    fs::permissions(dir() / "authorized_keys", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    SshdOptions options;
    options.extra_config = {"AuthorizedKeysFile " + (dir() / "authorized_keys").string(),
                            "AllowTcpForwarding yes"};
    sshd_ = std::make_unique<Sshd>(options);
    Start([&](uint16_t port) {
        Launch launch;
        // ExitOnForwardFailure makes ssh quit when it cannot bind the -D port, so Start() can try
        // another; otherwise ssh would run on without listening until the deadline. BatchMode
        // turns a would-be prompt into a failure, and the null files keep the user's own
        // configuration and known hosts out of the test.
        launch.argv = {"/usr/bin/ssh",
                       "-N",
                       "-D",
                       std::string(kProxyHost) + ":" + PortText(port),
                       "-o",
                       "ExitOnForwardFailure=yes",
                       "-o",
                       "BatchMode=yes",
                       "-o",
                       "StrictHostKeyChecking=no",
                       "-o",
                       "UserKnownHostsFile=/dev/null",
                       "-F",
                       "/dev/null",
                       "-i",
                       key.string(),
                       "-p",
                       PortText(sshd_->port()),
                       std::string(kTestUser) + "@127.0.0.1"};
        launch.output_path = dir() / "ssh-forward.log";
        return launch;
    });
}

// The script's arguments are positional, with the credentials last and given only for a non-empty
// user. received.txt does not end in .log, so Logs() leaves it out.
RawProxy::RawProxy(const std::string& mode, std::string user, std::string password)
    : Peer("raw-proxy", kProxyHost) {
    Start([&](uint16_t port) {
        Launch launch;
        launch.argv = {kPython,    (PeerScriptsDir() / "raw_proxy.py").string(),
                       kProxyHost, PortText(port),
                       mode,       (dir() / "received.txt").string()};
        if (!user.empty()) launch.argv.insert(launch.argv.end(), {user, password});
        launch.output_path = dir() / "raw-proxy.log";
        return launch;
    });
}

// Reads the file afresh on each call, as pairs of a name and a hex word, and keeps their order.
// From "a 05", "b 01", "a 00" the name "a" yields 05 and 00; a file not there yet yields an empty
// list.
std::vector<std::string> RawProxy::Received(const std::string& name) const {
    std::ifstream file(dir() / "received.txt");
    std::vector<std::string> found;
    std::string kind, hex;
    while (file >> kind >> hex)
        if (kind == name) found.push_back(hex);
    return found;
}

}  // namespace zev::harness
