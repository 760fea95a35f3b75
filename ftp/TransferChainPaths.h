// Names taken from local and remote paths by the transfer set-up: local paths separate
// folders with "/", remote paths with "/" or "\".
#pragma once

#include <string>
#include <string_view>

// The file name of a local path: everything after its last "/" (all of it without one).
std::u16string LocalFileNameOf(std::u16string_view path);
// The folder part of a local path, with its trailing "/" (empty without a "/").
std::u16string LocalFolderOf(std::u16string_view path);
// The file name of a remote path: everything after its last "/" or "\".
std::u16string RemoteFileNameOf(std::u16string_view path);
