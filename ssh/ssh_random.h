// The random source of the SSH client for what a peer sees of our randomness: the key-exchange
// cookie and packet padding. It is the system's CSPRNG.
#pragma once

#include <cstddef>

// Fills n bytes; false only when the system could not supply them.
bool SshRandomBytes(void* out, std::size_t n);
