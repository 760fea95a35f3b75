#include "component/MultiFileJob.h"

#include <new>

#include "component/SocketRelease.h"

void PushWalkEntry(CByteBuffer& queue, std::string_view entry) {
    if (!queue.PutString(entry.data(), static_cast<DWORD>(entry.size()))) throw std::bad_alloc();
}

bool TakeWalkEntry(CByteBuffer& queue, std::string* entry) {
    DWORD length = 0;
    CByteBuffer::Block block = queue.GetString(&length);
    if (!block) {
        queue.Clear();  // only whole entries are ever queued: nothing sound is left
        return false;
    }
    entry->assign(reinterpret_cast<const char*>(block.get()), length);
    return true;
}

void DeleteMultiFileJob(MultiFileJob* job) {
    if (job == nullptr) return;
    if (job->InStep)
        job->Orphaned = true;  // the running step frees it when it leaves
    else
        delete job;
}
