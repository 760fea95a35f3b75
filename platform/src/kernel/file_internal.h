// Shared by the file sources: path conversion, errors, time conversion.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "platform/files.h"

namespace platform_detail {

std::string NarrowPath(LPCWSTR path);
// Sets the last error from errno (telling a missing folder from a missing file) and returns
// FALSE.
BOOL FailErrno(int error, const std::string& path = {});
FILETIME FileTimeFromTimespec(const timespec& ts);
timespec TimespecFromFileTime(const FILETIME& ft);
DWORD AttributesOf(const std::string& name, const struct stat& st, bool isLink);

}  // namespace platform_detail
