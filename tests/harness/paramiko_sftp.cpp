/*
 * Runs a Python SFTP server as a peer: the constructor writes its settings to a JSON file, whose
 * path is the script's only argument, and Log() reads back what the server recorded.
 */
#include "tests/harness/paramiko_sftp.h"

#include "tests/harness/json_writer.h"
#include "tests/harness/temp_dir.h"

namespace zev::harness {

ParamikoSftp::ParamikoSftp(const std::string& scenario) : SshServer("paramiko-sftp") {
    // Made once, outside the lambda, because Start() may call that again with another port.
    auto keys = InstallHostKeys({"ecdsa256"});
    std::filesystem::create_directories(Root());
    Start([&](uint16_t port) {
        std::string json = "{\"port\": " + std::to_string(port);
        json += ", \"host_key\": " + JsonString(keys.at("ecdsa256").string());
        json += ", \"root\": " + JsonString(Root().string());
        json += ", \"case\": " + JsonString(scenario);
        json += ", \"log\": " + JsonString((dir() / "paramiko.log").string()) + "}";
        auto file = dir() / "paramiko_sftp.json";
        WriteFile(file, json);
        Launch launch;
        launch.argv = {kPython, (PeerScriptsDir() / "paramiko_sftp.py").string(), file.string()};
        launch.output_path = dir() / "paramiko-output.log";
        return launch;
    });
}

// Empty as long as the peer has not created its log.
std::string ParamikoSftp::Log() const {
    auto file = dir() / "paramiko.log";
    return std::filesystem::exists(file) ? ReadFile(file) : std::string();
}

}  // namespace zev::harness
