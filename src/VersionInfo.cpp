/*
 * Reads the version resource of a program file through the Windows version functions and hands it
 * out as a record, as two packed values or as dotted text. ReadRecord does the work: it loads the
 * whole resource into one buffer, splits the fixed numbers into words and lets readText copy the
 * strings. GetVersion and GetFileVersionString build on it, use only the product version and turn
 * exceptions into a plain failure, whereas ReadRecord lets them through.
 */
#include "VersionInfo.h"

#include "AppLog.h"
#include "FileOperations.h"

#include <cstring>
#include <vector>

namespace {

// The string block read: English (1033) with the Unicode code page (1200).
const WORD kLanguage = 1033;
const WORD kCodePage = 1200;

// Leaves `field` as it was when the string is missing, so it must come in empty. `value` points
// into `block`, which is why the text is copied out.
void readText(const std::vector<BYTE>& block, LPCSTR name, CString& field)
{
    CString query;
    // 1033 is 0x0409 and 1200 is 0x04b0, so "FileVersion" is looked up as
    // \StringFileInfo\040904b0\FileVersion.
    query.Format("\\StringFileInfo\\%04x%04x\\%s", kLanguage, kCodePage, name);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), query, &value, &length) || !value || length == 0)
        return;
    const char* text = static_cast<const char*>(value);
    // The answered length counts the terminator; never read past it or past 255 characters.
    size_t n = 0;
    while (n < length && n < 255 && text[n] != '\0')
        ++n;
    field = CString(text, int(n));
}

} // namespace

CVersionInfo::CVersionInfo() = default;

CVersionInfo::~CVersionInfo() = default;

BOOL CVersionInfo::ReadRecord(LPCTSTR path, FileVersionRecord& record)
{
    record = FileVersionRecord();
    if (!path)
        return FALSE;
    // An empty path skips this test and goes on to the version functions.
    if (*path && !CFileOperations::Exists(path))
        return FALSE;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return FALSE;
    std::vector<BYTE> block(size, 0);
    if (!GetFileVersionInfoA(path, handle, size, block.data()))
        return FALSE;
    LPVOID fixedPointer = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueA(block.data(), "\\", &fixedPointer, &fixedLength) || !fixedPointer ||
        fixedLength < sizeof(VS_FIXEDFILEINFO))
        return FALSE;
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, fixedPointer, sizeof fixed);
    // Each 32-bit value holds two words: 0x00050002 and 0x0001000A give 5, 2, 1, 10.
    record.fileVersion[0] = WORD(fixed.dwFileVersionMS >> 16);
    record.fileVersion[1] = WORD(fixed.dwFileVersionMS & 0xFFFF);
    record.fileVersion[2] = WORD(fixed.dwFileVersionLS >> 16);
    record.fileVersion[3] = WORD(fixed.dwFileVersionLS & 0xFFFF);
    record.productVersion[0] = WORD(fixed.dwProductVersionMS >> 16);
    record.productVersion[1] = WORD(fixed.dwProductVersionMS & 0xFFFF);
    record.productVersion[2] = WORD(fixed.dwProductVersionLS >> 16);
    record.productVersion[3] = WORD(fixed.dwProductVersionLS & 0xFFFF);

    readText(block, "FileVersion", record.fileVersionText);
    readText(block, "ProductVersion", record.productVersionText);
    readText(block, "CompanyName", record.companyName);
    readText(block, "OriginalFilename", record.originalFilename);
    readText(block, "ProductName", record.productName);
    return TRUE;
}

BOOL CVersionInfo::GetVersion(LPCTSTR path, DWORD& high, DWORD& low)
{
    try {
        FileVersionRecord record;
        if (!ReadRecord(path, record))
            return FALSE;
        high = (DWORD(record.productVersion[0]) << 16) | record.productVersion[1];
        low = (DWORD(record.productVersion[2]) << 16) | record.productVersion[3];
        return TRUE;
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    } catch (...) {
        return FALSE;
    }
}

CString CVersionInfo::GetFileVersionString(LPCTSTR path)
{
    CString text;
    try {
        FileVersionRecord record;
        if (ReadRecord(path, record))
            text.Format("%d.%d.%d.%d", record.productVersion[0], record.productVersion[1],
                        record.productVersion[2], record.productVersion[3]);
    } catch (CException* e) {
        e->Delete();
        APP_LOG_EXCEPTION("CException");
    } catch (...) {
        APP_LOG_EXCEPTION("Exception ...");
    }
    return text;
}
