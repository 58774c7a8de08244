/*
 * Looks up the device's feature object once, at construction, and passes each call to it. Without
 * one, as in a default-constructed facade, the null test answers the call and nothing reaches the
 * drive. The pointer is borrowed: copies share it and nothing here deletes it.
 */
#include "DirectCommunication.h"

#include "DirectCommunicationImpl.h"
#include "FacadeSupport.h"

namespace zyk {

CDirectCommunication::CDirectCommunication(const CZYK& device)
    : m_pDirect(featureOf<CDirectCommunicationImpl>(device, CDirectCommunicationImpl::API_NAME)) {}

ZYKStatus CDirectCommunication::executeSCSI(CSCSICommand& command) const {
    return m_pDirect ? m_pDirect->executeSCSI(command) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDirectCommunication::executePrivate(CPrivateCommand& command) const {
    return m_pDirect ? m_pDirect->executePrivate(command) : ZYK_NOT_SUPPORTED;
}

// The facade does not record the opening and its destructor closes nothing, so the caller must
// pair this with closeExclusive.
ZYKStatus CDirectCommunication::openExclusive(uint32_t kind) const {
    return m_pDirect ? m_pDirect->openExclusive(kind) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDirectCommunication::closeExclusive() const {
    return m_pDirect ? m_pDirect->closeExclusive() : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDirectCommunication::executeSecure(CPrivateCommand& command, CSecureSessionHandle& session) const {
    return m_pDirect ? m_pDirect->executeSecure(command, session) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDirectCommunication::getSecureSession(CSecureSessionHandle& session) const {
    return m_pDirect ? m_pDirect->getSecureSession(session) : ZYK_NOT_SUPPORTED;
}

} // namespace zyk
