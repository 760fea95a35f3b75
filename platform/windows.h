// The platform layer as one include, like <windows.h>.
#pragma once

#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/comruntime.h"
#include "platform/connpoint.h"
#include "platform/dispatch.h"
#include "platform/errorinfo.h"
#include "platform/guid.h"
#include "platform/kernel.h"
#include "platform/oleauto.h"
#include "platform/oledate.h"
#include "platform/registry.h"
#include "platform/safearray.h"
#include "platform/variant.h"
#include "platform/winerror.h"
#include "platform/wintypes.h"
