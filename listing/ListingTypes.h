// Listing format and item type values, as the type library numbers them.
#pragma once

#include "platform/wintypes.h"

enum DirFormats : LONG {
    fmtAuto = 0,
    fmtUNIX = 1,
    fmtWindows = 2,
    fmtVShell = 3,
    fmtMVS = 4,
    fmtTandem = 5,
    fmtGXS = 6,
    fmtOS2 = 7,
    fmtVMS = 8,
    fmtAS400 = 9,
    fmtNovell = 10,
    fmtIBM = 11,
    fmtOS9000 = 12,
};
// MLSD and MLST fact lines; never a DirFormat the host can choose.
constexpr LONG fmtMlsd = -1;

enum DirItemTypes : LONG {
    typeDirectory = 0,
    typeSymlink = 1,
    typeFile = 2,
    typeTemporary = 3,
    typeUnknown = 4,
};

enum TimezoneValues : LONG { ZoneLocal = 0, ZoneUTC = 1 };
