// The text the Connected and Done events carry for an error code of a connection.
#pragma once

#include "component/ErrorInfo.h"
#include "component/ErrorTable.h"
#include "platform/windows.h"

inline CComBSTR ConnectionErrorText(LONG code) {
    return CComBSTR(WidenErrorText(ComposeErrorText(code, nullptr)));
}
