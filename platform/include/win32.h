// Umbrella header of the platform layer: the Win32-shaped subset the program calls.
// The toolkit and the application include this header and the standard library only.
#pragma once

#include "win32/types.h"
#include "win32/kernel.h"
#include "win32/registry.h"
#include "win32/messages.h"
#include "win32/wincrypt.h"
#include "win32/devices.h"
#include "win32/nls.h"
#include "win32/ole.h"
#include "win32/mci.h"
#include "win32/fileio.h"
#include "win32/hid.h"
#include "win32/devioctl.h"
#include "win32/ntddscsi.h"
#include "win32/w98stor.h"
#include "win32/wnaspi32.h"
#include "win32/winver.h"
#include "win32/modules.h"
#include "win32/user.h"
#include "win32/console.h"
#include "win32/files.h"
