// CreateFileA on device paths and the requests every device handle answers.
#include "devices/BusClient.h"
#include "devices/DeviceObject.h"
#include "devices/HidDevice.h"
#include "kernel/FileSystem.h"
#include "win32/devices.h"

#include <cstring>

namespace qmplat {

// The fixed disk cannot leave, so it costs no exchange with the service. For other units an
// unreachable service keeps its own code, while every other failure, such as ERROR_FILE_NOT_FOUND,
// becomes ERROR_DEV_NOT_EXIST.
DWORD DeviceObject::checkPresent() const {
    if (isFixedDisk())
        return ERROR_SUCCESS;
    DWORD e = busUnitPresent(m_binding.plugId, m_binding.unit);
    return e == ERROR_SUCCESS ? e : e == ERROR_SERVICE_NOT_ACTIVE ? e : ERROR_DEV_NOT_EXIST;
}

HANDLE openDevicePath(const std::string& target, DWORD access, DWORD share, bool viaHelper, DWORD pid) {
    qmsim::DeviceBinding binding;
    DWORD e = openBusDevice(target, viaHelper, pid, &binding);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    // Cleared before the handle is inserted, so an error set during insertion would not be wiped.
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::make_shared<DeviceObject>(std::move(binding), access, share));
}

} // namespace qmplat

// Picks the opener by the form of the name: the device prefix first, then HID interface paths, and
// everything else as a file.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (std::strncmp(lpFileName, "\\\\.\\", 4) == 0) {
        // A device cannot be created or truncated, so only the dispositions that accept an
        // existing object pass.
        if (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != OPEN_ALWAYS) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        // Skips the four prefix characters: "\\.\E:" is bound as "E:".
        return qmplat::openDevicePath(lpFileName + 4, dwDesiredAccess, dwShareMode, false,
                                      GetCurrentProcessId());
    }
    if (qmplat::isHidInterfacePath(lpFileName)) {
        return qmplat::openHidPath(lpFileName, dwDesiredAccess, dwCreationDisposition);
    }
    return qmplat::openFilePath(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                dwFlagsAndAttributes);
}

// Tries the handle as a file first, then as a device. A file handle without write access is
// refused before any flush.
BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    if (auto file = qmplat::lookupFile(hFile)) {
        DWORD e = file->canWrite() ? file->flush() : ERROR_ACCESS_DENIED;
        if (e != ERROR_SUCCESS) {
            SetLastError(e);
            return FALSE;
        }
        return TRUE;
    }
    auto device = qmplat::lookupDevice(hFile);
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD e = device->checkPresent();
    // Only a removable unit has a volume to flush here; for other kinds being present is enough.
    if (e == ERROR_SUCCESS && device->binding().kind == qmsim::UnitKind::Removable)
        e = qmplat::flushVolume(*device); // a volume handle writes the volume's cached files back
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}
