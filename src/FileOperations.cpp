/*
 * Tests, creates and deletes paths through the C runtime and the shell. The functions keep no
 * state, and each answers FALSE for a null or empty path before it reaches the disk. Folder
 * creation builds on the existence test and calls itself for a missing parent.
 */
#include "FileOperations.h"

#include <cstring>
#include <vector>

CFileOperations::CFileOperations() = default;

CFileOperations::~CFileOperations() = default;

BOOL CFileOperations::Exists(LPCTSTR path)
{
    if (!path || !*path)
        return FALSE;
    return _access(path, 0) == 0;
}

BOOL CFileOperations::CreateDirectoryChain(LPCTSTR folder)
{
    if (!folder || !*folder)
        return FALSE;
    if (Exists(folder))
        return TRUE;
    CString path = folder;
    // With only the root present, "C:\a\b" recurses on "C:\a", whose parent "C:" exists; "a" is
    // made first and "b" on the way back.
    int slash = path.ReverseFind('\\');
    if (slash <= 0)
        return CreateDirectoryA(path, nullptr);
    CString parent = path.Left(slash);
    // A root such as "C:" exists or not by itself; it is never created.
    if (Exists(parent) || Exists(parent + "\\"))
        return CreateDirectoryA(path, nullptr);
    if (parent.GetLength() <= 2 && parent.Find(':') >= 0)
        return FALSE;
    if (!CreateDirectoryChain(parent))
        return FALSE;
    return CreateDirectoryA(path, nullptr);
}

BOOL CFileOperations::Delete(LPCTSTR path, WORD flags)
{
    if (!path || !*path)
        return FALSE;
    // A list of one name ended by a second zero.
    size_t length = std::strlen(path);
    std::vector<char> names(length + 2, '\0');
    std::memcpy(names.data(), path, length);

    SHFILEOPSTRUCTA operation;
    std::memset(&operation, 0, sizeof operation);
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = names.data();
    operation.pTo = nullptr;
    operation.fFlags = flags;
    int result = SHFileOperationA(&operation);
    // The shell can answer 0 although part of the work was cancelled, so the abort flag counts
    // too.
    return result == 0 && !operation.fAnyOperationsAborted;
}
