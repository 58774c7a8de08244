/*
 * Loads a file's version resource and copies its numbers and texts into a plain record.
 * readVersion does all the reading, and the other public functions call it anew for each path and
 * pick or compare fields of the result. The version numbers come from the fixed block of the
 * resource, while isOlderThan compares the "FileVersion" texts.
 */
#include "FileVersionInfo.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace zyk {

namespace {

// Stops at a zero, at the given length or at 255 characters, whichever comes first, and then
// terminates the copy. A null text gives an empty one.
void copyText(char* out, const char* text, UINT length) {
    size_t n = text ? strnlen(text, length) : 0;
    n = n < CFileVersionInfo::TEXT_SIZE - 1 ? n : CFileVersionInfo::TEXT_SIZE - 1;
    std::memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

void queryText(const BYTE* block, const char* name, char* out) {
    char key[64];
    // The two numbers are written as four hexadecimal digits each, 1033 as 0409 and 1200 as 04b0,
    // so a key reads "\StringFileInfo\040904b0\ProductName".
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", 1033, 1200, name);
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block, key, &value, &length) && value) {
        copyText(out, static_cast<const char*>(value), length);
    } else {
        out[0] = '\0';
    }
}

// Reads "a.b.c.d" into four numbers (missing fields are 0).
void readQuad(const char* text, int v[4]) {
    // Zeroed first because sscanf leaves fields it does not reach untouched: "2.5" gives 2, 5, 0,
    // 0.
    v[0] = v[1] = v[2] = v[3] = 0;
    std::sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
}

} // namespace

bool CFileVersionInfo::readVersion(const char* path, Record& record) {
    // Cleared before the first check, so a false result leaves zero numbers and empty texts.
    std::memset(&record, 0, sizeof record);
    if (!path) {
        return false;
    }
    // Blanks around the path are not part of it.
    const char* begin = path;
    while (*begin == ' ') {
        ++begin;
    }
    size_t length = std::strlen(begin);
    while (length > 0 && begin[length - 1] == ' ') {
        --length;
    }
    char name[256];
    // The trimmed path must leave room for its terminator, so at most 255 characters are accepted.
    if (length >= sizeof name) {
        return false;
    }
    std::memcpy(name, begin, length);
    name[length] = '\0';

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(name, &handle);
    if (size == 0) {
        return false;
    }
    // VerQueryValueA hands out pointers into this block, so it must live until the last text is
    // copied.
    std::unique_ptr<BYTE[]> block(new BYTE[size]);
    if (!GetFileVersionInfoA(name, handle, size, block.get())) {
        return false;
    }
    LPVOID fixedPointer = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueA(block.get(), "\\", &fixedPointer, &fixedLength) || !fixedPointer ||
        fixedLength < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, fixedPointer, sizeof fixed);
    // Each 32-bit word packs two fields, the higher-ranking one on top: 0x00020005 gives 2 and 5.
    record.fileVersion[0] = HIWORD(fixed.dwFileVersionMS);
    record.fileVersion[1] = LOWORD(fixed.dwFileVersionMS);
    record.fileVersion[2] = HIWORD(fixed.dwFileVersionLS);
    record.fileVersion[3] = LOWORD(fixed.dwFileVersionLS);
    record.productVersion[0] = HIWORD(fixed.dwProductVersionMS);
    record.productVersion[1] = LOWORD(fixed.dwProductVersionMS);
    record.productVersion[2] = HIWORD(fixed.dwProductVersionLS);
    record.productVersion[3] = LOWORD(fixed.dwProductVersionLS);
    queryText(block.get(), "ProductVersion", record.productVersionText);
    queryText(block.get(), "FileVersion", record.fileVersionText);
    queryText(block.get(), "CompanyName", record.companyName);
    queryText(block.get(), "OriginalFilename", record.originalFilename);
    queryText(block.get(), "ProductName", record.productName);
    return true;
}

std::string CFileVersionInfo::productVersionText(const char* path) {
    Record r;
    if (!readVersion(path, r)) {
        return std::string();
    }
    // Four fields of at most 65535 and three dots take 23 characters, so the text always fits.
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", r.productVersion[0], r.productVersion[1], r.productVersion[2],
                  r.productVersion[3]);
    return text;
}

std::string CFileVersionInfo::productName(const char* path) {
    Record r;
    return readVersion(path, r) ? std::string(r.productName) : std::string();
}

bool CFileVersionInfo::productVersion(const char* path, DWORD& mostSignificant, DWORD& leastSignificant) {
    Record r;
    // On failure neither output is written.
    if (!readVersion(path, r)) {
        return false;
    }
    mostSignificant = DWORD(r.productVersion[0]) << 16 | r.productVersion[1];
    leastSignificant = DWORD(r.productVersion[2]) << 16 | r.productVersion[3];
    return true;
}

bool CFileVersionInfo::isOlderThan(const char* path, const char* otherPath) {
    Record a, b;
    // Files of different products are not ranked, so false does not mean that the first file is as
    // new as the second.
    if (!readVersion(path, a) || !readVersion(otherPath, b) || std::strcmp(a.productName, b.productName) != 0) {
        return false;
    }
    int va[4], vb[4];
    readQuad(a.fileVersionText, va);
    readQuad(b.fileVersionText, vb);
    for (int i = 0; i < 4; ++i) {
        // The first differing field decides, as a number: 1.9 is older than 1.10 because 9 is less
        // than 10. Equal versions fall through to false.
        if (va[i] != vb[i]) {
            return va[i] < vb[i];
        }
    }
    return false;
}

} // namespace zyk
