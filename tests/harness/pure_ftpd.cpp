/*
 * Runs a pure-ftpd peer with a single virtual user. The constructor first writes a password line
 * for that user and has pure-pw turn it into a database, then gives Start a callback that builds
 * the command line for a port. The database comes first because the server is told to log users in
 * from it. Settings go in as arguments, with no configuration file.
 */
#include <pwd.h>

#include <stdexcept>
#include <string>

#include "tests/harness/ftp_server.h"

namespace zev::harness {
namespace {

// A SHA-512 crypt hash: pure-pw's default argon2id costs seconds per login.
std::string CryptPassword(const std::string& password) {
    // openssl ends the hash with a newline, which has to go: the hash becomes one field in the
    // middle of a single-line record.
    auto result = RunCommand({"/usr/bin/openssl", "passwd", "-6", password});
    if (result.exit_code != 0) throw std::runtime_error("openssl passwd: " + result.err);
    return result.out.substr(0, result.out.find('\n'));
}

// Anonymous logins would land in the ftp user's shared home; there is no flag for another.
FtpServerOptions WithoutAnonymous(FtpServerOptions options) {
    options.anonymous = false;
    return options;
}

}  // namespace

PureFtpd::PureFtpd(FtpServerOptions options)
    : FtpServer("pure-ftpd", WithoutAnonymous(std::move(options))) {
    // Refused before any file is written or tool is run.
    if (this->options().tls == FtpTls::Implicit)
        throw std::invalid_argument("pure-ftpd has no implicit TLS");
    // The virtual user borrows the uid and gid of a real system account, so that account must
    // exist even though its own password is not used.
    passwd* pw = getpwnam(kTestUser);
    if (!pw) throw std::runtime_error("no test user: run scripts/install-deps");
    // "/./" in the home locks the user in there.
    auto line = std::string(kTestUser) + ":" + CryptPassword(kTestPassword) + ":" +
                std::to_string(pw->pw_uid) + ":" + std::to_string(pw->pw_gid) +
                "::" + root().string() + "/./::::::::::::\n";
    auto passwd_file = dir() / "pureftpd.passwd";
    auto db = dir() / "pureftpd.pdb";
    WriteFile(passwd_file, line);
    // RunCommand does not throw when the tool fails, so the exit code is checked here and the
    // tool's output goes into the exception.
    auto made = RunCommand({PeerBinary("usr/bin/pure-pw"), "mkdb", db, "-f", passwd_file});
    if (made.exit_code != 0) throw std::runtime_error("pure-pw mkdb: " + made.err + made.out);

    // `db` is captured by value; the account files do not depend on the port and are made just
    // once.
    Start([this, db](uint16_t port) {
        const auto& o = this->options();
        Launch launch;
        launch.argv = {PeerBinary("usr/sbin/pure-ftpd"),
                       "-S",
                       "127.0.0.1," + std::to_string(port),
                       "-P",
                       "127.0.0.1",
                       "-l",
                       "puredb:" + db.string(),
                       "-E",
                       "-H",
                       "-f",
                       "none",
                       "-g",
                       (dir() / "pure-ftpd.pid").string()};
        // Ports 50000 to 50010 become the two arguments "-p" and "50000:50010".
        if (o.passive_ports)
            launch.argv.insert(launch.argv.end(),
                               {"-p", std::to_string(o.passive_ports->first) + ":" +
                                          std::to_string(o.passive_ports->last)});
        if (o.tls == FtpTls::Explicit)
            launch.argv.insert(launch.argv.end(), {"-Y", "2", "-2", cert().combined.string()});
        // Each entry becomes one argument of its own, so an option and a separate value need two
        // entries.
        launch.argv.insert(launch.argv.end(), o.extra_config.begin(), o.extra_config.end());
        launch.output_path = dir() / "pure-ftpd-output.log";
        return launch;
    });
}

}  // namespace zev::harness
