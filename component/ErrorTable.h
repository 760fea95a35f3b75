// The one numbering of every failure the component reports, with its text.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct ErrorTextRow {
    LONG code;
    const char* text;
};

// Rows in their fixed order, ending with the row of code -1 (text null).
extern const ErrorTextRow ErrorTextTable[];

// The table's text for the code, or null when the table has no row for it.
const char* GetErrorText(LONG code);

// The text reported for a code: the table's; else the system's message text, cut at its first
// control character (so its line end goes); else the fixed fallback text. systemText is what
// the system gave for the code, null when it knows none.
std::string ComposeErrorText(LONG code, const char* systemText);

// The text when neither the table nor the system knows the code.
inline constexpr const char* kNoErrorText =
    "Your system did not provide string representation of the error.";

// The HRESULT of a component error code, as returned by a failing method.
constexpr HRESULT ErrorCodeHResult(LONG code) {
    return static_cast<HRESULT>(0x800A0000u | (static_cast<DWORD>(code) & 0xFFFFu));
}
