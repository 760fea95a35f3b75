/*
 * Launches rate_relay.py with the port, target, rate and hold as bare positional arguments, so
 * their order here is the script's interface.
 */
#include "tests/harness/rate_relay.h"

namespace zev::harness {

RateRelay::RateRelay(const std::string& targetHost, uint16_t targetPort, RateRelayOptions options)
    : Peer("rate-relay") {
    Start([&](uint16_t port) {
        Launch launch;
        // std::to_string writes the double hold with six decimals: 0.5 goes out as 0.500000.
        launch.argv = {kPython,
                       (PeerScriptsDir() / "rate_relay.py").string(),
                       std::to_string(port),
                       targetHost,
                       std::to_string(targetPort),
                       std::to_string(options.rate),
                       std::to_string(options.hold)};
        launch.output_path = dir() / "rate-relay.log";
        return launch;
    });
}

}  // namespace zev::harness
