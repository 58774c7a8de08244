/*
 * Static wrappers that reduce shell calls to a bool or a pointer, so callers handle neither
 * HINSTANCE codes nor HRESULTs.
 */
#include "SHShellUtils.h"

#include <string>

bool CSHShellUtils::ShellOpen(LPCSTR filePath, LPCSTR parameters) {
    std::string file = filePath ? filePath : "";
    size_t slash = file.rfind('\\');
    // For C:\a\b.txt the last backslash is at index 4, so the folder is C:\a.
    std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash);
    HINSTANCE result =
        ShellExecuteA(nullptr, "open", file.c_str(), parameters, folder.c_str(), SW_SHOWDEFAULT);
    return reinterpret_cast<UINT_PTR>(result) > 32;
}

LPITEMIDLIST CSHShellUtils::GetSpecialFolderIDList(int folderId) {
    if (folderId != CSIDL_DRIVES)
        return nullptr;
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &list)))
        return nullptr;
    return list;
}
