// The names in a drive letter's root folder as the machine's file system lists them.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace zyktest {

// Every name FindFirstFileA/FindNextFileA give for "L:\*" (with "." and ".." where listed);
// empty when the folder cannot be listed.
inline std::vector<std::string> listRoot(char letter) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    std::string pattern = std::string(1, letter) + ":\\*";
    HANDLE find = FindFirstFileA(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

} // namespace zyktest
