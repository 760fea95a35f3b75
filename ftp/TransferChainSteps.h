// The steps of the transfer set-up chain that its reply handlers share.
#pragma once

#include "component/CzevFtpKyrCom.h"
#include "ftp/TransferCommands.h"

// A remote path whose directory, name or extension is too long to be split.
constexpr LONG kChainBadPathError = 380;

// What the running operation moves, from its own State.
TransferKind ChainKind(const CzevFtpKyrCom& o);
// Ends the operation with an error of the component: the data socket goes, State Connected,
// Done(code). False when the object is gone.
bool ChainFail(CzevFtpKyrCom& o, LONG code);
// Ends the operation with nothing to transfer (the file is complete already): Done(0).
bool ChainNothingToDo(CzevFtpKyrCom& o);
// The directory step (CWD when the recorded directory differs), then ChainNextAction.
void ChainDirectoryStep(CzevFtpKyrCom& o);
// After the directory: SIZE for a get (and a resumed put), else the data channel.
void ChainNextAction(CzevFtpKyrCom& o);
CComBSTR ChainReplyText(const CByteBuffer& reply, BOOL utf8);
