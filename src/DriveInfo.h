// The kind of a drive letter and the serial number of its volume.
#pragma once

#include "mfc/afx.h"

class CDriveInfo {
public:
    // The object for the root path "X:\".
    explicit CDriveInfo(TCHAR letter);
    virtual ~CDriveInfo();

    // The system's drive type of the root path (DRIVE_REMOVABLE = 2, ...).
    UINT GetDriveType() const;
    // The volume serial number as unsigned decimal followed by the letter l ("4660l"); empty
    // when the volume information cannot be read.
    CString GetVolumeSerial() const;

    const CString& GetRootPath() const { return m_rootPath; }

private:
    CString m_rootPath;
};
