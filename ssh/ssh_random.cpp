/*
 * Fills the buffer from getrandom with flags 0, repeating after interrupted or partial reads until
 * all n bytes are there.
 */
#include "ssh/ssh_random.h"

#include <sys/random.h>

#include <cerrno>

bool SshRandomBytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}
