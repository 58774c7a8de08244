// Reads the version resource of a program file.
#pragma once

#include "win32.h"

#include <string>

namespace zyk {

class CFileVersionInfo {
public:
    enum { TEXT_SIZE = 256 };

    struct Record {
        WORD fileVersion[4];    // major, minor, build, revision
        WORD productVersion[4];
        char productVersionText[TEXT_SIZE];
        char fileVersionText[TEXT_SIZE];
        char companyName[TEXT_SIZE];
        char originalFilename[TEXT_SIZE];
        char productName[TEXT_SIZE];
    };

    // Fills the record from the file's version resource (texts of US English, Unicode,
    // cut to 255 characters, empty when missing). False when the file or its resource
    // cannot be read.
    static bool readVersion(const char* path, Record& record);
    // "major.minor.build.revision" of the product version, empty when unreadable.
    static std::string productVersionText(const char* path);
    static std::string productName(const char* path);
    // The product version as its two 32-bit words; false when unreadable.
    static bool productVersion(const char* path, DWORD& mostSignificant, DWORD& leastSignificant);
    // True when both files carry the same product name and the first's "FileVersion" text
    // is a lower version than the second's.
    static bool isOlderThan(const char* path, const char* otherPath);
};

} // namespace zyk
