// The four entry points an in-process COM server exports, and nothing else.
#pragma once

#include "platform/windows.h"

#define ZEV_EXPORT extern "C" __attribute__((visibility("default")))

ZEV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
ZEV_EXPORT HRESULT DllCanUnloadNow();
ZEV_EXPORT HRESULT DllRegisterServer();
ZEV_EXPORT HRESULT DllUnregisterServer();
