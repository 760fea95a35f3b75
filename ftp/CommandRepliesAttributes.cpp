// The reply of the attribute query: one MLST reply, or SIZE and then MDTM. The values found go
// to the attribute record, the size and date getters, a summary in the ListItem text and the
// Attributes (or Attributes64) event.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "ftp/AttributeReplies.h"
#include "listing/LineParsers.h"
#include "platform/oledate.h"

namespace {

constexpr DATE kUnixEpochDate = 25569.0;  // 1970-01-01 00:00:00
constexpr size_t kMaxAttributeText = 127;

void AppendText(CByteBuffer& buffer, const std::string& text) {
    buffer.Append(text.data(), static_cast<DWORD>(text.size()));
}

// The date lines of the summary, in the zone the date was reported in; empty values when the
// date is unknown.
std::string DateLines(DATE date) {
    SYSTEMTIME t{};
    std::string value;
    if (date != -1.0 && VariantTimeToSystemTime(date, &t)) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
        value = text;
    }
    return "CreationDate " + value + "\r\nModifyDate " + value + "\r\n";
}

std::string Clipped(std::string_view text) {
    return std::string(text.substr(0, kMaxAttributeText));
}

}  // namespace

void CzevFtpKyrCom::OnGetAttributesReply(LONG code) {
    const bool toLocal = Timezone == ZoneLocal;
    DATE working = -1.0;
    const std::string_view reply(ReplyBuffer.GetText(), ReplyBuffer.GetLength());

    if (AttrStep <= 2) {
        if (code < 200 || code > 299) {
            ++AttrFailures;
        } else if (ServerHasMlst && AttrStep == 0) {
            // A 2xx answer to MLST without a facts line tells nothing: counted as failed, so
            // that the MDTM fallback (or 40550) follows rather than a success without values.
            const std::optional<std::string_view> facts = FtpMlstFactsLine(reply);
            if (!facts) {
                ++AttrFailures;
            } else {
                // A collection's parser state of its own, as for a fresh listing.
                LineParseState state;
                // The entry line is one blank, the facts, a blank and the path: without its
                // first blank it reads as an MLSD line, and a line of no facts stays one.
                std::string_view entry = *facts;
                if (entry.starts_with(' ')) entry.remove_prefix(1);
                const ParsedLine parsed = ParseMlsdLine(state, entry);
                if (!parsed) {
                    if (!SetState(Connected)) return;
                    FireDone(40550, ConnectionErrorText(40550));
                    return;
                }
                const DATE date = FtpUnixTimeToDate(parsed->modificationTime, toLocal);
                AttrRecord.size = parsed->size;
                std::string summary = "Size " + std::to_string(parsed->size) + "\r\n";
                summary += "Uid " + Clipped(parsed->owner) + "\r\nGid " + Clipped(parsed->group) +
                           "\r\nPermissions " + Clipped(parsed->permissions) + "\r\n";
                summary += DateLines(date);
                AppendText(ListingBuffer, summary);
                ReplyBuffer.Clear();
                AttrDate = date;
                AttrSizeLow = static_cast<LONG>(static_cast<DWORD>(parsed->size));
                AttrStep = 3;
                const auto size = static_cast<std::uint64_t>(parsed->size);
                if (!NotifyAttributes(static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), -1,
                                      -1, -1, date, date))
                    return;
                if (!SetState(Connected)) return;
                FireDone(0, CComBSTR(u""));
                return;
            }
        } else {
            // SIZE and MDTM answers; the answer after a failed MLST is an MDTM one too.
            const std::optional<std::string_view> digits = FtpReplyValueDigits(reply);
            if (AttrStep == 0 && (AttrMask & 1)) {
                const std::optional<std::int64_t> size =
                    digits ? FtpReplySize(*digits) : std::nullopt;
                if (size)
                    AttrRecord.size = *size;
                else
                    ++AttrFailures;
                if (!(AttrMask & 8)) working = kUnixEpochDate;
            }
            if (AttrStep == 0 && AttrMask == 8) AttrStep = 1;
            if (AttrStep == 1) {
                const std::optional<SYSTEMTIME> time = digits ? FtpMdtmTime(*digits) : std::nullopt;
                const std::optional<DATE> date =
                    time ? FtpTimeToDate(*time, toLocal) : std::nullopt;
                if (date)
                    working = *date;
                else
                    ++AttrFailures;
            }
        }
    }

    ++AttrStep;
    ReplyBuffer.Clear();
    if (AttrStep == 1) {
        if (AttrFailures == 1 && (AttrMask == 8 || AttrMask == 1)) {
            if (!SetState(Connected)) return;
            FireDone(40550, ConnectionErrorText(40550));
            return;
        }
        if (AttrMask & 8) {
            std::u16string command(u"MDTM ");
            command.append(RemotePath.View());
            SendOperationCommand(CComBSTR(std::u16string_view(command)));
            return;
        }
        if (AttrFailures != 0) ++AttrFailures;
        AttrStep = 2;
    }
    if (AttrStep != 2) return;
    // Both answers failed, or the only attribute asked for could not be read from its answer.
    if (AttrFailures >= 2 || (AttrFailures == 1 && (AttrMask == 8 || AttrMask == 1))) {
        if (!SetState(Connected)) return;
        FireDone(40550, ConnectionErrorText(40550));
        return;
    }
    char ids[96];
    std::snprintf(ids, sizeof ids, "Uid %d\r\nGid %d\r\nPermissions %X\r\n", AttrRecord.uid,
                  AttrRecord.gid, static_cast<unsigned>(AttrRecord.permissions));
    AppendText(ListingBuffer,
               "Size " + std::to_string(AttrRecord.size) + "\r\n" + ids + DateLines(working));
    AttrDate = working;
    AttrSizeLow = static_cast<LONG>(static_cast<DWORD>(AttrRecord.size));
    const auto size = static_cast<std::uint64_t>(AttrRecord.size);
    if (!NotifyAttributes(static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), AttrRecord.uid,
                          AttrRecord.gid, AttrRecord.permissions, working, working))
        return;
    if (!SetState(Connected)) return;
    FireDone(0, CComBSTR(u""));
}
