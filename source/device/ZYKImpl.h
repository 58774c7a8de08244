// The toolkit's object for one drive of the family: its descriptor, its feature objects by
// name and a ready event, and the device-level operations behind the public handle CZYK.
// The device registry creates, updates, pools and deletes it.
//
// Threads: the poll thread updates and pools the object while application threads call its
// operations. One lock per object guards the descriptor, the status and the feature map; it
// is the innermost lock: no other toolkit lock is taken and nothing is called out while it is
// held (the one system call under it opens the handle a reconnection keeps).
// Operations open their device handle on a copy of the descriptor taken under the lock, so
// the path lookups that fill the copy's slots never write the shared object.
#pragma once

#include "DeviceParams.h"
#include "StatusCallback.h"
#include "Version.h"
#include "WinEvent.h"
#include "ZYKAPIMap.h"
#include "ZYKStatus.h"

#include "win32.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zyk {

class CDeviceHandle;
class CZYKAPIBase;

class CZYKImpl : public CDeviceParams {
public:
    // Hands a reconnection of the device to whoever carries it out. Takes ownership of the
    // open handle. True when the reconnection was accepted; it then reports to the callback.
    typedef bool (*ReconnectRegistrar)(CZYKImpl& device, CDeviceHandle* handle, DWORD timeoutMs,
                                       bool commandFlag, CStatusCallback* callback, bool sync);

    explicit CZYKImpl(const CDeviceParams& params);
    ~CZYKImpl();
    CZYKImpl(const CZYKImpl&) = delete;
    CZYKImpl& operator=(const CZYKImpl&) = delete;

    // A later connect event of the same serial: the masks are joined, the status and the
    // path of the event's device type are taken over, an empty mode-0 path is filled; the
    // ready event is set.
    void update(const CDeviceParams& params);
    // Whether the descriptor denotes this drive: same serial; else a shared drive letter;
    // else, for a descriptor without serial, the same non-empty mode-0 path. An empty path
    // matches nothing.
    bool isSameDevice(const CDeviceParams& params) const;
    // The drive left: status 300, no letters, no device paths.
    void markRemoved();

    void setStatus(int status);
    int getStatus() const;
    // The serial text (the key in the registry); fixed for the object's life.
    const char* serialNumber() const { return CDeviceParams::serialNumber(); }
    // A copy of the descriptor as it is now.
    CDeviceParams snapshot() const;
    unsigned int driveMask() const;

    // The feature object of the name, or null when the drive has none.
    CZYKAPIBase* getAPI(const char* name) const;
    std::vector<std::string> apiNames() const;
    // Deletes every feature object and builds them again from the version and kind.
    void rebuildAPIs();
    // Adds the feature objects the descriptor's version gives that are missing; the others
    // stay where they are.
    void buildAPIs(const CDeviceParams& params);

    // Buffers are caller-owned with an in/out length in bytes; a buffer is present when its
    // pointer is non-null and its length non-zero.
    ZYKStatus getSerialNumber(char* buffer, unsigned int& length) const;
    ZYKStatus getFirmwareVersion(char* buffer, unsigned int& length) const;
    ZYKStatus getVersion(CVersion& version) const;
    ZYKStatus getVendorName(char* buffer, unsigned int& length) const;
    ZYKStatus getProductName(char* buffer, unsigned int& length) const;
    ZYKStatus getMountPoints(char* buffer, unsigned int& length) const;
    ZYKStatus getVolumeState(int& flags) const;
    ZYKStatus getDeviceSize(uint64_t& bytes) const;
    ZYKStatus getKind(int& kind) const;
    ZYKStatus getWriteProtection(bool& enabled) const;

    // Sets or clears the write protection of the public zone. Refusals (501, 200, 202)
    // report nothing; every other result is reported to a present callback, directly when
    // `sync` is set, else from a short-lived thread, or by the reconnection. `handedOn`
    // (when given) tells whether a report to the callback was made or is on its way.
    ZYKStatus configureWriteProtection(bool enable, CStatusCallback* callback, bool sync, bool lock,
                                       bool* handedOn = nullptr);
    // 0 when the request was made (`ejected` tells whether it was accepted; the status is
    // then 300); 104 without an ejector.
    ZYKStatus eject(bool& ejected);
    // Waits for the ready event: 0 and true when set within `ms`, else 104 and false.
    ZYKStatus waitReady(bool& ready, int ms);
    // Makes Windows see the drive again through a transparent reconnection.
    bool reconnect(bool sync, bool commandFlag, CStatusCallback* callback);
    // Opens a handle and pulses the drive with it; false on platform 3 or when it cannot open.
    bool openAndPulse();
    // Kind 0: private command 0x0043. Kinds 1 and 2: the volume's first sector read and
    // written back unchanged (only after a full read). The handle is open on entry.
    bool pulse(CDeviceHandle& handle);

    // Runs `change` on the descriptor under the object's lock (the counting steps of a
    // transparent reconnection). `change` must call nothing that takes this lock.
    template <class F> void changeParams(F change) {
        std::lock_guard<std::mutex> guard(m_lock);
        change(static_cast<CDeviceParams&>(*this));
    }

    // Replaces the carrier of reconnections (tests); null restores the transparent
    // reconnection manager.
    static void setReconnectRegistrar(ReconnectRegistrar registrar);

private:
    // Reports the result to the callback: directly through a CStatusCallbackCaller when
    // sync, else on a short-lived thread (directly when no thread can be started).
    static void report(CStatusCallback* callback, ZYKStatus result, const char* message, bool sync);

    mutable std::mutex m_lock;
    CZYKAPIMap m_apis;
    CWinEvent m_ready;
};

} // namespace zyk
