// The record of one multi-file walk (GetFiles, PutFiles, DeleteFiles, LoopFiles): its bases,
// the folders, files and links still to handle, and how far a link probe has got. The main
// object owns at most one; the step (MultiFileStep.cpp) runs it item by item.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "component/ByteBuffer.h"
#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

enum MultiFileWalkModes : LONG {
    kWalkLoopFiles = 0,
    kWalkDeleteFiles = 1,
    kWalkPutFiles = 2,
    kWalkGetFiles = 3,
};

// A name the walk would not join into a path, kept until its LoopError is due.
struct RefusedWalkItem {
    std::u16string LocalFile;
    std::u16string RemoteFile;
    DirItemTypes ItemType = typeUnknown;
};

struct MultiFileJob {
    LONG MaxLevel = 5;
    // Every text of the job is UTF-8, whatever the session's encoding: names outside the ANSI
    // code page survive, and local paths reach the file system as the host wrote them. Both
    // bases end with "/" unless empty.
    std::string LocalBase;
    std::string RemoteBase;
    // The folder whose contents are being listed or scanned, relative to the bases.
    std::string SubPath;
    // Queues of relative paths (each an SSH string): folders to enter, files to handle (a
    // folder's marker "<folder>/." among them), links to probe.
    CByteBuffer DirList{4096};
    CByteBuffer FileList{4096};
    CByteBuffer LinkList{4096};
    // 0 normally; 2 once a link is queued for its probe; 1 while the probe listing runs.
    LONG WalkStep = 0;
    LONG MultiFileWalkMode = kWalkLoopFiles;
    // Names refused before they were queued; each is reported as a failed item.
    std::deque<RefusedWalkItem> Refused;

    // The running item is a listing of the walk: its collection is read by the next step.
    bool ListingRunning = false;
    // The step is running: completions that arrive meanwhile wait in Pending*, so items that
    // end at once never deepen the stack; a job deleted meanwhile is only marked Orphaned and
    // freed by the step when it leaves.
    bool InStep = false;
    bool Orphaned = false;
    bool HasPending = false;
    LONG PendingCode = 0;
    CComBSTR PendingText;
};

// Queue entries: appended at the end, taken from the front.
void PushWalkEntry(CByteBuffer& queue, std::string_view entry);
bool TakeWalkEntry(CByteBuffer& queue, std::string* entry);
inline bool WalkQueueEmpty(const CByteBuffer& queue) {
    return queue.GetLength() == 0;
}
