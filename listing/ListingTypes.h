// Listing format and item type values: those of the type library, and the one format the
// host never chooses.
#pragma once

#include "typelib/zevFtpKyrCom.h"

// MLSD and MLST fact lines.
constexpr LONG fmtMlsd = -1;
