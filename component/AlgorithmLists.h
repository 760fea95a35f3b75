// The SSH cipher and MAC lists the component offers when the host has not set its own.
#pragma once

#include <string>

#include "platform/wintypes.h"

// The cipher list for an Encryption value (EncryptionsEnum), names joined by commas.
std::string DefaultEncryptionList(LONG encryption);

// The MAC list; under FIPS mode only the approved MACs. "none" is never offered by default:
// a host that wants an unauthenticated channel must name it itself.
std::string DefaultHMacList(bool fipsModeActive);
