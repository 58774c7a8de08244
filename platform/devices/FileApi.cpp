// The handle I/O functions on HID interface handles, and opening a HID interface path.
#include "devices/DeviceObject.h"
#include "devices/HidDevice.h"
#include "kernel/FileSystem.h"
#include "kernel/HandleTable.h"
#include "kernel/ThreadState.h"

#include "win32.h"

namespace qmplat {

// Routes handle I/O by the kind of object behind the handle. WriteFile and ReadFile look for a
// file object first, then a device, then a HID file, and the first lookup that succeeds does the
// transfer; ReadFileEx and CancelIo look for HID files alone. openHidPath makes HID handles: it
// tries the interfaces of this process before it asks the bus, and puts either result in the
// handle table. The objects report errors as DWORD codes, which become the last error here.
HANDLE openHidPath(LPCSTR path, DWORD access, DWORD disposition) {
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<HidFile> file;
    if (auto device = findHidInterface(path)) {
        // A known interface that is detached fails at once as not found; the bus is not tried for
        // it.
        if (!device->attached()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        file = std::make_shared<HidFile>(device, access);
        device->addFile(file);
    } else {
        // openBusHidFile replaces this default with its own reason when it fails.
        DWORD error = ERROR_FILE_NOT_FOUND;
        file = openBusHidFile(path, access, &error);
        if (!file) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    HANDLE h = insertHandle(file);
    SetLastError(ERROR_SUCCESS);
    return h;
}

} // namespace qmplat

namespace {

// Lets a caller set the last error and return FALSE in one statement.
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    // Zeroed before any lookup, so an early failure reports zero bytes and not whatever the caller
    // had in the variable.
    if (lpNumberOfBytesWritten) {
        *lpNumberOfBytesWritten = 0;
    }
    if (auto file = qmplat::lookupFile(hFile)) {
        return lpOverlapped ? fail(ERROR_NOT_SUPPORTED)
                            : qmplat::writeFileObject(*file, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
    }
    if (auto device = qmplat::lookupDevice(hFile)) {
        if (lpOverlapped)
            return fail(ERROR_NOT_SUPPORTED);
        DWORD done = 0;
        // volumeSectors serves both directions through one non-const buffer parameter, hence the
        // cast; the true flag selects writing.
        DWORD error = qmplat::volumeSectors(*device, hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite,
                                            true, &done);
        // Copied before the error is looked at, so the count that came with a failure still
        // reaches the caller.
        if (lpNumberOfBytesWritten)
            *lpNumberOfBytesWritten = done;
        return error == ERROR_SUCCESS ? TRUE : fail(error);
    }
    auto hid = qmplat::lookupHandleAs<qmplat::HidFile>(hFile);
    if (!hid) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // A HID write returns only an error code, with no count, so success is reported below as the
    // full requested length.
    DWORD error = hid->write(static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite);
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    if (lpNumberOfBytesWritten) {
        *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    }
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) {
        *lpNumberOfBytesRead = 0;
    }
    if (auto file = qmplat::lookupFile(hFile)) {
        return lpOverlapped ? fail(ERROR_NOT_SUPPORTED)
                            : qmplat::readFileObject(*file, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    }
    if (auto device = qmplat::lookupDevice(hFile)) {
        if (lpOverlapped)
            return fail(ERROR_NOT_SUPPORTED);
        DWORD done = 0;
        // The same call as in WriteFile, with false for reading.
        DWORD error = qmplat::volumeSectors(*device, hFile, lpBuffer, nNumberOfBytesToRead, false, &done);
        if (lpNumberOfBytesRead)
            *lpNumberOfBytesRead = done;
        return error == ERROR_SUCCESS ? TRUE : fail(error);
    }
    auto hid = qmplat::lookupHandleAs<qmplat::HidFile>(hFile);
    if (!hid) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (lpOverlapped) {
        return fail(ERROR_NOT_SUPPORTED); // overlapped HID reads go through ReadFileEx
    }
    // The count pointer is handed down, since a read can deliver a length that only the HID file
    // knows.
    DWORD error = hid->readBlocking(static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead, lpNumberOfBytesRead);
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

BOOL WINAPI ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPOVERLAPPED lpOverlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    auto hid = qmplat::lookupHandleAs<qmplat::HidFile>(hFile);
    if (!hid) {
        return fail(ERROR_INVALID_HANDLE);
    }
    DWORD error = hid->readEx(static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead, lpOverlapped, lpCompletionRoutine);
    if (error != ERROR_SUCCESS) {
        return fail(error);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    auto hid = qmplat::lookupHandleAs<qmplat::HidFile>(hFile);
    if (!hid) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // CancelIo covers only requests issued by the calling thread, so its id goes along.
    hid->cancel(qmplat::currentThreadId());
    return TRUE;
}
