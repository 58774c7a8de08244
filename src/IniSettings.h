// The program's per-computer switches: decimal integers in section "Quillmark+" of the INI file
// beside the program copy on the computer.
#pragma once

#include "mfc/afx.h"

class CIniSettings {
public:
    // The first construction sets the process-wide path to ".\Quillmark+.ini" when it is
    // still empty.
    CIniSettings();
    virtual ~CIniSettings();

    // Replaces the path with the folder of `programPath` followed by "\Quillmark+.ini".
    static BOOL SetIniPath(LPCTSTR programPath);
    // The path in use (the default one when none was set yet).
    static CString GetIniPath();

    // The key's value as a base-10 integer (leading blanks and a sign allowed, stopping at the
    // first non-digit); 0 when the key is missing or holds no number.
    static int ReadInt(LPCTSTR key);
    // Writes the value formatted with "%ld"; the system's write result.
    static BOOL WriteInt(LPCTSTR key, LONG value);
};
