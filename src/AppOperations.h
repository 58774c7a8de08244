// The program file's operations: copying it to the computer (and back to a drive) unless the
// copy there is newer, and the process-wide path of the program copy on the computer.
#pragma once

#include "mfc/afx.h"

class CAppOperations {
public:
    enum { COPY_FAILED = -1, COPY_ALREADY_ON_HOST = 1, COPY_DONE = 2 };

    CAppOperations();
    virtual ~CAppOperations();

    // Copies the program at `programPath` to the AppData (else temporary) folder followed by
    // "\Quillmark+". 1: it already runs from there (the program path is `programPath`);
    // 2: copied (the program path is the copy's, the caller relaunches it); -1: failure.
    static int CopyToHost(LPCTSTR programPath);
    // Copies `source` into `targetFolder` unless the file there has a strictly greater product
    // version; true on success (also when the target is in use by another process).
    static BOOL CopyIfNewer(LPCTSTR source, LPCTSTR targetFolder);
    // CopyIfNewer of the program path into the root of the drive `driveLetter` ("X" or "X:").
    static BOOL CopyToDrive(LPCTSTR driveLetter);

    // The path of the program copy on the computer; empty before CopyToHost.
    static CString GetAppPath();
    // The part of the program path after its last backslash ("Quillmark+.exe").
    static CString GetAppFileName();
    // Sets the program path directly (start-up of the monitor instance, tests).
    static void SetAppPath(LPCTSTR path);
};
