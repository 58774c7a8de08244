// One drive of the monitor instance: a copy of the toolkit's device handle and the few
// questions the monitor asks of it. Every operation catches what it may throw, writes the
// exception line and answers what it has so far (0, empty text, false).
#pragma once

#include "mfc/afxwin.h"

#include "ZYK.h"

class CZYKProxy {
public:
    CZYKProxy();
    // Detaches the handle; the toolkit's device object is not touched.
    virtual ~CZYKProxy();
    CZYKProxy(const CZYKProxy&) = delete;
    CZYKProxy& operator=(const CZYKProxy&) = delete;

    // Copies the handle (a null device leaves the proxy detached).
    void Attach(const zyk::CZYK* device);
    const zyk::CZYK& GetCZYK() const { return m_device; }

    // The letter of the first mount point that is a removable disk; 0 when none or on failure.
    char GetDriveLetter() const;
    // The serial text; empty (and an error line written) on failure.
    CString GetSerialNumber() const;
    // Whether the Privacy Zone is open; false when the drive cannot tell.
    bool IsLoggedIn() const;
    // Logs the Privacy Zone out. A forced logout switches without locking the volumes; a normal
    // one has the toolkit lock and dismount them first. True when the toolkit answers 0.
    bool Logout(bool force) const;

private:
    zyk::CZYK m_device;
};
