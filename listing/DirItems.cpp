#include "listing/DirItems.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> g_releaseThreads{0};

void ReleaseItems(std::vector<CDirItem*>& items) {
    for (CDirItem* item : items) item->Release();
    items.clear();
}

}  // namespace

CDirItems::~CDirItems() {
    for (CDirItem* item : Items) item->Release();
}

void CDirItems::RemoveAll() {
    if (Items.empty()) return;
    auto old = std::make_unique<std::vector<CDirItem*>>();
    old->swap(Items);
    ++g_releaseThreads;
    try {
        std::thread([list = old.get()] {
            ReleaseItems(*list);
            delete list;
            --g_releaseThreads;
        }).detach();
        old.release();  // the thread owns it now
    } catch (const std::system_error&) {
        // No thread to spare: release them here rather than keep them forever.
        --g_releaseThreads;
        ReleaseItems(*old);
    }
}

int CDirItems::PendingReleaseThreads() {
    return g_releaseThreads.load();
}
