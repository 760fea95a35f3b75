#pragma once

#include <cstdint>
#include <string>

#include "tests/harness/peer.h"

namespace zev::harness {

struct RateRelayOptions {
    // Bytes a second each way on each connection; 0: as fast as loopback.
    int rate = 0;
    // Seconds the target's first bytes wait before they go on; negative: they never do.
    double hold = 0;
};

// peers/rate_relay.py: a TCP relay on 127.0.0.1 to targetHost:targetPort that plays a slow
// link (a steady limited rate) or a peer slow to answer (its first bytes held back).
class RateRelay final : public Peer {
  public:
    RateRelay(const std::string& targetHost, uint16_t targetPort, RateRelayOptions options);
};

}  // namespace zev::harness
