// The holder of one session that the direct-communication facade hands to its clients: a
// session type choosing the start command (1: 0x0BB8, 2: 0x0110, any other: 0x0352) and a box
// with the session pointer. The session itself is not owned; the box is.
#pragma once

#include "win32.h"

namespace zyk {

class CPrivateCommand;
class CSecureSession;

class CSecureSessionHandle {
public:
    explicit CSecureSessionHandle(int type = 0);
    ~CSecureSessionHandle();
    CSecureSessionHandle(const CSecureSessionHandle&) = delete;
    CSecureSessionHandle& operator=(const CSecureSessionHandle&) = delete;

    int type() const { return m_nType; }
    // Replaces the box (null: no session).
    void setSession(CSecureSession* session);
    CSecureSession* session() const;
    // Copies the start command of the type into the caller's command object.
    void startCommand(CPrivateCommand& out) const;
    // Stores the type and, when both keys are given, hands them to the session. True when a
    // session is held (and took the keys, when given).
    bool setKeys(int type, const BYTE* modulus, const BYTE* privateExponent);
    const BYTE* hostModulus() const;
    const BYTE* hostPrivateExponent() const;
    const BYTE* sessionSecret() const;
    // Opens the session with the type's start command; false without a session.
    bool open();
    bool close();
    bool isActive() const;

private:
    struct Box {
        CSecureSession* pSession;
    };
    int m_nType;
    Box* m_pBox;
};

} // namespace zyk
