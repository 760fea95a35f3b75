/*
 * Splits paths at their last separator by plain text search; a name function returns an empty
 * string when the path ends in one.
 */
#include "ftp/TransferChainPaths.h"

std::u16string LocalFileNameOf(std::u16string_view path) {
    const size_t last = path.rfind(u'/');
    return std::u16string(last == std::u16string_view::npos ? path : path.substr(last + 1));
}

std::u16string LocalFolderOf(std::u16string_view path) {
    // The slash stays with the folder, so "/a/b" gives "/a/" and folder plus name rebuilds the
    // path.
    const size_t last = path.rfind(u'/');
    return last == std::u16string_view::npos ? std::u16string()
                                             : std::u16string(path.substr(0, last + 1));
}

std::u16string RemoteFileNameOf(std::u16string_view path) {
    const size_t last = path.find_last_of(u"/\\");
    return std::u16string(last == std::u16string_view::npos ? path : path.substr(last + 1));
}
