// Pieces of the command chain before a transfer that depend on nothing but their input: the
// split of a remote path into directory and file name, the answer to SIZE and the transfer
// command itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

// Splits a remote path at its last separator ('/' or '\'): dir keeps everything up to and
// including it, with '/' separators (empty without a separator); file is the rest. False when
// the directory, the file's name or its extension is longer than 255 characters.
bool SplitRemotePath(std::u16string_view path, std::u16string* dir, std::u16string* file);

// The size in a 2xx reply to SIZE: the run of digits after the code and its blanks. False
// when there is none or it does not fit a signed 64-bit number; the size is then unknown
// (never 0, which a resumed download would take for a file it already has).
bool ParseSizeReply(std::string_view reply, LONGLONG* size);

enum class TransferKind { Listing, Get, Put };

struct TransferCommandInput {
    TransferKind kind = TransferKind::Get;
    bool listNames = false;  // ListNames: NLST
    bool useMlsd = false;    // the server announced MLST and DirFormat is automatic
    std::u16string_view listParams;
    bool append = false;  // APPE instead of STOR
    std::u16string_view remoteDirPart;
    std::u16string_view remoteFilePart;
    std::u16string_view remotePath;
};

// "NLST", "MLSD"/"LIST" (with the listing parameters), "RETR", "STOR" or "APPE", and the file
// it names: the file part after a directory change, else the whole remote path.
std::u16string TransferCommand(const TransferCommandInput& in);
