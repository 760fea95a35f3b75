/*
 * Decides which names a recursive walk may join into paths, builds the bases they are joined to,
 * and works out how deep an entry lies. Names are classified as UTF-16, while entries and bases
 * are UTF-8 with "/" as the separator. A base that is not empty ends in "/", so an entry can be
 * appended to it directly.
 */
#include "component/WalkPaths.h"

#include "component/RemoteOpsArguments.h"
#include "platform/codepage.h"

namespace {

bool IsDots(std::u16string_view name) {
    return name == u"." || name == u"..";
}

}  // namespace

WalkName ClassifyServerName(std::u16string_view name) {
    if (IsDots(name)) return WalkName::Skip;
    // The count of 5 takes in the literal's closing NUL, so a NUL inside a name is refused along
    // with the four written characters.
    if (name.empty() || name.find_first_of(u"/\\\r\n", 0, 5) != std::u16string_view::npos)
        return WalkName::Refuse;
    return WalkName::Join;
}

WalkName ClassifyLocalName(std::u16string_view name) {
    // The scan never yields "/" or NUL inside a name; they are refused all the same.
    return ClassifyServerName(name);
}

bool EntryStaysUnderBase(std::string_view entry) {
    if (entry.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = entry.find('/', start);
        const std::string_view part = entry.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool last = end == std::string_view::npos;
        if (part.empty() || part == "..") return false;
        // A "." passes only as the last of several parts: "a/." is accepted, "." and "a/./b" are
        // not.
        if (part == "." && !(last && start > 0)) return false;
        if (part.find_first_of(std::string_view("\\\r\n\0", 4)) != std::string_view::npos)
            return false;
        if (last) return true;
        start = end + 1;
    }
}

bool IsFolderMarker(std::u16string_view remoteName) {
    return remoteName.size() > 2 && remoteName.substr(remoteName.size() - 2) == u"/.";
}

int EntryLevel(std::string_view entry) {
    int level = 1;
    for (char c : entry) level += c == '/';
    return level;
}

LONG DepthCounter(LONG maxLevel, std::string_view entry) {
    if (maxLevel == 0) return 2;
    LONG counter = maxLevel;
    // For MaxLevel 3, "a/b/c" gives 3 - 2 = 1 and is only reported; a leading "/" is not counted.
    for (size_t i = 1; i < entry.size() && counter != 0; ++i)
        if (entry[i] == '/') --counter;
    return counter;
}

std::string LocalWalkBase(std::u16string_view path) {
    std::string base = Utf16ToUtf8(path);
    if (!base.empty() && base.back() != '/') base += '/';
    return base;
}

std::string RemoteWalkBase(std::u16string_view path, std::u16string_view startDirectory) {
    std::u16string text(path);
    for (char16_t& c : text)
        if (c == u'\\') c = u'/';
    // With start directory "/home", "pub\in" becomes "/home/pub/in/" and an empty path "/home/".
    if ((text.empty() || text.front() != u'/') && !startDirectory.empty() &&
        startDirectory.front() == u'/') {
        std::u16string start(startDirectory);
        if (start.back() != u'/') start += u'/';
        text = start + text;
    }
    std::string base = Utf16ToUtf8(text);
    if (!base.empty() && base.back() != '/') base += '/';
    return base;
}

std::string_view EntryFolder(std::string_view entry) {
    // The result is a view into the entry's own characters and must not outlive them.
    const size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash);
}

LONG MaxLevelArgument(const VARIANT& argument, LONG fallback) {
    const VARIANT& v = RemoteOpsArgument(argument);
    if (v.vt == VT_I2) return v.iVal;
    if (v.vt == VT_I4) return v.lVal;
    if (v.vt == (VT_I2 | VT_BYREF) && v.piVal) return *v.piVal;
    if (v.vt == (VT_I4 | VT_BYREF) && v.plVal) return *v.plVal;
    return fallback;
}
