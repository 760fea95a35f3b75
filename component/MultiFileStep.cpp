// One step of a multi-file walk: the completion of the last item (its failure goes to
// LoopError), the listing it read, then the next item: LoopItem, and the single-item method
// that handles it. Items that end at once (skipped, folder markers, refused starts) are taken
// in a loop, never by recursion, so any number of them costs no stack.
#include <optional>
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/LocalTree.h"
#include "component/MultiFileJob.h"
#include "component/WalkPaths.h"
#include "platform/codepage.h"

namespace {

constexpr LONG kInvalidLocalPath = 30009;
constexpr LONG kProtocolError = 30011;
constexpr LONG kAborted = 40551;

CComBSTR BstrOf(std::string_view utf8) {
    return CComBSTR(std::u16string_view(Utf8ToUtf16(utf8)));
}

std::u16string_view ViewOf(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

VARIANT TextVariant(BSTR text) {
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;  // borrowed: the caller keeps it
    return v;
}

enum class Flow {
    Next,  // go on with the next item at once
    Wait,  // an item's operation runs; its completion brings the next step
    Stop,  // the walk is over, or the object or the job is gone
};

class WalkStepper {
  public:
    WalkStepper(CzevFtpKyrCom& o, MultiFileJob& job, DirOwnerRef alive, LONG code, BSTR text)
        : o_(o), job_(job), alive_(std::move(alive)), code_(code), text_(ViewOf(text)) {}

    void Run() {
        job_.InStep = true;
        while (Once() == Flow::Next) {
        }
        // The object may be gone, or the job deleted meanwhile: it was only marked then.
        if (!alive_->Object || job_.Orphaned)
            delete &job_;
        else
            job_.InStep = false;
    }

  private:
    bool Gone() const { return !alive_->Object || job_.Orphaned || o_.Job != &job_; }
    LONG Mode() const { return job_.MultiFileWalkMode; }

    Flow Once() {
        // A link whose probe listing worked: its copy among the files is not needed.
        if (job_.WalkStep != 0 && code_ == 0) TakeWalkEntry(job_.FileList, &scratch_);
        if (job_.WalkStep == 0 && code_ != 0 && !GoOnAfterFailure(code_, text_)) return Flow::Stop;
        code_ = 0;
        text_.Empty();

        if (job_.ListingRunning) {
            job_.ListingRunning = false;
            if (!ReadListing()) return Flow::Stop;
        }
        // All in one go: starting the step over would count as a completion, and while a link
        // is probed that drops the front file.
        while (!job_.Refused.empty())
            if (!ReportRefused()) return Flow::Stop;
        return Mode() == kWalkPutFiles ? NextUpload() : NextRemote();
    }

    // An Abort from the host's LoopItem or LoopError handler ends the walk between items: no
    // item runs whose Done would be the call's last, so the walk gives that Done itself.
    void DoneIfAbortedBetweenItems() {
        if (alive_->Object && job_.Orphaned && o_.Job == nullptr && o_.AbortRequested)
            o_.FireDone(kAborted, ConnectionErrorText(kAborted));
    }

    // The handler of LoopError decides: a code it leaves set ends the walk with that Done.
    bool GoOnAfterFailure(LONG code, const CComBSTR& text) {
        o_.LastError = code;
        LONG left = code;
        if (!o_.FireLoopError(&left, text.m_str)) return false;
        if (Gone()) {
            DoneIfAbortedBetweenItems();
            return false;
        }
        if (left != 0 && o_.LastError != 0) {
            Finish(left, text);
            return false;
        }
        o_.LastError = 0;
        return true;
    }

    void Finish(LONG code, const CComBSTR& text) {
        o_.Job = nullptr;
        job_.Orphaned = true;
        CComBSTR kept(text.m_str ? ViewOf(text.m_str) : std::u16string_view());
        o_.FireDone(code, kept);
    }

    void SetCurrentItem(std::u16string_view local, std::u16string_view remote, DirItemTypes type) {
        o_.LoopItemLocal = CComBSTR(local);
        o_.LoopItemRemote = CComBSTR(remote);
        o_.LoopItemType = type;
    }

    // False when the walk ended there (or is gone).
    bool ReportRefused() {
        const RefusedWalkItem item = std::move(job_.Refused.front());
        job_.Refused.pop_front();
        SetCurrentItem(item.LocalFile, item.RemoteFile, item.ItemType);
        return GoOnAfterFailure(kInvalidLocalPath, ConnectionErrorText(kInvalidLocalPath));
    }

    // The collection of the listing that just ended goes into the queues; names that could
    // leave the tree are held back for their LoopError.
    bool ReadListing() {
        IDirItems* items = nullptr;
        const HRESULT hr = o_.get_DirItems(&items);
        if (Gone()) return false;
        if (FAILED(hr) || !items) {
            // Without a collection nothing would ever start again: the walk ends here.
            const LONG code = o_.LastError != 0 ? o_.LastError : kProtocolError;
            Finish(code, ConnectionErrorText(code));
            return false;
        }
        LONG count = 0;
        items->get_LargeCount(&count);
        for (LONG i = 0; i < count; ++i) {
            VARIANT index;
            V_VT(&index) = VT_I4;
            V_I4(&index) = i;
            IDirItem* item = nullptr;
            if (FAILED(items->get_Item(index, &item)) || !item) continue;
            CComBSTR name;
            DirItemTypes type = typeUnknown;
            item->get_Name(&name);
            item->get_Type(&type);
            item->Release();
            QueueListed(ViewOf(name.m_str), type);
        }
        items->Release();
        if (IDirItems* own = o_.DirItems) {
            o_.DirItems = nullptr;
            own->Release();
        }
        o_.ClearListingText();
        return true;
    }

    void QueueListed(std::u16string_view name, DirItemTypes type) {
        if (type != typeDirectory && type != typeFile && type != typeSymlink) return;
        switch (ClassifyServerName(name)) {
            case WalkName::Skip:
                return;
            case WalkName::Refuse: {
                std::u16string folder = Utf8ToUtf16(job_.SubPath);
                if (!folder.empty()) folder += u'/';
                RefusedWalkItem refused;
                refused.RemoteFile = Utf8ToUtf16(job_.RemoteBase) + folder + std::u16string(name);
                refused.LocalFile = Utf8ToUtf16(job_.LocalBase) + folder + std::u16string(name);
                refused.ItemType = type;
                job_.Refused.push_back(std::move(refused));
                return;
            }
            case WalkName::Join:
                break;
        }
        std::string entry = job_.SubPath;
        if (!entry.empty()) entry += '/';
        entry += Utf16ToUtf8(name);
        if (type == typeDirectory) {
            PushWalkEntry(job_.DirList, entry);
            PushWalkEntry(job_.FileList, entry + "/.");
        } else if (type == typeFile || Mode() == kWalkDeleteFiles) {
            // DeleteFiles removes a link itself, never what it points to.
            PushWalkEntry(job_.FileList, entry);
        } else {
            PushWalkEntry(job_.LinkList, entry);
        }
    }

    // LoopItem for the item; false when it is skipped or the walk is gone (see Gone()).
    bool Announce(CComBSTR& local, CComBSTR& remote, DirItemTypes type, bool* skipped) {
        VARIANT_BOOL skip = VARIANT_FALSE;
        if (!o_.FireLoopItem(&local.m_str, &remote.m_str, type, &skip)) return false;
        if (Gone()) {
            DoneIfAbortedBetweenItems();
            return false;
        }
        *skipped = skip != VARIANT_FALSE;
        return true;
    }

    // After an item's method was called: a completion it fired at once, a refused start, or
    // an operation under way.
    Flow Started(HRESULT hr) {
        if (Gone()) return Flow::Stop;
        if (job_.HasPending) {
            job_.HasPending = false;
            code_ = job_.PendingCode;
            text_ = std::move(job_.PendingText);
            return Flow::Next;
        }
        if (FAILED(hr)) {
            code_ = hr & 0xFFFF;
            text_ = ConnectionErrorText(code_);
            return Flow::Next;
        }
        return Flow::Wait;
    }

    // An entry that is not handled (a folder below the depth cap, or one that would leave the
    // tree): reported as a failed item with the names it would have had.
    Flow FailEntry(const std::string& entry, DirItemTypes type) {
        SetCurrentItem(Utf8ToUtf16(job_.LocalBase + entry), Utf8ToUtf16(job_.RemoteBase + entry),
                       type);
        return GoOnAfterFailure(kInvalidLocalPath, ConnectionErrorText(kInvalidLocalPath))
                   ? Flow::Next
                   : Flow::Stop;
    }

    struct Item {
        std::string entry;
        CComBSTR local;
        CComBSTR remote;
        LONG counter = 2;  // a folder's depth counter
    };

    // Takes the front entry of the queue and announces it through LoopItem. A flow when the
    // item needs no operation (dropped, refused, skipped, or the walk is gone); none when its
    // operation is due, with the names as the handler left them. Without a local base
    // (LoopFiles, DeleteFiles) the local name is the entry itself.
    std::optional<Flow> Take(CByteBuffer& queue, DirItemTypes type, bool folder, Item& item) {
        if (!TakeWalkEntry(queue, &item.entry)) return Flow::Next;
        if (!EntryStaysUnderBase(item.entry)) return FailEntry(item.entry, type);
        if (folder) {
            item.counter = DepthCounter(job_.MaxLevel, item.entry);
            if (item.counter == 0) return Flow::Next;
            if (EntryLevel(item.entry) > kWalkDepthCap) return FailEntry(item.entry, type);
            job_.SubPath = item.entry;
        } else if (Mode() != kWalkPutFiles) {
            o_.DebugLog("GetFiles: getting file %s\r\n", item.entry.c_str());
        }
        item.remote = BstrOf(job_.RemoteBase + item.entry);
        item.local = BstrOf(job_.LocalBase + item.entry);
        bool skipped = false;
        if (!Announce(item.local, item.remote, type, &skipped)) return Flow::Stop;
        if (skipped) return Flow::Next;
        return std::nullopt;
    }

    Flow NextRemote() {
        if (!WalkQueueEmpty(job_.FileList) && job_.WalkStep < 2) {
            job_.WalkStep = 0;
            Item item;
            if (std::optional<Flow> ended = Take(job_.FileList, typeFile, false, item))
                return *ended;
            const std::u16string_view remote = ViewOf(item.remote.m_str);
            switch (Mode()) {
                case kWalkLoopFiles:
                    return Flow::Next;
                case kWalkDeleteFiles:
                    if (IsFolderMarker(remote)) return Flow::Next;
                    return Started(o_.DeleteFile(TextVariant(item.remote.m_str)));
                default: {
                    const std::string folder =
                        job_.LocalBase + std::string(EntryFolder(item.entry));
                    if (!CreateLocalDirTree(folder, true)) {
                        // Passing the file over would end the walk as a success without it.
                        return GoOnAfterFailure(kInvalidLocalPath,
                                                ConnectionErrorText(kInvalidLocalPath))
                                   ? Flow::Next
                                   : Flow::Stop;
                    }
                    if (IsFolderMarker(remote)) return Flow::Next;
                    // A name the host left as listed is a file: no probe of it as a folder.
                    o_.WalkerKnowsFile = remote == Utf8ToUtf16(job_.RemoteBase + item.entry);
                    return Started(
                        o_.GetFile(TextVariant(item.local.m_str), TextVariant(item.remote.m_str)));
                }
            }
        }
        if (!WalkQueueEmpty(job_.DirList)) {
            if (job_.WalkStep != 0) --job_.WalkStep;
            const DirItemTypes type = job_.WalkStep == 1 ? typeSymlink : typeDirectory;
            Item item;
            if (std::optional<Flow> ended = Take(job_.DirList, type, true, item)) return *ended;
            if (Mode() == kWalkDeleteFiles && job_.WalkStep == 0)
                o_.PushRemovalFolder(Utf16ToUtf8(ViewOf(item.remote.m_str)));
            if (item.counter <= 1) return Flow::Next;
            job_.ListingRunning = true;
            return Started(o_.ListDir(TextVariant(item.remote.m_str)));
        }
        if (!WalkQueueEmpty(job_.LinkList)) {
            std::string entry;
            if (!TakeWalkEntry(job_.LinkList, &entry)) return Flow::Next;
            PushWalkEntry(job_.DirList, entry);
            PushWalkEntry(job_.FileList, entry);
            job_.WalkStep = 2;
            code_ = -1;
            return Flow::Next;
        }
        if (Mode() == kWalkDeleteFiles && o_.RemovalOffsets.GetLength() != 0) return RemoveNext();
        Finish(0, CComBSTR(u""));
        return Flow::Stop;
    }

    // The removal phase: folders in the reverse order of their discovery. Over FTP the
    // session first changes back to its start directory whenever RemotePath has moved.
    Flow RemoveNext() {
        if (o_.Protocol != SFTP && ViewOf(o_.RemotePath.m_str) != ViewOf(o_.StartDirectory.m_str)) {
            o_.WalkerCwdPending = 1;
            o_.RemoteDirPart.Empty();
            o_.RemotePath = CComBSTR(ViewOf(o_.StartDirectory.m_str));
            if (!o_.SendCwd(CComBSTR(ViewOf(o_.StartDirectory.m_str))) && alive_->Object)
                o_.WalkerCwdPending = 0;  // nothing went out: no reply will come for it
            return Started(S_OK);
        }
        const std::string path = o_.PopRemovalFolder();
        const CComBSTR folder = BstrOf(path);
        // A refusal is reported with the folder's own names, not those of the last item.
        std::string_view entry = path;
        if (entry.substr(0, job_.RemoteBase.size()) == job_.RemoteBase)
            entry.remove_prefix(job_.RemoteBase.size());
        SetCurrentItem(Utf8ToUtf16(job_.LocalBase + std::string(entry)), ViewOf(folder.m_str),
                       typeDirectory);
        return Started(o_.RemoveDir(TextVariant(folder.m_str)));
    }

    Flow NextUpload() {
        Item item;
        if (!WalkQueueEmpty(job_.FileList)) {
            if (std::optional<Flow> ended = Take(job_.FileList, typeFile, false, item))
                return *ended;
            return Started(
                o_.PutFile(TextVariant(item.local.m_str), TextVariant(item.remote.m_str)));
        }
        if (!WalkQueueEmpty(job_.DirList)) {
            if (std::optional<Flow> ended = Take(job_.DirList, typeDirectory, true, item))
                return *ended;
            if (item.counter > 1) o_.ScanLocalDir();
            return Started(o_.MakeDir(TextVariant(item.remote.m_str)));
        }
        Finish(0, CComBSTR(u""));
        return Flow::Stop;
    }

    CzevFtpKyrCom& o_;
    MultiFileJob& job_;
    DirOwnerRef alive_;
    LONG code_;
    CComBSTR text_;
    std::string scratch_;
};

}  // namespace

void CzevFtpKyrCom::LoopFilesStep(LONG code, BSTR text) {
    ++WalkStepsRun;
    MultiFileJob* job = Job;
    if (job == nullptr) return;
    if (job->InStep) {
        // An item that ended inside the step's own call: the step takes it when that returns.
        job->HasPending = true;
        job->PendingCode = code;
        job->PendingText = CComBSTR(ViewOf(text));
        return;
    }
    if (!DirOwner) DirOwner = std::make_shared<DirOwnerLink>(DirOwnerLink{this});
    WalkStepper(*this, *job, DirOwner, code, text).Run();
}

void CzevFtpKyrCom::PushRemovalFolder(const std::string& path) {
    const DWORD offset = RemovalStack.GetLength();
    if (!RemovalStack.Append(path.data(), static_cast<DWORD>(path.size())) ||
        !RemovalStack.PutChar(0) || !RemovalOffsets.PutInt(offset))
        throw std::bad_alloc();
}

std::string CzevFtpKyrCom::PopRemovalFolder() {
    const DWORD count = RemovalOffsets.GetLength();
    if (count < 4) return {};
    const BYTE* last = RemovalOffsets.GetData() + count - 4;
    const DWORD offset =
        (DWORD(last[0]) << 24) | (DWORD(last[1]) << 16) | (DWORD(last[2]) << 8) | DWORD(last[3]);
    RemovalOffsets.ConsumeEnd(4);
    const DWORD length = RemovalStack.GetLength();
    if (offset >= length) {
        RemovalStack.Clear();
        return {};
    }
    std::string path(reinterpret_cast<const char*>(RemovalStack.GetData()) + offset,
                     length - offset - 1);
    RemovalStack.ConsumeEnd(length - offset);
    return path;
}
