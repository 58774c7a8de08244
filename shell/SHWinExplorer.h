// Frees a drive from the Explorer windows that show it: the first is moved to the drives
// folder, the others are closed.
#pragma once

#include "win32.h"

class CSHWinExplorer {
public:
    explicit CSHWinExplorer(char driveLetter) : m_driveLetter(driveLetter) {}
    virtual ~CSHWinExplorer() = default;

    // Looks through the shell's windows for locations holding "X:/"; waits one second when one
    // did. Failures are written to the debugger output; the answer is always true. COM must be
    // initialised on the calling thread.
    bool ReleaseDrive();

private:
    char m_driveLetter;
};
