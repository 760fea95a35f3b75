// The path rules of the multi-file walk: which names may be joined into a path, the depth of
// a folder entry, and the bases made from what the host gave.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows.h"

// No walk enters a folder deeper than this below its base, whatever MaxLevel says, so that a
// link to an ancestor cannot make it go on for ever.
constexpr int kWalkDepthCap = 64;

enum class WalkName {
    Skip,    // "." and "..": passed over without a word
    Join,    // a plain name
    Refuse,  // would leave its folder or break a path: reported, never joined
};

// A name from a server's listing: empty, or holding "/", "\", NUL, CR or LF, is refused.
WalkName ClassifyServerName(std::u16string_view name);
// A name from the local folder scan: one holding "\", CR or LF is refused (on the server it
// would be a separator or break the command).
WalkName ClassifyLocalName(std::u16string_view name);

// An entry relative to the bases: components split by "/", none empty, "." or "..", except
// a folder marker's final ".". Only such entries are ever joined to a base.
bool EntryStaysUnderBase(std::string_view entry);
bool IsFolderMarker(std::u16string_view remoteName);

// The level of an entry below its base: 1 for a name directly in the base folder.
int EntryLevel(std::string_view entry);
// MaxLevel less one for every "/" after the entry's first character, stopping at 0; 2 when
// MaxLevel is 0 (no limit). 0: not reached; 1: reported only; 2 and more: entered.
LONG DepthCounter(LONG maxLevel, std::string_view entry);

// The local base: the host's path unchanged (this platform separates with "/"), with a
// trailing "/" when not empty.
std::string LocalWalkBase(std::u16string_view path);
// The remote base: every "\" turned into "/", a trailing "/" when not empty. A relative base
// (the empty one included) is taken from startDirectory when that is an absolute path, since
// every listing moves the server's directory and relative names would then miss.
std::string RemoteWalkBase(std::u16string_view path, std::u16string_view startDirectory);

// The folder part of an entry ("" for a name in the base folder).
std::string_view EntryFolder(std::string_view entry);

// The MaxLevel argument: VT_I2 or VT_I4 (also by reference, or behind a VARIANT reference)
// replaces the default.
LONG MaxLevelArgument(const VARIANT& argument, LONG fallback);
