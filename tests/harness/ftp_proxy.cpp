#include "tests/harness/ftp_proxy.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/harness/temp_dir.h"

namespace zev::harness {

std::filesystem::path FtpProxyBinary() {
    const char* env = std::getenv("ZEV_FTPPROXY_DIR");
    const std::filesystem::path root = env && *env ? env : ZEV_FTPPROXY_DIR;
    auto binary = root / "usr/sbin/ftp-proxy";
    if (!std::filesystem::exists(binary))
        throw std::runtime_error(binary.string() + " is missing: run scripts/install-deps");
    return binary;
}

FtpProxy::FtpProxy() : Peer("ftp-proxy") {
    Start([this](uint16_t port) {
        std::string conf = "ServerType standalone\nListen 127.0.0.1\n";
        conf += "Port " + std::to_string(port) + "\n";
        // Only a sanity default: every test names its server in the USER command.
        conf += "DestinationAddress 127.0.0.1\n";
        conf += "AllowMagicUser yes\n";
        // The stock rule refuses ":" and so any user@host:port.
        conf += "UserNameRule ^[[:alnum:]]+([@/\\._:-][[:alnum:]]+)*$\n";
        conf += "LogDestination " + (dir() / "ftp-proxy.log").string() + "\nLogLevel DBG\n";
        conf += "PidFile " + (dir() / "ftp-proxy.pid").string() + "\n";
        conf += "MaxClients 64\nForkLimit 512\n";
        // As root it would connect back for PORT from port 20, which other servers on this
        // machine use too: a random port above the ephemeral range instead.
        conf += "ActiveMinDataPort 61000\nActiveMaxDataPort 64999\nSockBindRand yes\n";
        auto file = dir() / "ftp-proxy.conf";
        WriteFile(file, conf);
        Launch launch;
        // -d -n: a daemon that forks a child per client but stays in the foreground.
        launch.argv = {FtpProxyBinary().string(), "-d", "-n", "-f", file.string()};
        launch.output_path = dir() / "ftp-proxy-output.log";
        return launch;
    });
}

}  // namespace zev::harness
