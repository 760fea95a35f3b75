// Setting the thread's COM error information for a failing call.
#pragma once

#include <string_view>

#include "platform/errorinfo.h"

// Sets the error object (description: text; source; GUID: guid; no help file, help context 0)
// and returns 0x800A0000 | code. When no error object can be made the result is the same,
// only without the description.
HRESULT ReportComError(REFGUID guid, const OLECHAR* source, LONG code, std::u16string_view text);

// The error texts are plain ASCII or Windows-1252; widened byte by byte.
std::u16string WidenErrorText(std::string_view text);
