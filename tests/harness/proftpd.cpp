/*
 * Runs a proftpd peer from a configuration written for one test. The constructor hands Start a
 * callback that receives a port, assembles the configuration as text, writes it to proftpd.conf in
 * the test's directory and returns the command to launch. The port is part of the text, so the
 * file is built inside the callback.
 */
#include <string>

#include "tests/harness/ftp_server.h"

namespace zev::harness {

Proftpd::Proftpd(FtpServerOptions options) : FtpServer("proftpd", std::move(options)) {
    Start([this](uint16_t port) {
        // `this->` is needed: the bare name is the constructor's parameter, which has already been
        // moved from.
        const auto& o = this->options();
        auto d = dir().string();
        std::string conf = "ServerName \"zev test proftpd\"\nServerType standalone\n";
        conf += "DefaultServer on\nPort " + std::to_string(port) + "\n";
        conf += "DefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n";
        conf += "User nobody\nGroup nogroup\nUmask 022\nMaxInstances 50\n";
        conf += "PidFile " + d + "/proftpd.pid\nScoreboardFile " + d + "/proftpd.scoreboard\n";
        conf += "DelayTable none\nDelayEngine off\nWtmpLog off\nUseReverseDNS off\n";
        conf += "SystemLog " + d + "/proftpd-system.log\n";
        conf += "TransferLog " + d + "/proftpd-xfer.log\n";
        conf += "MasqueradeAddress 127.0.0.1\nAllowOverwrite on\n";
        // Shadow passwords directly: no PAM, no failure delay.
        conf += "AuthOrder mod_auth_unix.c\nRequireValidShell off\n";
        // Locks only the test user into root(); the anonymous login gets its own root from its
        // block below.
        conf += "DefaultRoot " + root().string() + " " + kTestUser + "\n";
        // A range of 50000 to 50010 becomes "PassivePorts 50000 50010"; without one the server
        // chooses its ports itself.
        if (o.passive_ports)
            conf += "PassivePorts " + std::to_string(o.passive_ports->first) + " " +
                    std::to_string(o.passive_ports->last) + "\n";
        if (o.anonymous) {
            conf += "<Anonymous " + anon_root().string() + ">\n  User ftp\n  Group nogroup\n";
            conf += "  UserAlias anonymous ftp\n  RequireValidShell off\n";
            conf += "  <Limit WRITE>\n    DenyAll\n  </Limit>\n</Anonymous>\n";
        }
        if (o.tls != FtpTls::None) {
            // The module path has to come before LoadModule, which looks the module up there.
            conf += "ModulePath " + PeerBinary("usr/lib/proftpd").string() + "\n";
            conf += "LoadModule mod_tls.c\n<IfModule mod_tls.c>\n  TLSEngine on\n";
            conf += "  TLSLog " + d + "/proftpd-tls.log\n  TLSProtocol TLSv1.2 TLSv1.3\n";
            conf += "  TLSRSACertificateFile " + cert().cert.string() + "\n";
            conf += "  TLSRSACertificateKeyFile " + cert().key.string() + "\n";
            // Login and data must be protected; the control channel may be cleared afterwards
            // (CCC).
            conf += "  TLSVerifyClient off\n  TLSRequired auth+data\n  TLSRenegotiate none\n";
            // Implicit TLS shares the whole block with explicit TLS and differs by this one
            // option.
            if (o.tls == FtpTls::Implicit) conf += "  TLSOptions UseImplicitSSL\n";
            conf += "</IfModule>\n";
        }
        // Added after the blocks are closed, so these lines apply at the top level of the
        // configuration.
        for (const auto& line : o.extra_config) conf += line + "\n";
        auto file = dir() / "proftpd.conf";
        WriteFile(file, conf);
        Launch launch;
        // -n keeps proftpd in the foreground, so the launched process is the server itself and not
        // a parent that exits at once.
        launch.argv = {PeerBinary("usr/sbin/proftpd"), "-n", "-c", file};
        launch.output_path = dir() / "proftpd-output.log";
        return launch;
    });
}

}  // namespace zev::harness
