// The public device handle: a value holding one pointer to the toolkit's object of a drive.
// The device registry owns that object and keeps it (pooled while the drive is away) until the
// toolkit stops, so a handle stays valid that long. Every operation forwards to the object; a
// detached handle answers 300, or false for the two operations returning a bool.
#pragma once

#include "StatusCallback.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CZYKImpl;

class CZYK {
public:
    CZYK() : m_pImpl(nullptr) {}
    CZYK(const CZYK& other) = default;
    CZYK& operator=(const CZYK& other) = default;
    ~CZYK() = default;

    CZYKImpl* attach(CZYKImpl* impl) {
        m_pImpl = impl;
        return impl;
    }
    void detach() { m_pImpl = nullptr; }
    CZYKImpl* impl() const { return m_pImpl; }

    bool operator==(const CZYK& other) const { return m_pImpl == other.m_pImpl; }
    bool operator!=(const CZYK& other) const { return !(*this == other); }

    // 0 usable, 300 not connected (also when detached), 301 not ready.
    ZYKStatus getStatus() const;
    ZYKStatus getDeviceSize(uint64_t& bytes) const;
    // Needs 17 bytes.
    ZYKStatus getSerialNumber(char* buffer, unsigned int& length) const;
    ZYKStatus getFirmwareVersion(char* buffer, unsigned int& length) const;
    // Consecutive "X:\" entries and a final zero.
    ZYKStatus getMountPoints(char* buffer, unsigned int& length) const;
    ZYKStatus getVolumeState(int& flags) const;
    ZYKStatus getProductName(char* buffer, unsigned int& length) const;
    ZYKStatus getVendorName(char* buffer, unsigned int& length) const;
    ZYKStatus getKind(int& kind) const;
    ZYKStatus getWriteProtection(bool& enabled) const;
    // Without init flag 0x400 the work runs on this thread without callback. With it, the
    // operation runs asynchronously and this thread waits in a message loop for its report,
    // but only when the operation handed the report on; a refusal returns at once.
    ZYKStatus configureWriteProtection(bool enable, bool lock) const;
    // The callback is called later from another thread, unless the result is a refusal that
    // reports nothing; `handedOn` (when given) tells which.
    ZYKStatus configureWriteProtectionAsync(bool enable, CStatusCallback* callback, bool lock,
                                            bool* handedOn = nullptr) const;
    ZYKStatus eject(bool& ejected) const;
    bool reconnect(bool sync, bool commandFlag, CStatusCallback* callback) const;
    bool pulse() const;

private:
    CZYKImpl* m_pImpl;
};

} // namespace zyk
