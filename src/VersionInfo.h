// The version resource of a program file: its fixed versions and five strings of the block
// 040904b0 (English, Unicode code page).
#pragma once

#include "mfc/afx.h"

struct FileVersionRecord {
    // Most significant word first.
    WORD fileVersion[4] = {0, 0, 0, 0};
    WORD productVersion[4] = {0, 0, 0, 0};
    // At most 255 characters each; empty when the file has no such string.
    CString fileVersionText;
    CString productVersionText;
    CString companyName;
    CString originalFilename;
    CString productName;
};

class CVersionInfo {
public:
    CVersionInfo();
    virtual ~CVersionInfo();

    // Fills `record` from the file's version information; false when the file is missing or
    // has no readable version resource (the record is then left as a new one).
    static BOOL ReadRecord(LPCTSTR path, FileVersionRecord& record);
    // The product version as two 32-bit values (first word in the high half of `high`, third
    // word in the high half of `low`); false when the information cannot be read.
    static BOOL GetVersion(LPCTSTR path, DWORD& high, DWORD& low);
    // The product version as "%d.%d.%d.%d", empty when the information cannot be read.
    static CString GetFileVersionString(LPCTSTR path);
};
