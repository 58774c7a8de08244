#include "DriveInfo.h"

CDriveInfo::CDriveInfo(TCHAR letter)
{
    m_rootPath = CString(letter) + ":\\";
}

CDriveInfo::~CDriveInfo() = default;

UINT CDriveInfo::GetDriveType() const
{
    return ::GetDriveTypeA(m_rootPath);
}

CString CDriveInfo::GetVolumeSerial() const
{
    char volumeName[128] = {0};
    char fileSystem[128] = {0};
    DWORD serial = 0;
    DWORD maxComponent = 0;
    DWORD flags = 0;
    CString text;
    if (!GetVolumeInformationA(m_rootPath, volumeName, sizeof volumeName, &serial, &maxComponent,
                               &flags, fileSystem, sizeof fileSystem))
        return text;
    // "%ul" is "%u" followed by a letter l: the stored identity keeps that form.
    text.Format("%ul", unsigned(serial));
    return text;
}
