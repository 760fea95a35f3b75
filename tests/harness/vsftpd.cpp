/*
 * Writes a vsftpd configuration from the server options and describes how to launch the daemon
 * with it. The work happens in a callback given to Start, because the text depends on the port.
 * Directories, certificates and options come from the base class, and the logs go into the
 * server's own directory.
 */
#include <string>

#include "tests/harness/ftp_server.h"

namespace zev::harness {

Vsftpd::Vsftpd(FtpServerOptions options) : FtpServer("vsftpd", std::move(options)) {
    // This must exist before the daemon starts, as the configuration names it as the directory
    // vsftpd locks its unprivileged process into.
    std::filesystem::create_directory(dir() / "empty");
    Start([this](uint16_t port) {
        const auto& o = this->options();
        // background=NO keeps vsftpd in the foreground, so the launched process is the server
        // itself. Its parser allows no spaces around the equals sign.
        std::string conf = "listen=YES\nlisten_ipv6=NO\nbackground=NO\n";
        conf += "listen_address=127.0.0.1\nlisten_port=" + std::to_string(port) + "\n";
        conf += "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\n";
        conf += "local_root=" + root().string() + "\nchroot_local_user=YES\n";
        // Without this vsftpd refuses a login whose root directory is writable by the user.
        conf += "allow_writeable_chroot=YES\n";
        // No failure delay, so wrong-password tests stay fast.
        conf += "pam_service_name=peertest-ftp\ndelay_failed_login=0\n";
        if (o.anonymous) {
            conf += "anonymous_enable=YES\nanon_root=" + anon_root().string() + "\n";
            conf += "no_anon_password=YES\n";
        } else {
            conf += "anonymous_enable=NO\n";
        }
        conf += "pasv_enable=YES\npasv_address=127.0.0.1\nport_enable=YES\n";
        // Active transfers then start from an ordinary port, so the privileged port 20 isn't
        // needed.
        conf += "connect_from_port_20=NO\n";
        // A range of 40000 to 40010 becomes pasv_min_port=40000 and pasv_max_port=40010. With no
        // range set, vsftpd picks from the free ports.
        if (o.passive_ports) {
            conf += "pasv_min_port=" + std::to_string(o.passive_ports->first) + "\n";
            conf += "pasv_max_port=" + std::to_string(o.passive_ports->last) + "\n";
        }
        conf += "secure_chroot_dir=" + (dir() / "empty").string() + "\n";
        conf += "dirmessage_enable=NO\nxferlog_enable=YES\nlog_ftp_protocol=YES\n";
        conf += "vsftpd_log_file=" + (dir() / "vsftpd.log").string() + "\n";
        if (o.tls != FtpTls::None) {
            conf += "ssl_enable=YES\nrsa_cert_file=" + cert().cert.string() + "\n";
            conf += "rsa_private_key_file=" + cert().key.string() + "\n";
            conf += "allow_anon_ssl=YES\nforce_local_logins_ssl=YES\n";
            // With require_ssl_reuse a data connection must resume the TLS session of its control
            // connection, so a client that negotiates a new one is refused.
            conf += "force_local_data_ssl=YES\nrequire_ssl_reuse=YES\n";
            // Implicit mode adds to the settings above: the handshake then comes first, before any
            // greeting.
            if (o.tls == FtpTls::Implicit) conf += "implicit_ssl=YES\n";
        }
        // Extra lines come last, so they can replace a setting made above.
        for (const auto& line : o.extra_config) conf += line + "\n";
        auto file = dir() / "vsftpd.conf";
        WriteFile(file, conf);
        Launch launch;
        launch.argv = {PeerBinary("usr/sbin/vsftpd"), file};
        // vsftpd reports fatal errors on descriptor 0, where a client's socket would normally be,
        // so standard input is pointed at a log file to keep them.
        launch.stdin_path = dir() / "vsftpd-errors.log";
        launch.output_path = dir() / "vsftpd-output.log";
        return launch;
    });
}

}  // namespace zev::harness
