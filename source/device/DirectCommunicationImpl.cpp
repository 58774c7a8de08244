/*
 * Sends commands to the drive through whichever handle is available. The execute methods wrap
 * their work in a small function and give it to onHandle, which runs it on the open exclusive
 * handle or on a temporary one. The command executor is looked up per call, and its true or false
 * becomes a status. One mutex guards both the exclusive handle and the secure session, which is
 * created at the first request and then kept.
 */
#include "DirectCommunicationImpl.h"

#include "DeviceHandle.h"
#include "PlatformFactory.h"
#include "PrivateCommand.h"
#include "SCSIExec.h"
#include "SecureSession.h"
#include "SecureSessionHandle.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <new>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr int MODE_CD_VOLUME = 2;
constexpr int MODE_REMOVABLE = 6;

bool runPrivate(CDeviceHandle& handle, CPrivateCommand& command) {
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(handle);
    return executor != nullptr && executor->execute(handle, command);
}

} // namespace

CDirectCommunicationImpl::CDirectCommunicationImpl() : CZYKAPIBase(API_NAME) {}

CDirectCommunicationImpl::CDirectCommunicationImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}

// Copies the base alone: a mutex cannot be copied, and the handle and session each have a single
// owner.
CDirectCommunicationImpl::CDirectCommunicationImpl(const CDirectCommunicationImpl& other)
    : CZYKAPIBase(other) {}

CDirectCommunicationImpl::~CDirectCommunicationImpl() {
    dropExclusive();
    m_pSession.reset();
}

CZYKAPIBase* CDirectCommunicationImpl::clone() const {
    return new (std::nothrow) CDirectCommunicationImpl(*this);
}

// Does not lock by itself: openExclusive and closeExclusive call it with m_lock held, and locking
// that non-recursive mutex again would deadlock.
void CDirectCommunicationImpl::dropExclusive() {
    if (m_pExclusive) {
        m_pExclusive->close();
        m_pExclusive.reset();
    }
}

template <class Send> ZYKStatus CDirectCommunicationImpl::onHandle(Send send) {
    {
        // The lock stays held while the command runs, so commands on the exclusive handle run one
        // after another. For the same reason send must not call openExclusive, closeExclusive or
        // getSecureSession.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pExclusive && m_pExclusive->isOpen())
            return send(*m_pExclusive);
    }
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    // From here on no lock is held. The handle works on this call's own snapshot, which is
    // declared first and so outlives it.
    CDeviceParams params = device->snapshot();
    CDeviceHandle temporary(&params, true, kAccess, kShare);
    if (temporary.open(0, -1) == INVALID_HANDLE_VALUE)
        return ZYK_COMM_FAILURE;
    return send(temporary);
}

ZYKStatus CDirectCommunicationImpl::executeSCSI(CSCSICommand& command) {
    return onHandle([&](CDeviceHandle& handle) {
        CSCSIExec* exec = CPlatformFactory::Instance()->getSCSIExec();
        return exec != nullptr && exec->execute(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
    });
}

ZYKStatus CDirectCommunicationImpl::executePrivate(CPrivateCommand& command) {
    return onHandle(
        [&](CDeviceHandle& handle) { return runPrivate(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE; });
}

ZYKStatus CDirectCommunicationImpl::openExclusive(uint32_t kind) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The old handle goes before m_exclusiveParams is overwritten, because it was built on the
    // address of that member.
    dropExclusive();
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_OK;
    m_exclusiveParams = device->snapshot();
    m_pExclusive.reset(new (std::nothrow) CDeviceHandle(&m_exclusiveParams, true, kAccess, kShare));
    if (!m_pExclusive)
        return ZYK_ERROR_OCCURED;
    // Kind 1 gives mode 2; kind 0 or 7 gives mode 6. When the open fails, the closed handle object
    // stays in m_pExclusive, and the isOpen test in onHandle passes it over.
    int mode = kind == 1 ? MODE_CD_VOLUME : MODE_REMOVABLE;
    return m_pExclusive->open(mode, -1) == INVALID_HANDLE_VALUE ? ZYK_ERROR_OCCURED : ZYK_OK;
}

ZYKStatus CDirectCommunicationImpl::closeExclusive() {
    std::lock_guard<std::mutex> guard(m_lock);
    dropExclusive();
    return ZYK_OK;
}

ZYKStatus CDirectCommunicationImpl::executeSecure(CPrivateCommand& command,
                                                  CSecureSessionHandle& sessionHandle) {
    // Data that cannot be enciphered as a whole would otherwise go to the drive in clear.
    if (command.dataLength() % 16 != 0)
        return ZYK_WRONG_PARAMETERS;
    CSecureSession* session = sessionHandle.session();
    if (session == nullptr)
        return ZYK_SESSION_FAILURE;
    CPrivateCommand start(0, 0x0352, 0);
    sessionHandle.startCommand(start);
    // The zyk:: prefix is needed: inside this method the bare name would find the member itself
    // and not the free function.
    return onHandle(
        [&](CDeviceHandle& handle) { return zyk::executeSecure(command, handle, start, *session); });
}

ZYKStatus CDirectCommunicationImpl::getSecureSession(CSecureSessionHandle& sessionHandle) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pSession) {
        m_pSession.reset(new (std::nothrow) CSecureSession(getDevice()));
        if (!m_pSession)
            return ZYK_INTERNAL_ERROR;
    }
    // The session handle gets a plain pointer while ownership stays here, so it must not be used
    // after this object is gone.
    sessionHandle.setSession(m_pSession.get());
    return ZYK_OK;
}

} // namespace zyk
