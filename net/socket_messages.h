// The window messages and timer ids of the sockets' hidden windows.
#pragma once

#include "platform/winuser.h"

constexpr UINT WM_SOCKET_NOTIFY = WM_USER + 1;    // lParam: event code, error in the high word
constexpr UINT WM_SOCKET_REPLAY = WM_USER + 2;    // replay the held-back notifications
constexpr UINT WM_SOCKET_RESOLVED = WM_USER + 4;  // lParam: IPv4 address or 0xFFFFFFFF

constexpr UINT_PTR TIMER_SECOND = 1;
constexpr UINT_PTR TIMER_THROTTLE = 99;
// A TLS socket's held end of sending: the peer has not answered close_notify in time.
constexpr UINT_PTR TIMER_HELD_END = 98;
