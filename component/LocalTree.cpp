// The local folder scan of PutFiles and the folder creation of GetFiles. Paths are UTF-8 as
// the host gave them; this platform separates folders with "/".
#include "component/LocalTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include "component/CzevFtpKyrCom.h"
#include "component/MultiFileJob.h"
#include "component/WalkPaths.h"
#include "platform/codepage.h"

bool CreateLocalDirTree(const std::string& path, bool createParents) {
    if (path.empty()) return true;  // the current folder
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::access(path.c_str(), R_OK | W_OK | X_OK) == 0)
        return true;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (!createParents) return false;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;  // no parent, or the root
    if (!CreateLocalDirTree(folder.substr(0, slash), true)) return false;
    return CreateLocalDirTree(folder, false);
}

void CzevFtpKyrCom::ScanLocalDir() {
    MultiFileJob* job = Job;
    if (job == nullptr) return;
    std::string folder = job->LocalBase + job->SubPath;
    if (!job->SubPath.empty()) folder += '/';
    const std::u16string wideFolder = Utf8ToUtf16(folder);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((wideFolder + u"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;  // a folder that cannot be searched adds nothing
    const std::u16string remoteFolder =
        Utf8ToUtf16(job->RemoteBase + job->SubPath + (job->SubPath.empty() ? "" : "/"));
    do {
        const std::u16string name(found.cFileName);
        const WalkName kind = ClassifyLocalName(name);
        if (kind == WalkName::Skip) continue;
        bool folderLike = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (link) {
            const DWORD target = GetFileAttributesW((wideFolder + name).c_str());
            folderLike = target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY);
        }
        // A name that would break the remote path, and a link to a folder (which could lead
        // out of the tree or round in a circle), are reported and never sent.
        if (kind == WalkName::Refuse || (link && folderLike)) {
            RefusedWalkItem refused;
            refused.LocalFile = wideFolder + name;
            refused.RemoteFile = remoteFolder + name;
            refused.ItemType = link ? typeSymlink : folderLike ? typeDirectory : typeFile;
            job->Refused.push_back(std::move(refused));
            continue;
        }
        std::string entry = job->SubPath;
        if (!entry.empty()) entry += '/';
        entry += Utf16ToUtf8(name);
        PushWalkEntry(folderLike ? job->DirList : job->FileList, entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
