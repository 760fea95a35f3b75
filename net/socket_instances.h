// How many socket objects are alive in the process. Kept apart from the socket class so that the
// TLS library switch can refuse while any socket holds objects of the bound library.
#pragma once

#include "platform/wintypes.h"

LONG LiveSocketCount();
// Called by every socket's constructor and destructor; returns the count after the change.
LONG AddLiveSocket();
LONG RemoveLiveSocket();
