// The listing driver: splits a listing into lines, recognises the headers of some server
// families, picks the line parser, merges the SFTP name records and fills the items.
#include <string>

#include "component/TimeHelpers.h"
#include "listing/DirItems.h"
#include "listing/ListingCharge.h"
#include "listing/NameText.h"
#include "listing/SftpNameRecords.h"

namespace {

// FTP text: a line ends at the first CR LF of the rest, else at its first LF; runs of line
// ends between lines vanish. The position of the next CR LF is remembered, so text without
// any costs one search, not one per line.
class FtpLineSplitter {
  public:
    explicit FtpLineSplitter(std::string_view text) : text_(text) {}
    bool Next(std::string_view* line) {
        if (pos_ >= text_.size()) return false;
        if (!searched_ || (crlf_ != std::string_view::npos && crlf_ < pos_)) {
            crlf_ = text_.find("\r\n", pos_);
            searched_ = true;
        }
        std::size_t end = crlf_;
        if (end == std::string_view::npos) end = text_.find('\n', pos_);
        // A server that omits the last line end still listed that entry.
        if (end == std::string_view::npos) end = text_.size();
        *line = text_.substr(pos_, end - pos_);
        pos_ = end;
        while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t crlf_ = std::string_view::npos;
    bool searched_ = false;
};

// SFTP text has exactly one "long name CR LF" per name record, empty long names included.
std::string_view NextSftpLine(std::string_view text, std::size_t* pos) {
    if (*pos >= text.size()) return {};
    std::size_t end = text.find("\r\n", *pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(*pos, end - *pos);
    *pos = end + 2;
    return line;
}

// A line is a C string to the parsers: it ends at an embedded NUL.
std::string_view UpToNul(std::string_view line) {
    return line.substr(0, line.find('\0'));
}

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

bool ContainsAll(std::string_view line, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (!Contains(line, w)) return false;
    return true;
}

// Header lines that announce a format (and its variant).
bool MatchHeader(std::string_view line, LONG* format, int* variant) {
    if (line == "File         Code             EOF  Last Modification    Owner  RWEP") {
        *format = fmtTandem;
    } else if (line == "Type  Name") {
        *format = fmtGXS, *variant = 1;
    } else if (line ==
               "Sender                     ILOG         IC Control#     Sent (UTC)     Mfile") {
        *format = fmtGXS, *variant = 2;
    } else if (Contains(line, "                     Directory of ")) {
        *format = fmtOS9000;
    } else if (StartsWith(line, "Directory ") || StartsWith(line, "Total of ")) {
        *format = fmtVMS;
    } else if (ContainsAll(line, {"Volume", "Referred", "Recfm", "BlkSz", "Dsorg", "Dsname"})) {
        *format = fmtMVS, *variant = 1;
    } else if (ContainsAll(line, {"VV.MM", "Created", "Changed", "Size", "Init", "Mod", "Id"})) {
        *format = fmtMVS, *variant = 2;
    } else if (ContainsAll(line, {"Name", "Size", "TTR", "Alias-of", "AC", "Attributes", "Amode",
                                  "Rmode"})) {
        *format = fmtMVS, *variant = 3;  // load-module members
    } else {
        return false;
    }
    return true;
}

constexpr DWORD kFileTypeMask = 0xF000, kDirectoryType = 0x4000, kLinkType = 0xA000;

bool IsSftpDirectory(const SftpNameEntry& e) {
    return e.hasAttributes && (e.flags & SSH_FILEXFER_ATTR_PERMISSIONS) &&
           (e.permissions & kFileTypeMask) == kDirectoryType;
}

// An SFTP entry whose long name no parser reads still names a file: take what its
// attributes say.
ParsedDirLine RecordFromAttributes(const SftpNameEntry& e) {
    ParsedDirLine r = MakeNameOnlyLine(e.fileName);
    if (!e.hasAttributes) return r;
    if (e.flags & SSH_FILEXFER_ATTR_SIZE)
        r.size = e.size > ULONGLONG(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(e.size);
    if (e.flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
        r.directory = (e.permissions & kFileTypeMask) == kDirectoryType;
        r.link = (e.permissions & kFileTypeMask) == kLinkType;
    }
    return r;
}

ParsedLine SwitchToOs2(LineParseState& state, std::string_view line, LONG* format) {
    // OS/2 lines with one attribute column read as IBM lines do, so detection may settle on
    // the IBM reader; a line with a second attribute column, which only OS/2 prints, shows
    // the listing is OS/2's.
    state.detecting = true;
    ParsedLine record = ParseOs2Line(state, line);
    state.detecting = false;
    if (record) *format = fmtOS2;
    return record;
}

}  // namespace

void CDirItems::ParseListing(std::string_view text, std::span<const BYTE> nameRecords, LONG format,
                             ListingSession& session) {
    int variant = 0;
    bool detected = false;  // the format is the one detection settled on
    if (format == fmtMlsd) HeaderExpected = false;
    state_.pendingVmsName.clear();
    std::string rememberedVmsName;
    SftpNameReader names(nameRecords);
    const bool sftp = !names.Empty();
    FtpLineSplitter ftpLines(text);
    std::size_t sftpPos = 0;

    for (;;) {
        std::string_view line;
        SftpNameEntry entry;
        if (sftp) {
            // One entry per name record, whatever its long name looks like.
            if (!names.Next(&entry)) break;
            line = UpToNul(NextSftpLine(text, &sftpPos));
        } else {
            if (!ftpLines.Next(&line)) break;
            // Lines joined by bare line feeds may together be too long for an entry.
            if (line.size() > kMaxListingLine) continue;
            line = UpToNul(line);
            if (HeaderExpected && line.empty()) continue;
        }
        rememberedVmsName.clear();
        // Names only and SFTP entries are never headers: a file may be called "total".
        if (HeaderExpected && !sftp && !session.ListNamesMode) {
            if (MatchHeader(line, &format, &variant)) {
                HeaderExpected = false;
                continue;
            }
            if (StartsWith(line, "total")) continue;
        }

        ParsedLine record;
        bool noZone = false;
        LONG parsedAs = format;
        if (session.ListNamesMode) {
            record = MakeNameOnlyLine(line);
            noZone = true;
        } else {
            if (format == fmtMlsd) {
                record = ParseMlsdLine(line);
                noZone = record.has_value();
            }
            if (!record && (format == fmtAuto || format == fmtMlsd)) {
                // A line without facts among MLSD lines is read as whatever it is, and the
                // listing stays MLSD; automatic detection settles on the first format found.
                std::size_t count;
                const LineParserEntry* order = AutoDetectOrder(&count);
                state_.detecting = true;
                for (std::size_t i = 0; i < count && !record; ++i) {
                    record = order[i].parse(state_, line);
                    if (record) parsedAs = order[i].format;
                }
                state_.detecting = false;
                if (record && format == fmtAuto) {
                    format = parsedAs;
                    detected = true;
                }
            } else if (!record && format >= fmtUNIX && format <= fmtOS9000) {
                if (LineParser parse = ParserForFormat(format, variant))
                    record = parse(state_, line);
                if (!record && detected && format == fmtIBM)
                    record = SwitchToOs2(state_, line, &format);
                if (record) parsedAs = format;
            }
        }
        if (!record && sftp) {
            record = RecordFromAttributes(entry);
            noZone = true;
            parsedAs = fmtAuto;
        }
        HeaderExpected = false;
        if (!record) continue;
        if (record->timesInUtc) noZone = true;
        // An entry without a name could only make a walker list its parent again.
        const std::string_view name =
            sftp && !entry.fileName.empty() ? entry.fileName : record->name;
        if (name.empty()) continue;

        if (parsedAs == fmtVShell && IsSftpDirectory(entry)) {
            record->directory = true;
            record->link = false;
        }
        if (parsedAs == fmtVMS) rememberedVmsName.assign(record->name);

        CDirItem* item = CDirItem::Create(OwnerObject);
        if (!item) continue;
        if (sftp && !entry.fileName.empty())  // the record's name wins
            item->RawName = std::make_unique<std::string>(entry.fileName);
        FillDirItem(*item, *record, noZone, session);
        item->SetFullLine(line, session.Utf8Encoding);
        if (parsedAs == fmtGXS && record->link) item->Type = typeFile;
        if (entry.hasAttributes && (entry.flags & SSH_FILEXFER_ATTR_ACMODTIME)) {
            SystemTimeFromSeconds(&item->AccessTime, entry.atime);
            SystemTimeFromSeconds(&item->ModificationTime, entry.mtime);
        }
        Items.push_back(item);
    }

    // A VMS listing closes with "Total of N files, ..." which reads like an entry.
    if (format == fmtVMS && rememberedVmsName == "Total" && !Items.empty()) {
        Items.back()->Release();
        Items.pop_back();
    }
}

void CDirItems::FillDirItem(CDirItem& item, const ParsedDirLine& r, bool noZone,
                            ListingSession& session) {
    const std::string_view bytes =
        item.RawName && !item.RawName->empty() ? std::string_view(*item.RawName) : r.name;
    const Utf8Evidence evidence = ClassifyUtf8(bytes);
    if (!session.Utf8Settled) {
        // The first name that shows its encoding settles it for the connection.
        switch (evidence) {
            case Utf8Evidence::ValidMultibyte:
                session.Utf8Encoding = true;
                session.Utf8Settled = true;
                break;
            case Utf8Evidence::Invalid:
                session.Utf8Encoding = false;
                session.Utf8Settled = true;
                break;
            case Utf8Evidence::AsciiOnly:
                break;
        }
    }
    if (evidence == Utf8Evidence::AsciiOnly) {
        item.SetName(WidenAscii(bytes));
    } else {
        std::u16string unicode = Utf8ToUtf16(bytes);
        std::u16string name = session.Utf8Encoding ? unicode : AnsiToUtf16(bytes);
        item.SetNames(std::move(name), std::move(unicode));
    }
    const std::unique_ptr<std::string> rawName = std::move(item.RawName);  // freed on return

    item.Type = r.link ? typeSymlink : r.directory ? typeDirectory : typeFile;
    item.Size = r.size;
    const bool utf8 = session.Utf8Encoding;
    item.Owner.Assign(DecodeText(r.owner, utf8));
    item.Group.Assign(DecodeText(r.group, utf8));
    item.Permissions.Assign(DecodeText(r.permissions, utf8));
    item.Extra1 = DecodeText(r.extra, utf8);

    // The listed fields are this computer's local time unless the record says UTC.
    SystemTimeFromSeconds(&item.ModificationTime,
                          noZone ? r.modificationTime : localTimes_.ToUtc(r.modificationTime));
    if (r.accessTime != 0)
        SystemTimeFromSeconds(&item.AccessTime,
                              noZone ? r.accessTime : localTimes_.ToUtc(r.accessTime));
}
