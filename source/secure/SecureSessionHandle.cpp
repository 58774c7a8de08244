/*
 * Keeps a session pointer it doesn't own in a small heap box and turns a stored type number into
 * the start command that opens the session. Calls look the pointer up through session() and answer
 * null or false when there is none, so a handle may be used before setSession. Opening builds the
 * start command and passes it to the session's run, which works on a device handle of its own.
 */
#include "SecureSessionHandle.h"

#include "PrivateCommand0BB8.h"
#include "PrivateCommands.h"
#include "SecureSession.h"

#include <new>

namespace zyk {

CSecureSessionHandle::CSecureSessionHandle(int type) : m_nType(type), m_pBox(nullptr) {}

CSecureSessionHandle::~CSecureSessionHandle() {
    delete m_pBox;
}

void CSecureSessionHandle::setSession(CSecureSession* session) {
    delete m_pBox;
    // A failed allocation leaves the box null, so the handle then reads as holding no session.
    m_pBox = session != nullptr ? new (std::nothrow) Box{session} : nullptr;
}

CSecureSession* CSecureSessionHandle::session() const {
    return m_pBox != nullptr ? m_pBox->pSession : nullptr;
}

void CSecureSessionHandle::startCommand(CPrivateCommand& out) const {
    switch (m_nType) {
    case 1:
        out = CPrivateCommand0BB8();
        break;
    case 2:
        out = CPrivateCommand0110();
        break;
    default:
        out = CPrivateCommand0352();
        break;
    }
}

bool CSecureSessionHandle::setKeys(int type, const BYTE* modulus, const BYTE* privateExponent) {
    // The type is stored even when the call returns false. With a session held, a single null key
    // counts as no keys given and the result is true.
    m_nType = type;
    CSecureSession* s = session();
    if (s == nullptr)
        return false;
    if (modulus != nullptr && privateExponent != nullptr)
        return s->setHostKeys(modulus, privateExponent);
    return true;
}

const BYTE* CSecureSessionHandle::hostModulus() const {
    CSecureSession* s = session();
    return s != nullptr ? s->hostModulus() : nullptr;
}

const BYTE* CSecureSessionHandle::hostPrivateExponent() const {
    CSecureSession* s = session();
    return s != nullptr ? s->hostPrivateExponent() : nullptr;
}

const BYTE* CSecureSessionHandle::sessionSecret() const {
    CSecureSession* s = session();
    return s != nullptr ? s->sessionSecret() : nullptr;
}

bool CSecureSessionHandle::open() {
    CSecureSession* s = session();
    if (s == nullptr)
        return false;
    // Assigned through a base reference, so the object's class stays CPrivateCommand0352 for types
    // 1 and 2 too.
    CPrivateCommand0352 start;
    startCommand(start);
    return s->run(start);
}

bool CSecureSessionHandle::close() {
    CSecureSession* s = session();
    return s != nullptr && s->close();
}

bool CSecureSessionHandle::isActive() const {
    CSecureSession* s = session();
    return s != nullptr && s->isActive();
}

} // namespace zyk
