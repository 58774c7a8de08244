// The trust file of one drive on this computer: the 64 token bytes the drive issued, kept in
// "<AppData or temporary folder>\<application name>\<serial>.trd".
#pragma once

#include "mfc/afx.h"

class CTrustToken {
public:
    enum { TOKEN_LENGTH = 64 };

    CTrustToken();
    virtual ~CTrustToken();

    // Keeps the drive's serial. A serial that could change the file's path (empty, a path
    // separator, a drive colon, "..", a wildcard or another character not allowed in file
    // names) is refused:
    // logged, the serial is cleared and the answer is false.
    BOOL SetSerialNumber(LPCTSTR serial);
    const CString& GetSerialNumber() const { return m_serial; }

    // The AppData-or-temporary folder + "\" + the application name.
    CString GetTrustFileDirectory() const;
    // serial + ".trd"; empty without a serial.
    CString GetTrustFileName() const;
    // Folder + "\" + file name; empty without a serial.
    CString GetTrustFilePath() const;

    BOOL Exists() const;
    // Writes the 64 bytes of `token` (the file is made anew); true when 64 bytes were written.
    BOOL Write(const BYTE* token);
    // Reads up to 64 bytes into `buffer` (at least 64 bytes); true when the read succeeded.
    BOOL Read(BYTE* buffer);
    // Deletes the file with the shell (silent, no confirmation, no error dialog).
    BOOL Delete();

    // Whether a serial may name a trust file.
    static BOOL IsSafeSerial(LPCTSTR serial);
    // The program file's base name without extension ("Quillmark+").
    static CString GetApplicationName();

private:
    CString m_serial;
};
