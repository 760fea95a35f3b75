// The platform layer as one include, like <windows.h>.
#pragma once

#include "platform/winsock.h"
#include "platform/wintypes.h"
#include "platform/winuser.h"
