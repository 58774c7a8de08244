// The monitor instance's run, called by the program's start-up for the command line
// "monitor SERIAL PATH" (COM is initialised by then).
#pragma once

#include "win32.h"

// Installs the monitor's component factory, starts the toolkit, waits for the drive `serial`
// and watches it until the loop ends, then stops the toolkit. `hostPath` is the program copy
// on the computer that is opened again to start the user interface. Answers 0. The WM_QUIT
// that ended the loop stays posted.
int ZykLogMonRun(LPCSTR serial, LPCSTR hostPath);
