// The secure session with a drive: an eight-command handshake exchanges 512-bit RSA public
// keys, each side proves it holds its private key and both contribute a random share to a
// 64-byte secret whose first 16 bytes key AES-128 for the enciphered commands.
//
// A per-drive named mutex ("__ZYK_SDK_SECURE_SESSION_LOCK__" + serial) keeps the session
// exclusive across threads and processes from the start of a handshake until it is closed.
// Closing always ends the session on this side (secrets wiped, lock released), whatever the
// drive answers to 0x0109, so a drive that fails to close never blocks the next session.
// Challenges and shares come from the platform's cryptographic source; every secret block
// is wiped after use and none is ever logged.
#pragma once

#include "MultiPrecision.h"
#include "RSAContext.h"
#include "ZYKStatus.h"
#include "win32.h"

namespace zyk {

class CDeviceHandle;
class CNamedMutex;
class CPrivateCommand;
class CZYKImpl;

class CSecureSession {
public:
    static constexpr const char* LOCK_PREFIX = "__ZYK_SDK_SECURE_SESSION_LOCK__";
    enum { BLOCK = 64 };

    // A fresh host key pair for the device's firmware (below "4.3" the CRT key is kept too).
    explicit CSecureSession(CZYKImpl* device);
    // The given host key pair (two 64-byte blocks) instead of a fresh one.
    CSecureSession(CZYKImpl* device, const BYTE* hostModulus, const BYTE* hostPrivateExponent);
    ~CSecureSession();
    CSecureSession(const CSecureSession&) = delete;
    CSecureSession& operator=(const CSecureSession&) = delete;

    // Takes the lock (waiting) and runs the handshake on the caller's open handle. True with
    // the session active and the lock held; false with the lock released.
    bool handshake(CDeviceHandle& handle);
    // A handle of its own: handshake, then the start command. A start command that fails
    // ends the session again (false).
    bool run(CPrivateCommand& startCommand);
    // A handle of its own: the handshake only.
    bool open();
    // The caller's handle: handshake, then the start command (ended again when it fails).
    bool runWithHandle(CDeviceHandle& handle, CPrivateCommand& startCommand);
    // Sends 0x0109 when active and ends the session on this side in any case. True when the
    // session was active and the drive took 0x0109.
    bool close();

    bool isActive() const { return m_bActive; }
    // The secret while active, else null.
    const BYTE* sessionSecret() const { return m_bActive ? m_sessionSecret : nullptr; }
    const BYTE* hostModulus() const { return m_hostModulus; }
    const BYTE* hostPrivateExponent() const { return m_hostPrivateExponent; }
    // Refused (false) while active; otherwise takes both blocks.
    bool setHostKeys(const BYTE* modulus, const BYTE* privateExponent);
    // False when no host key pair could be made (the random source failed).
    bool hasHostKeys() const { return m_bHostKeys; }

private:
    void init(CZYKImpl* device);
    // Ends the session on this side: secret and drive modulus wiped, lock released.
    bool endLocally();
    bool exchangeKeys(CDeviceHandle& handle);
    bool authenticateDevice(CDeviceHandle& handle, const CRSAContext& rsa);
    bool authenticateHost(CDeviceHandle& handle, const CRSAContext& rsa);
    bool agreeSecret(CDeviceHandle& handle, const CRSAContext& rsa);
    bool hostPrivateOp(const CRSAContext& rsa, const BYTE* block, BYTE* result) const;

    CZYKImpl* m_pImpl;
    bool m_bActive;
    bool m_bLocked;
    bool m_bHostKeys;
    CNamedMutex* m_pLock;
    BYTE m_driveModulus[BLOCK];
    BYTE m_hostModulus[BLOCK];
    BYTE m_hostPrivateExponent[BLOCK];
    BYTE m_sessionSecret[BLOCK];
    // Below "4.3" the private operation takes the CRT form of the key.
    MPWord m_crtKey[RSA_CRT_KEY_WORDS];
    bool m_bCrtKey;
};

// Ties a session to a scope: the constructor opens it (by the overload's road), the
// destructor closes it.
class CSecureSessionGuard {
public:
    explicit CSecureSessionGuard(CSecureSession* session);
    CSecureSessionGuard(CSecureSession* session, CPrivateCommand& startCommand);
    CSecureSessionGuard(CSecureSession* session, CDeviceHandle& handle);
    CSecureSessionGuard(CSecureSession* session, CDeviceHandle& handle, CPrivateCommand& startCommand);
    ~CSecureSessionGuard();
    CSecureSessionGuard(const CSecureSessionGuard&) = delete;
    CSecureSessionGuard& operator=(const CSecureSessionGuard&) = delete;

    bool isOpen() const;

private:
    CSecureSession* m_pSession;
};

// One enciphered command on the caller's handle. An inactive session is opened for it (with
// the start command) and closed again after; an active one stays open. 0 when the command
// succeeded, 200 when it failed, 205 when no session could be opened.
ZYKStatus executeSecure(CPrivateCommand& command, CDeviceHandle& handle, CPrivateCommand& startCommand,
                        CSecureSession& session);

// The secure command path of the zone operations: in clear below firmware "4.3" or when the
// device configuration is not mode 1, else enciphered in a session of its own started with
// 0x0352. 0, 200 (a command failed) or 205 (no session).
ZYKStatus executeOnSecurePath(CPrivateCommand& command, CDeviceHandle& handle, CZYKImpl* device);

} // namespace zyk
