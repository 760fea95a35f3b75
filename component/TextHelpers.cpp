/*
 * Rewrites path separators, reads reply codes, splits fields and formats IPv6 addresses, working
 * on the caller's memory without allocating. The separator functions all go through the two
 * ReplaceAll overloads, one ending at the NUL and one at the BSTR's length. FormatIPv6 first
 * converts its groups to host order, then finds the zero run to shorten, then writes the text.
 */
#include "component/TextHelpers.h"

#include <cstdio>

namespace {

void ReplaceAll(char* text, char from, char to) {
    if (!text) return;
    for (; *text; ++text)
        if (*text == from) *text = to;
}

void ReplaceAll(BSTR text, OLECHAR from, OLECHAR to) {
    const UINT n = SysStringLen(text);  // a BSTR may hold NULs: its length counts
    for (UINT i = 0; i < n; ++i)
        if (text[i] == from) text[i] = to;
}

// Reading the bytes in memory order gives the same result on any processor: bytes 20 01 become
// 0x2001.
WORD FromNetworkOrder(WORD v) {
    const auto* b = reinterpret_cast<const BYTE*>(&v);
    return static_cast<WORD>((b[0] << 8) | b[1]);
}

}  // namespace

void ToBackslashes(char* text) {
    ReplaceAll(text, '/', kLocalSeparator);
}

void SlashesToBackslashes(BSTR text) {
    ReplaceAll(text, u'/', static_cast<OLECHAR>(kLocalSeparator));
}

void BstrToSlashes(BSTR text) {
    ReplaceAll(text, u'\\', u'/');
}

void ToSlashes(char* text) {
    ReplaceAll(text, '\\', '/');
}

int ParseReplyCode(const char* text) {
    if (!text) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;  // also stops at the NUL
        code = code * 10 + (text[i] - '0');
    }
    return code;
}

int SplitAtChar(char delimiter, char* text, int* offsets, int maxCount) {
    if (!text || maxCount <= 0) return 0;
    int count = 0;
    offsets[count++] = 0;
    // With maxCount 2, "a;b;c" split at ';' gives offsets 0 and 2, and the second field stays
    // "b;c".
    for (int i = 0; text[i] && count < maxCount; ++i) {
        if (text[i] == delimiter) {
            text[i] = '\0';
            offsets[count++] = i + 1;
        }
    }
    return count;
}

void FormatIPv6(const WORD groups[8], char* out) {
    WORD g[8];
    for (int i = 0; i < 8; ++i) g[i] = FromNetworkOrder(groups[i]);
    // The longest run of two or more zero groups, the first of equal ones.
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        // The strict comparison keeps the first of two equally long runs.
        if (j - i > bestLen && j - i >= 2) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    char* p = out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            *p++ = ':';
            *p++ = ':';
            // The loop's own ++i adds the last step past the run.
            i += bestLen - 1;
            continue;
        }
        // The group after the run takes no colon, as "::" already ends in one: 2001:db8::1.
        if (i > 0 && !(bestStart >= 0 && i == bestStart + bestLen)) *p++ = ':';
        p += std::snprintf(p, 5, "%x", g[i]);
    }
    *p = '\0';
}
