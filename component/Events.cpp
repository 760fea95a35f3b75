// The event wrappers: every event keeps the object alive, holds back the sockets'
// notifications, goes to the notification interface when one is set and otherwise to every
// advised sink, and reports whether the object outlived it.
#include "component/CzevFtpKyrCom.h"
#include "component/EventSeam.h"

namespace {

// Which sockets are marked while the handler runs. With ControlOnly, as used for
// CryptoInformation, SiteReply and Banner, the data socket stays unmarked and its notifications
// are not held back.
enum class Marks { ControlAndData, ControlOnly };

// notify(IzevFtpNotify*, IzevFtpKyrCom* owner) or fanOut(CProxy_IzevFtpKyrComEvents&).
// False tells the code that fired the event to stop at once: the host has released the object
// (it lives on only until the call holding it returns) or ended the session meanwhile.
template <class Notify, class FanOut>
bool Deliver(CzevFtpKyrCom& self, Marks marks, Notify&& notify, FanOut&& fanOut) {
    // OnHostReleased sets this flag before it ends the session, so events fired by that ending
    // stop here and their callers get false.
    if (self.HostReleased) return false;  // nobody listens any more
    const CzevFtpKyrCom::CallScope hold(self);
    // Remembered so that a session ended inside the handler shows afterwards, even if the handler
    // has already started another one and State looks normal again.
    const ULONG sessionEnds = self.SessionEnds;
    const bool data = marks == Marks::ControlAndData;
    // Both marks go on before any host code runs, since a handler may pump messages and socket
    // notifications would then arrive in the middle of the event. Null sockets are accepted, so
    // neither needs a check.
    SocketEnterEvent(self.ActiveControlSocket);
    if (data) SocketEnterEvent(self.DataSocket);
    // A depth rather than a flag, because a handler can call methods that fire further events.
    // HostCallFailed reads it: above 0, a failing call made by the handler does not end the
    // operation that fired the event.
    ++self.EventDepth;
    if (IzevFtpNotify* target = self.Notification) {
        // The host may drop the interface inside the call.
        target->AddRef();
        notify(target, static_cast<IzevFtpKyrCom*>(&self));
        target->Release();
    } else {
        // Reached only without a notification interface: a host that sets one gets its events
        // there, and the advised sinks get none.
        fanOut(self.Events);
    }
    --self.EventDepth;
    // The handler may have replaced or deleted the sockets: read them again.
    SocketLeaveEvent(self.ActiveControlSocket);
    if (data) SocketLeaveEvent(self.DataSocket);
    // Worked out before hold is destroyed, so the fields are still read from an object that is
    // kept alive. Callers must touch nothing more of the operation once this is false.
    return !self.HostReleased && self.SessionEnds == sessionEnds;
}

// A by-reference flag as hosts write it: any non-zero value is true.
VARIANT_BOOL Normalised(VARIANT_BOOL v) {
    // VARIANT_TRUE is -1, not 1. A host that writes 1 would fail a later comparison with
    // VARIANT_TRUE, so 1 becomes -1 here and 0 stays 0.
    return v ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

// A code of 0 means success and leaves LastError and LastErrorText as they were. Any other code is
// stored before the event, so the handler can already read it from the object.
bool CzevFtpKyrCom::FireConnected(LONG code, BSTR text) {
    if (code != 0) {
        LastError = code;
        LastErrorText =
            CComBSTR(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
    }
    // Cleared before the event, so the handler runs with the connect no longer pending.
    OperationPending = 0;
    DebugLog("FireConnected\r\n");
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->Connected(o, code, text); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_Connected(code, text); });
}

// Fires at most once while DisconnectedFired stays set; later calls return true, meaning carry on,
// without an event. An operation still pending is reported first through Done, then Disconnected
// follows.
bool CzevFtpKyrCom::FireDisconnected() {
    if (DisconnectedFired) return true;
    // Set before anything is fired, so a handler that causes a second call, for instance during
    // the Done event below, does not produce a second Disconnected.
    DisconnectedFired = 1;
    DebugLog("FireDisconnected\r\n");
    // Closed before either event, so the handlers find the component's handle on the downloaded
    // file already released. Resetting the field keeps the handle from being closed twice.
    if (DownloadFile != INVALID_HANDLE_VALUE) {
        CloseHandle(DownloadFile);
        DownloadFile = INVALID_HANDLE_VALUE;
    }
    if (OperationPending) {
        CComBSTR busy(u"Component was busy while disconnected by the server.");
        // If the host released the object or ended the session in its Done handler, Disconnected
        // is not fired at all.
        if (!FireDone(30029, busy)) return false;
    }
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->Disconnected(o); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_Disconnected(); });
}

// State must already hold the new value when this is called: the log line prints it, and the event
// carries only the old one.
bool CzevFtpKyrCom::FireStateChange(StatesEnum oldState) {
    DebugLog("FireStateChange to %d\r\n", State);
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->StateChange(o, oldState); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_StateChange(oldState); });
}

// All sinks share the one accept variable, so with several of them the last write decides. The
// value the caller put there stands if no handler changes it.
bool CzevFtpKyrCom::FireHostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) {
    DebugLog("FireHostFingerprint\r\n");
    const bool alive = Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->HostFingerprint(o, fingerprint, accept); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_HostFingerprint(fingerprint, accept); });
    // Skipped when Deliver returned false: the caller is to stop then, and the answer no longer
    // matters. accept may be null as far as this step goes.
    if (alive && accept) *accept = Normalised(*accept);
    return alive;
}

bool CzevFtpKyrCom::FireHostCertificate(ICertificate* cert, LONG code, BSTR text,
                                        VARIANT_BOOL* accept) {
    DebugLog("FireHostCertificate\r\n");
    const bool alive = Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->HostCertificate(o, cert, code, text, accept);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_HostCertificate(cert, code, text, accept); });
    if (alive && accept) *accept = Normalised(*accept);
    return alive;
}

bool CzevFtpKyrCom::FireProgress(LONG position, LONG total) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->Progress(o, position, total); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_Progress(position, total); });
}

// Each number travels as two 32-bit halves. The low half is really unsigned: 3 GB is high 0 and
// low 0xC0000000, which is negative when read as a LONG.
bool CzevFtpKyrCom::FireProgress64(LONG positionLo, LONG positionHi, LONG totalLo, LONG totalHi) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->Progress64(o, positionLo, positionHi, totalLo, totalHi);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) {
            e.Fire_Progress64(positionLo, positionHi, totalLo, totalHi);
        });
}

// Picks one of the two progress events, never both. Both high halves must be 0 for the 32-bit one:
// at position 10 of 5 GB, totalHi is 1 and Progress64 is fired although the position is small. The
// choice can therefore be made from the total alone at the start of a transfer.
bool CzevFtpKyrCom::NotifyProgress(DWORD positionLo, DWORD positionHi, DWORD totalLo,
                                   DWORD totalHi) {
    // Taken before the event, so the time a handler spends counts as time since this tick.
    TransferLastTick = GetTickCount64();
    if (positionHi == 0 && totalHi == 0)
        return FireProgress(static_cast<LONG>(positionLo), static_cast<LONG>(totalLo));
    return FireProgress64(static_cast<LONG>(positionLo), static_cast<LONG>(positionHi),
                          static_cast<LONG>(totalLo), static_cast<LONG>(totalHi));
}

// Converts raw listing bytes by the UTF8Encoding setting of the moment. The UTF-8 branch passes
// the length along. The other needs a copy, because a string_view has no terminating zero, and its
// text ends at the first zero byte.
bool CzevFtpKyrCom::FireListItemsText(std::string_view lines) {
    CBstrAnsi text;
    if (UTF8Encoding)
        text.AssignUtf8(lines.data(), static_cast<DWORD>(lines.size()));
    else
        text = CBstrAnsi(std::string(lines).c_str());
    return FireListItems(text);
}

bool CzevFtpKyrCom::FireListItems(BSTR fileInfo) {
    // True here means carry on, not that an event was fired.
    if (Job) return true;  // the walker reads the listings itself
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->ListItems(o, fileInfo); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_ListItems(fileInfo); });
}

// Delivers and nothing more: unlike FireConnected it stores no error and leaves OperationPending
// alone, so that bookkeeping is up to the caller.
bool CzevFtpKyrCom::FireDoneEvent(LONG code, BSTR text) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->Done(o, code, text); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_Done(code, text); });
}

bool CzevFtpKyrCom::FireAttributes(LONG size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                                   DATE modificationTime) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->Attributes(o, size, uid, gid, permissions, accessTime, modificationTime);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) {
            e.Fire_Attributes(size, uid, gid, permissions, accessTime, modificationTime);
        });
}

bool CzevFtpKyrCom::FireAttributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                                     DATE accessTime, DATE modificationTime) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->Attributes64(o, sizeLo, sizeHi, uid, gid, permissions, accessTime, modificationTime);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) {
            e.Fire_Attributes64(sizeLo, sizeHi, uid, gid, permissions, accessTime,
                                modificationTime);
        });
}

// Chooses between the two attribute events. With bit 0 of AttrMask set, a 5 GB file (sizeHi 1,
// sizeLo 0x40000000) goes out through Attributes64; a file with sizeHi 0 goes through Attributes.
bool CzevFtpKyrCom::NotifyAttributes(DWORD sizeLo, DWORD sizeHi, LONG uid, LONG gid,
                                     LONG permissions, DATE accessTime, DATE modificationTime) {
    const bool sizeAsked = (AttrMask & 1) != 0;
    if (sizeHi != 0 && sizeHi != 0xFFFFFFFFu && sizeLo != 0x00FFFFFFu && sizeAsked)
        return FireAttributes64(static_cast<LONG>(sizeLo), static_cast<LONG>(sizeHi), uid, gid,
                                permissions, accessTime, modificationTime);
    return FireAttributes(static_cast<LONG>(sizeLo), uid, gid, permissions, accessTime,
                          modificationTime);
}

bool CzevFtpKyrCom::FireFTPReply(BSTR command, SHORT code, BSTR text) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->FTPReply(o, command, code, text); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_FTPReply(command, code, text); });
}

// The handler may replace the string. By COM's rule for in/out strings it frees the old one and
// stores its own, so the caller must go on with, and later free, what the pointer holds after the
// call.
bool CzevFtpKyrCom::FirePreTranslateCommand(BSTR* command) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->PreTranslateCommand(o, command); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_PreTranslateCommand(command); });
}

// Code and text can both be rewritten by the handler, so the caller has to read both again before
// it acts on the reply. The string follows the same ownership rule as in FirePreTranslateCommand.
bool CzevFtpKyrCom::FirePreTranslateReply(SHORT* code, BSTR* reply) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->PreTranslateReply(o, code, reply); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_PreTranslateReply(code, reply); });
}

bool CzevFtpKyrCom::FireLoopItem(BSTR* localFile, BSTR* remoteFile, DirItemTypes type,
                                 VARIANT_BOOL* skip) {
    // Cleared for each item, so a skip asked for on the previous one does not carry over.
    ItemSkip = 0;
    InsideLoopItem = 1;
    auto copy = [](BSTR* s) {
        return CComBSTR(s && *s ? std::u16string_view(*s, SysStringLen(*s))
                                : std::u16string_view());
    };
    // Taken before the event, since the handler can rewrite both names through the pointers.
    // FireLoopError later passes these stored copies. A null pointer or null string becomes an
    // empty name.
    LoopItemLocal = copy(localFile);
    LoopItemRemote = copy(remoteFile);
    LoopItemType = type;
    const bool alive = Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->LoopItem(o, localFile, remoteFile, type, skip);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_LoopItem(localFile, remoteFile, type, skip); });
    if (!alive) return false;
    // Two ways to skip count alike: ItemSkip set on the object during the event, or a non-zero
    // value written to the argument.
    if (skip) *skip = (ItemSkip || *skip) ? VARIANT_TRUE : VARIANT_FALSE;
    InsideLoopItem = 0;
    return true;
}

// Takes the names and type from the fields FireLoopItem filled, so it belongs to the item last
// offered there. The code is passed by reference and may come back changed.
bool CzevFtpKyrCom::FireLoopError(LONG* code, BSTR text) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->LoopError(o, LoopItemLocal, LoopItemRemote, LoopItemType, code, text);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) {
            e.Fire_LoopError(LoopItemLocal, LoopItemRemote, LoopItemType, code, text);
        });
}

// The array is passed by reference as well: a handler may put another in its place, so the caller
// must read the pointer again afterwards.
bool CzevFtpKyrCom::FireFileTransferData(SAFEARRAY** data) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->FileTransferData(o, data); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_FileTransferData(data); });
}

bool CzevFtpKyrCom::FireLoginChallenge(BSTR challenge, BSTR* response) {
    return Deliver(
        *this, Marks::ControlAndData,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->LoginChallenge(o, challenge, response); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_LoginChallenge(challenge, response); });
}

bool CzevFtpKyrCom::FireCryptoInformation(BSTR protocol, BSTR remoteName, BSTR scCipher,
                                          BSTR csCipher, BSTR keys, VARIANT_BOOL* accept) {
    // Only the control socket is marked here; the accept flag is treated as in
    // FireHostFingerprint.
    const bool alive = Deliver(
        *this, Marks::ControlOnly,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) {
            n->CryptoInformation(o, protocol, remoteName, scCipher, csCipher, keys, accept);
        },
        [&](CProxy_IzevFtpKyrComEvents& e) {
            e.Fire_CryptoInformation(protocol, remoteName, scCipher, csCipher, keys, accept);
        });
    if (alive && accept) *accept = Normalised(*accept);
    return alive;
}

bool CzevFtpKyrCom::FireSiteReply(SHORT code, BSTR text) {
    return Deliver(
        *this, Marks::ControlOnly,
        [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->SiteReply(o, code, text); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_SiteReply(code, text); });
}

bool CzevFtpKyrCom::FireBanner(BSTR text) {
    return Deliver(
        *this, Marks::ControlOnly, [&](IzevFtpNotify* n, IzevFtpKyrCom* o) { n->Banner(o, text); },
        [&](CProxy_IzevFtpKyrComEvents& e) { e.Fire_Banner(text); });
}
