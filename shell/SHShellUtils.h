// Shell helpers: opening a file through the shell, and a special folder's item-ID list.
#pragma once

#include "win32.h"

class CSHShellUtils {
public:
    virtual ~CSHShellUtils() = default;

    // Opens the file with the verb "open" and the parameters, its working folder the path up
    // to its last backslash (empty when it has none), SW_SHOWDEFAULT; true when the shell
    // answers above 32.
    static bool ShellOpen(LPCSTR filePath, LPCSTR parameters);
    // The drives folder's item-ID list (CSIDL_DRIVES); null for any other id or when the shell
    // fails. The caller owns the list (free it with the shell's allocator).
    static LPITEMIDLIST GetSpecialFolderIDList(int folderId);
};
