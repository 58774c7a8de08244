// CTwinImpl: twin data, its registration, the twin state and the plain reconnection step.
#include "TwinImpl.h"
#include "LocalHandle.h"

#include "AesCore.h"
#include "CallbackInvoker.h"
#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "Logger.h"
#include "PrivateCommands.h"
#include "Rijndeal.h"
#include "SDKUtils.h"
#include "SecureSession.h"
#include "SecureWipe.h"
#include "ThreadFunctor.h"
#include "TransparentReconnect.h"
#include "TransparentReconnectionsManager.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstring>
#include <new>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) {
    return runPrivateCommand(handle, command);
}

// A started 0x0352 session on the handle with AES keyed by its secret; closed (and the key
// released) when it goes.
class CTwinSession {
public:
    CTwinSession(CZYKImpl* device, CDeviceHandle& handle)
        : m_session(device), m_guard(&m_session, handle, m_start) {
        // The secret is read only from an open session. If opening fails the cipher stays without
        // a key, and isOpen() is false for either failure.
        if (m_guard.isOpen())
            m_aes.setKey(m_session.sessionSecret());
    }
    bool isOpen() const { return m_guard.isOpen() && m_aes.isKeyed(); }
    // Works in place: the plain bytes in the command buffer are overwritten by the enciphered
    // ones, so call it once per buffer, just before sending.
    bool encipher(BYTE* data, DWORD length) { return m_aes.encrypt(data, data, length); }
    bool decipher(const BYTE* source, BYTE* out, DWORD length) { return m_aes.decrypt(source, out, length); }

private:
    // The order of these members matters. They are built from top to bottom, so the start command
    // and the session exist when the guard takes them, and they are destroyed in reverse, so the
    // guard goes while both are still alive.
    CPrivateCommand0352 m_start;
    CSecureSession m_session;
    CSecureSessionGuard m_guard;
    CRijndeal m_aes;
};

} // namespace

// Regroups the bits without losing any: 14 * 8 = 112 = 16 * 7. Bits are taken from the highest
// down, and bit 0 of each output byte stays 0. For input starting FF 00, the first output byte
// takes seven ones and becomes FE; the second takes the last one and six zeros and becomes 80.
ZYKStatus CTwinImpl::spreadPCId(const unsigned char* pcId, unsigned char* spread) {
    if (pcId == nullptr || spread == nullptr) {
        ZYK_ASSERT_TEXT(pcId != nullptr && spread != nullptr, "pcId && spread");
        return ZYK_WRONG_PARAMETERS;
    }
    for (int i = 0; i < SPREAD_ID; ++i) {
        unsigned out = 0;
        for (int b = 0; b < 7; ++b) {
            // Position in the whole input, counted from the top bit of byte 0. For i = 1, b = 0 it
            // is 7, the lowest bit of byte 0; for b = 1 it is 8, the top bit of byte 1.
            int bit = 7 * i + b;
            unsigned value = (pcId[bit / 8] >> (7 - bit % 8)) & 1u;
            out |= value << (7 - b);
        }
        spread[i] = static_cast<unsigned char>(out);
    }
    return ZYK_OK;
}

// Works in two commands on one handle within one session: 0x0300 carries the enciphered identity
// and password block, then 0x0303 fetches the answer, which is deciphered with the same key into
// twinData.
ZYKStatus CTwinImpl::getTwinData(const unsigned char* passwordBlock, const unsigned char* pcId,
                                 unsigned char* twinData) {
    if (passwordBlock == nullptr || pcId == nullptr || twinData == nullptr) {
        ZYK_ASSERT_TEXT(false, "passwordBlock && pcId && twinData");
        return ZYK_WRONG_PARAMETERS;
    }
    CZYKImpl* device = getDevice();
    std::optional<CLocalHandle> local;
    if (!openLocalHandle(device, local))
        return ZYK_COMM_FAILURE;
    CTwinSession session(device, local->handle());
    if (!session.isOpen())
        return ZYK_AUTH_FAILURE;
    BYTE spread[SPREAD_ID];
    spreadPCId(pcId, spread);
    CPrivateCommand0300 request(spread, passwordBlock);
    // The request has been built by now, so the local copy of the spread identity is cleared
    // before any return below.
    secureWipe(spread, sizeof spread);
    if (!session.encipher(request.buffer(), request.dataLength()) || !runCommand(local->handle(), request))
        return ZYK_COMM_FAILURE;
    CPrivateCommand0303 answer;
    if (!runCommand(local->handle(), answer))
        return ZYK_COMM_FAILURE;
    bool ok = session.decipher(answer.buffer(), twinData, TWIN_DATA);
    // Wiped whether or not deciphering worked, which is why the result is kept in a variable
    // first.
    secureWipe(answer.buffer(), answer.dataLength());
    return ok ? ZYK_OK : ZYK_COMM_FAILURE;
}

// Refuses a second registration while the first still holds, reconnects the drive, then sends the
// data. The flag is set only when the send succeeds, so a failed attempt can simply be repeated.
ZYKStatus CTwinImpl::registerTwin(const unsigned char* pcId, const unsigned char* twinData) {
    if (pcId == nullptr || twinData == nullptr) {
        ZYK_ASSERT_TEXT(false, "pcId && twinData");
        return ZYK_WRONG_PARAMETERS;
    }
    if (m_bTwinned) {
        // A logout through another object leaves the flag set: it counts only while the drive
        // still shows the Privacy Zone.
        if (zoneStillVisible())
            return ZYK_WRONG_STATE;
        m_bTwinned = false;
    }
    // Without a callback this takes the synchronous form, so its status is known here and a
    // failure stops the registration before anything is sent.
    ZYKStatus status = reconnectOrNotify(nullptr);
    if (status != ZYK_OK)
        return status;
    BYTE spread[SPREAD_ID];
    spreadPCId(pcId, spread);
    status = sendTwin(spread, twinData);
    secureWipe(spread, sizeof spread);
    if (status == ZYK_OK)
        m_bTwinned = true;
    return status;
}

// Goes by this object's flag alone: an object that did not register the twin itself gets
// ZYK_WRONG_STATE and sends nothing. A failed send keeps the flag, so the call can be repeated.
ZYKStatus CTwinImpl::unregisterTwin() {
    if (!m_bTwinned)
        return ZYK_WRONG_STATE;
    ZYKStatus status = sendTwin(nullptr, nullptr);
    if (status == ZYK_OK)
        m_bTwinned = false;
    return status;
}

// Without a device the answer is false, which lets registerTwin clear the flag; its next step then
// fails with ZYK_COMM_FAILURE for the same reason.
bool CTwinImpl::zoneStillVisible() {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return false;
    CLocalHandle local(*device);
    CPrivateCommand0040 sizes;
    // A drive that cannot answer keeps the flag: the earlier registration stands.
    if (!local.open() || !runCommand(local.handle(), sizes))
        return true;
    return sizes.getLoggedIn() != 0;
}

ZYKStatus CTwinImpl::sendTwin(const unsigned char* spreadId, const unsigned char* twinData) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    // Only with privileged access are the volumes dismounted first, before the command handle is
    // opened. The unlock runs even after a failed dismount, so the early return leaves no unlock
    // undone.
    if (CSDKUtils::isPrivilegedAccess()) {
        CDiskUtils disks(true);
        CDeviceParams params = device->snapshot();
        bool dismounted = disks.dismountAll(params, true);
        disks.unlockAll(params);
        if (!dismounted)
            return ZYK_LOCK_FAILURE;
    }
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    // Declared after the handle, so on every return the session is destroyed first, while its
    // handle still exists.
    CTwinSession session(device, local.handle());
    if (!session.isOpen())
        return ZYK_AUTH_FAILURE;
    CPrivateCommand0304 command(spreadId, twinData);
    if (!session.encipher(command.buffer(), command.dataLength()))
        return ZYK_COMM_FAILURE;
    return runCommand(local.handle(), command) ? ZYK_OK : ZYK_COMM_FAILURE;
}

// Answers only for versions from 5.0 up to but not including 6.0: 5.0 passes, 6.0 gives
// ZYK_NOT_SUPPORTED. The state is written only on success.
ZYKStatus CTwinImpl::getTwinState(uint32_t& state) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CVersion version;
    device->getVersion(version);
    if (version < CVersion("5.0") || !(version < CVersion("6.0")))
        return ZYK_NOT_SUPPORTED;
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0422 command;
    if (!runCommand(local.handle(), command))
        return ZYK_COMM_FAILURE;
    state = command.getDword(0);
    return ZYK_OK;
}

// Has two paths. With privileged access, or when the device is not a CD-ROM, no reconnection is
// needed and only the callback is told. Otherwise a reconnection is registered, synchronous
// exactly when there is no callback.
ZYKStatus CTwinImpl::reconnectOrNotify(CStatusCallback* callback, bool* handedOn) {
    if (handedOn != nullptr)
        *handedOn = false;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    if (CSDKUtils::isPrivilegedAccess() || device->snapshot().m_nDeviceType != DEVICE_TYPE_CDROM) {
        if (callback != nullptr) {
            CThreadFunctor* job = new CDoneCallbackInvoker(callback);
            // If the thread does not start, the job still belongs to this function and is deleted,
            // and the report is made on the calling thread before returning. Either way the
            // callback gets its report, so handedOn becomes true.
            if (!startCallbackThread(job)) {
                delete job;
                CStatusCallbackCaller(callback).onDone();
            }
            if (handedOn != nullptr)
                *handedOn = true;
        }
        return ZYK_OK;
    }
    // The CD-ROM unit: its door is opened and the drive carried through a transparent
    // reconnection (20 seconds, the removal reported when it does not come back).
    auto* reconnection = new (std::nothrow) CTransparentReconnectCDEject(nullptr, device, 20, 0, 1, callback);
    if (reconnection == nullptr)
        return ZYK_COMM_FAILURE;
    const bool sync = callback == nullptr;
    if (!CTransparentReconnectionsManager::Instance()->Register(reconnection, device->serialNumber(), sync))
        return ZYK_COMM_FAILURE;
    // Set only after registration has succeeded; the failure returns above leave it false. In the
    // synchronous form there is no callback to report to, so it stays false.
    if (handedOn != nullptr)
        *handedOn = !sync;
    return ZYK_OK;
}

} // namespace zyk
