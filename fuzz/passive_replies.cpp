// Feeds arbitrary reply text to the reader of 227 and 229 answers and forms the data
// connection's target from what it found.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftp/DataAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    sockaddr_storage peer{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (bool epsv : {false, true}) {
        PassiveOffer offer;
        if (!ParsePassiveReply(reply, epsv, &offer)) continue;
        sockaddr_storage target{};
        for (bool strict : {false, true}) PassiveTarget(offer, strict, peer, &target);
    }
    return 0;
}
