/*
 * Runs a pyftpdlib server through a Python script. The constructor gives Start a callback that
 * writes the settings for a port to pyftpd.json and returns a command with that file as the
 * script's only argument. Python overrides travel in a file of their own, and the JSON carries
 * just the path.
 */
#include "tests/harness/pyftpd_server.h"

#include <stdexcept>

#include "tests/harness/json_writer.h"

namespace zev::harness {

PyFtpd::PyFtpd(FtpServerOptions options, std::string overrides)
    : FtpServer("pyftpd", std::move(options)) {
    if (this->options().tls == FtpTls::Implicit)
        throw std::invalid_argument("pyftpdlib has no implicit TLS");
    // `overrides` is borrowed from the constructor's parameter, so the callback must not be kept
    // and run after the constructor returns.
    Start([this, &overrides](uint16_t port) {
        const auto& o = this->options();
        std::string json = "{\"port\": " + std::to_string(port);
        json += ", \"user\": " + JsonString(user()) + ", \"password\": " + JsonString(password());
        json += ", \"root\": " + JsonString(root().string());
        json += ", \"log\": " + JsonString((dir() / "pyftpd.log").string());
        // Optional settings are left out rather than written as null. Each brings its own leading
        // comma, which works because the port is always there first.
        if (o.anonymous) json += ", \"anon_root\": " + JsonString(anon_root().string());
        if (o.tls == FtpTls::Explicit)
            json += ", \"cert\": " + JsonString(cert().cert.string()) +
                    ", \"key\": " + JsonString(cert().key.string());
        if (o.passive_ports)
            json += ", \"passive_ports\": [" + std::to_string(o.passive_ports->first) + ", " +
                    std::to_string(o.passive_ports->last) + "]";
        if (!overrides.empty())
            json += ", \"overrides\": " + JsonString(dir().string() + "/overrides.py");
        json += "}";
        // Both files are written before the command is returned, so they are in place when the
        // script starts.
        if (!overrides.empty()) WriteFile(dir() / "overrides.py", overrides);
        auto file = dir() / "pyftpd.json";
        WriteFile(file, json);
        Launch launch;
        launch.argv = {kPython, (PeerScriptsDir() / "pyftpd.py").string(), file.string()};
        launch.output_path = dir() / "pyftpd-output.log";
        return launch;
    });
}

}  // namespace zev::harness
