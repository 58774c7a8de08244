// The network library of the computer, loaded on first use: the domain (NT family) or
// workgroup (Windows 9x) the computer belongs to.
#pragma once

#include "mfc/afx.h"

class CNetShare {
public:
    // The process-wide object, created on first use (null when it cannot be created). The
    // library is released at process exit.
    static CNetShare* Instance();
    // Unloads the library and drops the object; the next Instance makes it again, reading the
    // system anew.
    static void ReleaseInstance();

    // The domain or workgroup name; empty when unknown.
    CString GetDomainName();

    BOOL IsNtPlatform() const { return m_ntPlatform; }

    ~CNetShare();
    CNetShare(const CNetShare&) = delete;
    CNetShare& operator=(const CNetShare&) = delete;

private:
    CNetShare();
    CString GetWorkgroup9x();

    static CNetShare* s_instance;
    BOOL m_ntPlatform;
    HMODULE m_library;
    FARPROC m_shareEnum;
    FARPROC m_getDcName;
    FARPROC m_bufferFree;
};
