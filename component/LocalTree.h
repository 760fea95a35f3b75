// The local side of the multi-file walk: folder creation for GetFiles.
#pragma once

#include <string>

// Makes the folder (UTF-8 path), and with createParents every missing folder above it; true
// when it exists and can be read and written afterwards.
bool CreateLocalDirTree(const std::string& path, bool createParents);
