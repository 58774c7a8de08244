// An opened device of a drive: the HANDLE every command of an operation goes through.
// Operations open it, run their commands and close it again.
#pragma once

#include "win32.h"

namespace zyk {

class CDeviceParams;

class CDeviceHandle {
public:
    CDeviceHandle(CDeviceParams* params, bool closeOnDestroy, DWORD desiredAccess, DWORD shareMode)
        : m_pParams(params), m_hHandle(INVALID_HANDLE_VALUE), m_dwDesiredAccess(desiredAccess),
          m_dwShareMode(shareMode), m_bCloseOnDestroy(closeOnDestroy), m_nOpenedMode(0) {}
    ~CDeviceHandle() {
        if (m_bCloseOnDestroy)
            close();
    }
    CDeviceHandle(const CDeviceHandle&) = delete;
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;

    void close() {
        if (isOpen())
            CloseHandle(m_hHandle);
        m_hHandle = INVALID_HANDLE_VALUE;
    }
    bool isOpen() const { return m_hHandle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_hHandle; }
    CDeviceParams* params() const { return m_pParams; }
    int openedMode() const { return m_nOpenedMode; }

private:
    CDeviceParams* m_pParams;
    HANDLE m_hHandle;
    DWORD m_dwDesiredAccess;
    DWORD m_dwShareMode;
    bool m_bCloseOnDestroy;
    int m_nOpenedMode;
};

} // namespace zyk
