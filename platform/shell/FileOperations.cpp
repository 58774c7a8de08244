// The shell's file operations: deleting files and folders by name or pattern, on C: and on the
// drives' volumes alike (through the file functions).
#include "kernel/FileSystem.h"
#include "win32.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The longest name list walked; a list without its closing zeros stops there.
constexpr size_t kMaxList = 64 * 1024;

std::vector<std::string> splitList(LPCSTR list, bool* complete) {
    std::vector<std::string> names;
    size_t at = 0;
    *complete = false;
    while (at < kMaxList) {
        size_t n = strnlen(list + at, kMaxList - at);
        if (at + n >= kMaxList)
            return names;
        if (n == 0) {
            *complete = true;
            return names;
        }
        names.emplace_back(list + at, n);
        at += n + 1;
    }
    return names;
}

DWORD removeTree(const std::string& path);

// Removes one file or folder; a read-only file is removed too, as the shell does.
DWORD removeOne(const std::string& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return removeTree(path);
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
        return GetLastError();
    return DeleteFileA(path.c_str()) ? DWORD(ERROR_SUCCESS) : GetLastError();
}

// Every entry of a folder, then the folder.
DWORD removeTree(const std::string& path) {
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &fd);
    std::vector<std::pair<std::string, DWORD>> entries;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (std::strcmp(fd.cFileName, ".") != 0 && std::strcmp(fd.cFileName, "..") != 0)
                entries.emplace_back(path + "\\" + fd.cFileName, fd.dwFileAttributes);
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_NO_MORE_FILES) {
        return GetLastError();
    }
    for (const auto& [entry, attributes] : entries)
        if (DWORD e = removeOne(entry, attributes))
            return e;
    return RemoveDirectoryA(path.c_str()) ? DWORD(ERROR_SUCCESS) : GetLastError();
}

// Deletes what one name of the list denotes: a file, a folder, or the matches of a pattern in
// its last component. ERROR_FILE_NOT_FOUND when it denotes nothing.
DWORD deleteName(std::string name) {
    size_t cut = qmplat::lastComponentStart(&name);
    std::string last = name.substr(cut);
    if (last.find_first_of("*?") == std::string::npos) {
        DWORD attributes = GetFileAttributesA(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return GetLastError();
        return removeOne(name, attributes);
    }
    std::string folder = name.substr(0, cut);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(name.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_NO_MORE_FILES ? DWORD(ERROR_FILE_NOT_FOUND) : e;
    }
    std::vector<std::pair<std::string, DWORD>> matches;
    do {
        if (std::strcmp(fd.cFileName, ".") != 0 && std::strcmp(fd.cFileName, "..") != 0)
            matches.emplace_back(folder + fd.cFileName, fd.dwFileAttributes);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    if (matches.empty())
        return ERROR_FILE_NOT_FOUND;
    for (const auto& [match, attributes] : matches)
        if (DWORD e = removeOne(match, attributes))
            return e;
    return ERROR_SUCCESS;
}

} // namespace

int WINAPI SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp) {
    if (!lpFileOp)
        return ERROR_INVALID_PARAMETER;
    lpFileOp->fAnyOperationsAborted = FALSE;
    if (lpFileOp->wFunc != FO_DELETE)
        return ERROR_NOT_SUPPORTED;
    if (!lpFileOp->pFrom)
        return ERROR_INVALID_PARAMETER;
    bool complete = false;
    std::vector<std::string> names = splitList(lpFileOp->pFrom, &complete);
    if (!complete || names.empty())
        return ERROR_INVALID_PARAMETER;
    // Every name is tried; the first failure is the answer.
    DWORD first = ERROR_SUCCESS;
    for (const auto& name : names) {
        DWORD e = deleteName(name);
        if (e != ERROR_SUCCESS && first == ERROR_SUCCESS)
            first = e;
    }
    return int(first);
}
