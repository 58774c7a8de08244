// Small file operations: existence test, folder chains and shell deletes.
#pragma once

#include "mfc/afx.h"

class CFileOperations {
public:
    CFileOperations();
    virtual ~CFileOperations();

    // True when the path exists (existence only, no access check).
    static BOOL Exists(LPCTSTR path);
    // Creates the folder and every missing parent; true when the folder exists afterwards.
    static BOOL CreateDirectoryChain(LPCTSTR folder);
    // One shell delete of `path` with the operation flags `flags` (FOF_...), no owner window;
    // true when the operation answered 0 and nothing was aborted.
    static BOOL Delete(LPCTSTR path, WORD flags);
};
