/*
 * Runs openssl s_server on a loopback port with a certificate from the test CA. The constructor
 * hands Start a callback that turns a port and the stored options into a command line, and options
 * left unset add no flag, so openssl's own defaults hold for them.
 */
#include "tests/harness/tls_peer.h"

namespace zev::harness {

TlsPeer::TlsPeer(TlsPeerOptions options) : Peer("tls-peer"), options_(std::move(options)) {
    // The callback reads options_, which the initializer list has already filled by the time Start
    // is called.
    Start([this](uint16_t port) {
        auto& ca = TestCa::Get();
        const auto& cert = ca.For(options_.cert);
        Launch launch;
        // With -ign_eof the server keeps going when its standard input ends, and -rev makes it
        // reverse the lines it gets.
        launch.argv = {"/usr/bin/openssl",
                       "s_server",
                       "-4",
                       "-accept",
                       "127.0.0.1:" + std::to_string(port),
                       "-cert",
                       cert.cert.string(),
                       "-key",
                       cert.key.string(),
                       "-rev",
                       "-ign_eof"};
        auto& a = launch.argv;
        // The option's text becomes the flag itself: "tls1_2" turns into -tls1_2.
        if (!options_.protocol.empty()) a.push_back("-" + options_.protocol);
        if (!options_.cipher.empty()) a.insert(a.end(), {"-cipher", options_.cipher});
        if (!options_.ciphersuites.empty())
            a.insert(a.end(), {"-ciphersuites", options_.ciphersuites});
        // Capital -Verify demands a client certificate, where -verify would merely ask for one.
        // The last flag makes a failed check end the handshake instead of just being logged.
        if (options_.demand_client_cert)
            a.insert(a.end(),
                     {"-Verify", "1", "-CAfile", ca.ca_cert().string(), "-verify_return_error"});
        a.insert(a.end(), options_.extra_args.begin(), options_.extra_args.end());
        launch.output_path = dir() / "s_server-output.log";
        return launch;
    });
}

}  // namespace zev::harness
