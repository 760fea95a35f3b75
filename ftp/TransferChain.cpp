// The start of every FTP transfer and listing: the TYPE reply, the MODE Z negotiation and the
// directory step with its one CWD retry. The chain goes on in TransferChainRestart.cpp.
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "ftp/ModeZNegotiation.h"
#include "ftp/TransferChainPaths.h"
#include "ftp/TransferChainSteps.h"
#include "ftp/TransferCommands.h"

namespace {

bool IsPositive(LONG code) {
    return code >= 200 && code <= 299;
}

bool HasSlash(const CComBSTR& path) {
    return path.View().find(u'/') != std::u16string_view::npos;
}

bool HasSeparator(const CComBSTR& path) {
    return path.View().find_first_of(u"/\\") != std::u16string_view::npos;
}

}  // namespace

TransferKind ChainKind(const CzevFtpKyrCom& o) {
    switch (o.OperationState) {
        case ListingDirectory:
            return TransferKind::Listing;
        case Sending:
            return TransferKind::Put;
        default:
            return TransferKind::Get;
    }
}

bool ChainFail(CzevFtpKyrCom& o, LONG code) {
    o.ReplyBuffer.Clear();
    return o.EndTransfer(code, ConnectionErrorText(code));
}

void CzevFtpKyrCom::OnTypeReply(LONG code) {
    if (!IsPositive(code)) {
        FailWithReply(code);
        return;
    }
    ReplyBuffer.Clear();
    NextTransferStep();
}

void CzevFtpKyrCom::NextTransferStep() {
    // The reply that led here has been read; every step below sends a new command.
    ReplyBuffer.Clear();
    const ModeZDecision next = NextModeZStep(ModeZStep, Compression);
    ModeZStep = next.step;
    switch (next.action) {
        case ModeZAction::SendModeZ:
            if (!SetState(SettingCompression)) return;
            SendOrFail(CComBSTR(u"MODE Z"));
            return;
        case ModeZAction::SendLevelOption: {
            // Also reached from the TYPE reply when only the level changed: its answer must
            // come back here, not to the TYPE handler.
            if (State != SettingCompression && !SetState(SettingCompression)) return;
            const std::string option = ModeZLevelCommand(Compression);
            SendOrFail(CComBSTR(std::u16string(option.begin(), option.end())));
            return;
        }
        case ModeZAction::Enable:
            if (!EnableModeZ(Compression)) return;
            break;
        case ModeZAction::None: {
            // A listing's bytes go to the listing text as they come; only files are translated.
            const LONG mode = ChainKind(*this) == TransferKind::Listing ? 0 : TransferMode;
            if (const LONG error = Codecs.Begin(mode, false, 0)) {
                ChainFail(*this, error);
                return;
            }
            break;
        }
    }
    ChainDirectoryStep(*this);
}

void ChainNextAction(CzevFtpKyrCom& o) {
    switch (ChainKind(o)) {
        case TransferKind::Listing:
            o.OpenDataChannel(o.ActiveControlSocket);
            return;
        case TransferKind::Get:
            o.SendSize();
            return;
        case TransferKind::Put:
            if (o.Resume)
                o.SendSize();
            else
                o.OpenDataChannel(o.ActiveControlSocket);
            return;
    }
}

void ChainDirectoryStep(CzevFtpKyrCom& o) {
    const TransferKind kind = ChainKind(o);
    o.CwdNamesDirPart = o.CwdNamesWholePath = 0;

    // MVS data sets are named whole; no directory step and no SIZE, so the size is unknown
    // and a resumed get cannot take a size it never learnt for "nothing to do".
    if (o.DirFormat == fmtMVS) {
        if (kind == TransferKind::Get) {
            o.RemoteSizeUnknown = 1;
            o.RemoteSize = 0;
        }
        if (!o.SetState(o.OperationState)) return;
        o.OpenDataChannel(o.ActiveControlSocket);
        return;
    }

    // An upload without SmartPut changes to the directory the worker split off. A path
    // without a directory is stored where the session is: a bare "CWD" could move it.
    if (kind == TransferKind::Put && !o.SmartPut) {
        if (o.RemoteDirPart.Length() == 0) {
            if (!o.SetState(o.OperationState)) return;
            ChainNextAction(o);
            return;
        }
        o.CachedRemoteDir.Empty();
        o.CwdNamesDirPart = 1;
        o.SendCwd(o.RemoteDirPart);
        return;
    }

    std::u16string dir(o.RemoteDirPart.View()), file;
    bool split = false;
    if (dir.empty() && kind != TransferKind::Listing && HasSlash(o.RemotePath)) {
        if (!SplitRemotePath(o.RemotePath.View(), &dir, &file)) {
            ChainFail(o, kChainBadPathError);
            return;
        }
        split = true;
    }

    const bool recorded = o.CachedRemoteDir.m_str != nullptr && o.CachedRemoteDir.View() == dir;
    if (recorded) {
        o.RemoteFilePart.Empty();
        if (split) {
            // A path that ends with a separator names the folder: the local name is the file's.
            if (file.empty() && (kind == TransferKind::Put || o.SmartGet))
                o.RemoteFilePart = CComBSTR(LocalFileNameOf(o.LocalPath.View()));
            else
                o.RemoteFilePart = CComBSTR(file);
        }
        o.RemoteDirPart = CComBSTR(dir);
        if (!o.SetState(o.OperationState)) return;
        ChainNextAction(o);
        return;
    }

    if (!HasSeparator(o.RemotePath)) {
        if (!o.SetState(o.OperationState)) return;
        ChainNextAction(o);
        return;
    }
    // The server's directory is about to change: nothing is recorded until a CWD succeeds.
    o.CachedRemoteDir.Empty();
    if (kind == TransferKind::Get && (!o.SmartGet || o.RemoteKnownAsFile)) {
        if (!o.SetState(ChangingDirectory)) return;
        // Only the directory part is changed to, as after a refused CWD of the whole path.
        o.OnCwdReply(-1);
        return;
    }
    o.CwdNamesWholePath = 1;
    o.SendCwd(o.RemotePath);
}

namespace {

// A refused CWD that ends the operation: the reply error convention, with the text read as
// UTF-8 when the session speaks it (it names the server's folder).
void FailCwd(CzevFtpKyrCom& o, LONG code) {
    o.EndTransfer(40000 + code, ChainReplyText(o.ReplyBuffer, o.UTF8Encoding));
}

}  // namespace

void CzevFtpKyrCom::OnCwdReply(LONG code) {
    const TransferKind kind = ChainKind(*this);
    const bool positive = IsPositive(code);
    const bool wholePath = CwdNamesWholePath;
    const bool dirPart = CwdNamesDirPart;
    CwdNamesDirPart = CwdNamesWholePath = 0;

    // Only a CWD of the directory part makes that part the server's known directory; any
    // other answer leaves the server's directory unknown.
    if (positive && dirPart && !WalkerCwdPending)
        CachedRemoteDir = RemoteDirPart;
    else
        CachedRemoteDir.Empty();

    // The multi-file walker's own CWD: a refusal ends it, a success hands back to it.
    if (WalkerCwdPending) {
        WalkerCwdPending = 0;
        if (!positive && RemotePath.Length() != 0) {
            FailCwd(*this, code);
            return;
        }
        ReplyBuffer.Clear();
        if (!SetState(Connected)) return;
        if (Job == nullptr) {
            // The walk was aborted while its CWD was under way: this reply ends the call.
            FireDone(40551, ConnectionErrorText(40551));
            return;
        }
        LoopFilesStep(0, CComBSTR(u""));
        return;
    }

    bool joined = false;
    if (!positive && RemotePath.Length() != 0) {
        if (RemoteDirPart.Length() == 0 && kind != TransferKind::Listing && HasSlash(RemotePath)) {
            std::u16string dir, file;
            if (!SplitRemotePath(RemotePath.View(), &dir, &file)) {
                ChainFail(*this, kChainBadPathError);
                return;
            }
            RemoteDirPart = CComBSTR(dir);
            RemoteFilePart = CComBSTR(file);
            if (!file.empty()) {
                CwdNamesDirPart = 1;
                SendCwd(RemoteDirPart);
                return;
            }
        } else if (kind == TransferKind::Put) {
            std::u16string whole(RemoteDirPart.View());
            whole += RemoteFilePart.View();
            RemotePath = CComBSTR(whole);
            RemoteDirPart.Empty();
            RemoteFilePart.Empty();
            joined = true;
        } else if (kind != TransferKind::Get) {
            FailCwd(*this, code);
            return;
        }
    }

    if (kind == TransferKind::Get && code != 250) {
        // The transfer command names RemotePath whole.
        RemoteDirPart.Empty();
        RemoteFilePart.Empty();
    } else if (!joined) {
        if (RemoteDirPart.Length() == 0 && wholePath) {
            // RemotePath itself is a folder: the file keeps the local file's name.
            RemoteDirPart = RemotePath;
            if (kind != TransferKind::Listing)
                RemoteFilePart = CComBSTR(LocalFileNameOf(LocalPath.View()));
        }
    }
    ReplyBuffer.Clear();
    if (!SetState(OperationState)) return;
    ChainNextAction(*this);
}
