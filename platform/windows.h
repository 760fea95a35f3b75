// The platform layer as one include, like <windows.h>.
#pragma once

#include "platform/wintypes.h"
#include "platform/winuser.h"
