// A handle on one device path of a descriptor: opened around each operation and closed again.
// On the NT family and Windows 98 an ordinary handle from CreateFileA (or, without the right
// to open the device, from the privileged device-access helper); on Windows Me a packed SCSI
// address (target in bits 8..15, host adapter in bits 0..7) that requests go through ASPI with.
// A handle belongs to one thread at a time.
#pragma once

#include "win32.h"

namespace zyk {

class CDeviceParams;

class CDeviceHandle {
public:
    CDeviceHandle(CDeviceParams* params, bool closeOnDestroy, DWORD desiredAccess, DWORD shareMode);
    // A copy never closes the handle it shares: it closes on destroy only when the source was
    // closed when copied.
    CDeviceHandle(const CDeviceHandle& other);
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;
    ~CDeviceHandle();

    // Opens the descriptor's path of (mode, index) unless open already; answers the handle
    // (INVALID_HANDLE_VALUE when it stays closed).
    HANDLE open(int mode, int index);
    void close();
    bool isOpen() const { return m_hHandle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_hHandle; }
    CDeviceParams* params() const { return m_pParams; }
    int openedMode() const { return m_nOpenedMode; }
    DWORD desiredAccess() const { return m_dwDesiredAccess; }
    DWORD shareMode() const { return m_dwShareMode; }

    // A new handle on the same descriptor (owned by the caller), opened with mode 0 and
    // index -1 when this one is open.
    CDeviceHandle* clone() const;

    // The helper's handle for `path` in this process, or INVALID_HANDLE_VALUE.
    static HANDLE openWithAccessBroker(const char* path);
    // CoInitialize once per thread: 0 when this thread was initialised here before, else
    // CoInitialize's result (the thread is remembered when that was S_OK).
    static HRESULT ComInitForThread();

    // Opens the door of the CD drive at `mountPoint` (a drive root); false when the device
    // cannot be opened or the door command fails.
    static bool openCDDoor(const char* mountPoint);
    // "REMOVABLE", "CDROM" or "UNKNOWN" by the root's Windows drive type.
    static const char* driveTypeText(const char* rootPath);
    static const char* driveTypeTextOfLetter(int driveNumber);

private:
    // The packed SCSI address of a Windows Me path of six decimal digits ("TTTAAA"); false
    // for any other text.
    static bool packedAddress(const char* path, HANDLE* handle);

    CDeviceParams* m_pParams;
    HANDLE m_hHandle;
    DWORD m_dwDesiredAccess;
    DWORD m_dwShareMode;
    bool m_bCloseOnDestroy;
    int m_nOpenedMode;
};

} // namespace zyk
