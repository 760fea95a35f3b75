/*
 * Keeps one atomic count for the process; each change returns the value it produced.
 */
#include "net/socket_instances.h"

#include <atomic>

namespace {
std::atomic<LONG> gLiveSockets{0};
}

LONG LiveSocketCount() {
    return gLiveSockets.load();
}

LONG AddLiveSocket() {
    return ++gLiveSockets;
}

LONG RemoveLiveSocket() {
    return --gLiveSockets;
}
