/*
 * Opens, uses and ends enciphered sessions with a drive. The handshake takes a named lock, swaps
 * moduli, checks the drive's proof, sends the host's proof and mixes two random shares into the
 * session secret; only then is the session active. The lock stays held until endLocally, which
 * close and the failure paths call. executeSecure enciphers command data under the secret, opening
 * a session through a guard if none is active. executeOnSecurePath decides from firmware and drive
 * configuration whether a command needs this at all.
 */
#include "SecureSession.h"
#include "LocalHandle.h"

#include "DeviceHandle.h"
#include "Logger.h"
#include "NamedMutex.h"
#include "PrivateCommands.h"
#include "Rijndeal.h"
#include "SecureWipe.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstring>
#include <new>
#include <string>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
const int N = RSA_MODULUS_WORDS;

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) { return runPrivateCommand(handle, command); }

// Without a device this gives a default-constructed version, which then decides the RSA exponent.
CVersion versionOf(const CZYKImpl* device) {
    CVersion v;
    if (device != nullptr)
        device->getVersion(v);
    return v;
}

// A 64-byte little-endian string as 16 words, and back.
void toWords(const BYTE* bytes, MPWord* words) {
    for (int i = 0; i < N; ++i)
        words[i] = MPWord(bytes[4 * i]) | MPWord(bytes[4 * i + 1]) << 8 | MPWord(bytes[4 * i + 2]) << 16 |
                   MPWord(bytes[4 * i + 3]) << 24;
}

void toBytes(const MPWord* words, BYTE* bytes) {
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < 4; ++j)
            bytes[4 * i + j] = BYTE(words[i] >> (8 * j));
}

// Random bytes from the platform's cryptographic source.
bool randomBytes(BYTE* out, size_t n) {
    // Fills a whole 64-byte block and copies the first n bytes; a larger n is refused before
    // anything is drawn.
    MPWord words[N];
    bool ok = n <= sizeof words && mpRandomFill(words, N);
    if (ok)
        std::memcpy(out, words, n);
    secureWipe(words, sizeof words);
    return ok;
}

// Block buffers wiped when they go.
struct Secret {
    BYTE b[CSecureSession::BLOCK];
    Secret() { std::memset(b, 0, sizeof b); }
    ~Secret() { secureWipe(b, sizeof b); }
};

} // namespace

// Shared start of both constructors; it must run before keys are set, because it clears the key
// flags and buffers.
void CSecureSession::init(CZYKImpl* device) {
    m_pImpl = device;
    m_bActive = false;
    m_bLocked = false;
    m_bHostKeys = false;
    m_bCrtKey = false;
    std::string name = LOCK_PREFIX;
    if (device != nullptr && device->serialNumber() != nullptr)
        name += device->serialNumber();
    // The serial number in the name gives each drive its own lock; without one the bare prefix is
    // used. If allocation fails the object still exists, but handshake refuses to run.
    m_pLock = new (std::nothrow) CNamedMutex(name.c_str());
    std::memset(m_driveModulus, 0, sizeof m_driveModulus);
    std::memset(m_hostModulus, 0, sizeof m_hostModulus);
    std::memset(m_hostPrivateExponent, 0, sizeof m_hostPrivateExponent);
    std::memset(m_sessionSecret, 0, sizeof m_sessionSecret);
    std::memset(m_crtKey, 0, sizeof m_crtKey);
}

CSecureSession::CSecureSession(CZYKImpl* device) {
    init(device);
    CRSAContext rsa(versionOf(device));
    MPWord n[N], d[N];
    if (rsa.usesPlainPrivateKey()) {
        m_bHostKeys = rsa.generateKeyPair(n, d);
    } else {
        m_bHostKeys = rsa.generateKeyPair(n, d, m_crtKey);
        // The CRT form counts as present only if generation succeeded. A failure here does not
        // stop construction; it shows later, when handshake returns false.
        m_bCrtKey = m_bHostKeys;
    }
    if (m_bHostKeys) {
        toBytes(n, m_hostModulus);
        toBytes(d, m_hostPrivateExponent);
    } else {
        ZYK_LOG_ERROR("CSecureSession - no host key pair");
    }
    secureWipe(d, sizeof d);
}

// If either key is null, setHostKeys changes nothing and handshake will refuse for lack of host
// keys.
CSecureSession::CSecureSession(CZYKImpl* device, const BYTE* hostModulus, const BYTE* hostPrivateExponent) {
    init(device);
    setHostKeys(hostModulus, hostPrivateExponent);
}

// The order matters: close tells the drive while the session still stands, endLocally finds
// nothing left to unlock if close already did so, and the lock is deleted last because unlocking
// goes through it.
CSecureSession::~CSecureSession() {
    close();
    endLocally();
    secureWipe(m_hostPrivateExponent, sizeof m_hostPrivateExponent);
    secureWipe(m_crtKey, sizeof m_crtKey);
    delete m_pLock;
}

bool CSecureSession::setHostKeys(const BYTE* modulus, const BYTE* privateExponent) {
    if (m_bActive || modulus == nullptr || privateExponent == nullptr)
        return false;
    std::memcpy(m_hostModulus, modulus, BLOCK);
    std::memcpy(m_hostPrivateExponent, privateExponent, BLOCK);
    // The CRT key belongs to the previous pair; left in place, hostPrivateOp would use it against
    // the new modulus.
    secureWipe(m_crtKey, sizeof m_crtKey);
    m_bCrtKey = false;
    m_bHostKeys = true;
    secureWipe(m_sessionSecret, sizeof m_sessionSecret);
    secureWipe(m_driveModulus, sizeof m_driveModulus);
    return true;
}

// Ends the session on this side without sending anything. Repeating it is harmless: m_bLocked is
// cleared before the unlock, so the lock is released once, and with no lock held the answer is
// true.
bool CSecureSession::endLocally() {
    m_bActive = false;
    secureWipe(m_sessionSecret, sizeof m_sessionSecret);
    secureWipe(m_driveModulus, sizeof m_driveModulus);
    bool ok = true;
    if (m_bLocked) {
        m_bLocked = false;
        ok = m_pLock != nullptr && m_pLock->unlock() == 0;
    }
    return ok;
}

bool CSecureSession::hostPrivateOp(const CRSAContext& rsa, const BYTE* block, BYTE* result) const {
    MPWord in[N], out[N], n[N], d[N];
    toWords(block, in);
    toWords(m_hostModulus, n);
    bool ok;
    // Keys given through setHostKeys have no CRT form, so with exponent 65537 they take the plain
    // path with the 16-word d. On failure the result is left as it was.
    if (!rsa.usesPlainPrivateKey() && m_bCrtKey) {
        ok = CRSAContext::privateOpCrt(in, m_crtKey, out);
    } else {
        toWords(m_hostPrivateExponent, d);
        ok = CRSAContext::privateOpPlain(in, d, n, out);
    }
    if (ok)
        toBytes(out, result);
    secureWipe(in, sizeof in);
    secureWipe(out, sizeof out);
    secureWipe(d, sizeof d);
    return ok;
}

bool CSecureSession::exchangeKeys(CDeviceHandle& handle) {
    CPrivateCommand0101 driveKey;
    if (!runCommand(handle, driveKey))
        return false;
    CPrivateCommand0102 hostKey(m_hostModulus);
    if (!runCommand(handle, hostKey))
        return false;
    // The drive's modulus is kept only after both commands succeed; authenticateDevice and
    // agreeSecret need it.
    std::memcpy(m_driveModulus, driveKey.buffer(), BLOCK);
    return true;
}

// Sends a random challenge and applies the public operation to the drive's answer. Getting the
// challenge back shows that the drive holds the private key for the modulus it sent.
bool CSecureSession::authenticateDevice(CDeviceHandle& handle, const CRSAContext& rsa) {
    Secret challenge, plain;
    if (!randomBytes(challenge.b, BLOCK - 1))
        return false;
    // A zero top byte keeps the challenge below 2^504 and so below any modulus that publicOp
    // accepts (at least 2^511); otherwise the public operation could return only its remainder.
    challenge.b[BLOCK - 1] = 0;
    CPrivateCommand0103 send(challenge.b);
    CPrivateCommand0104 answer;
    if (!runCommand(handle, send) || !runCommand(handle, answer))
        return false;
    if (!rsa.publicOp(answer.buffer(), m_driveModulus, plain.b))
        return false;
    return std::memcmp(plain.b, challenge.b, BLOCK - 1) == 0;
}

// The reverse proof: the host applies its private key to the drive's challenge and sends the
// outcome. Success of the last command is taken as acceptance.
bool CSecureSession::authenticateHost(CDeviceHandle& handle, const CRSAContext& rsa) {
    CPrivateCommand0105 challenge;
    if (!runCommand(handle, challenge))
        return false;
    Secret proof;
    if (!hostPrivateOp(rsa, challenge.buffer(), proof.b))
        return false;
    CPrivateCommand0106 send(proof.b);
    return runCommand(handle, send);
}

bool CSecureSession::agreeSecret(CDeviceHandle& handle, const CRSAContext& rsa) {
    Secret share, sealed, theirs;
    if (!randomBytes(share.b, BLOCK))
        return false;
    // Clearing the top bit keeps the share below 2^511, hence below the drive's modulus, so
    // deciphering can restore it exactly. A last byte of 0xFF becomes 0x7F.
    share.b[BLOCK - 1] &= 0x7F;
    if (!rsa.publicOp(share.b, m_driveModulus, sealed.b))
        return false;
    CPrivateCommand0107 send(sealed.b);
    CPrivateCommand0108 answer;
    if (!runCommand(handle, send) || !runCommand(handle, answer))
        return false;
    if (!hostPrivateOp(rsa, answer.buffer(), theirs.b))
        return false;
    // Both shares enter every byte, so neither alone gives the secret: 0x3C from the drive and
    // 0x5A from the host give 0x66.
    for (int i = 0; i < BLOCK; ++i)
        m_sessionSecret[i] = BYTE(theirs.b[i] ^ share.b[i]);
    return true;
}

bool CSecureSession::handshake(CDeviceHandle& handle) {
    // An open session already holds the lock, so returning here keeps it from being taken twice.
    if (m_bActive)
        return true;
    // The lock is tried last, so missing keys never leave it held.
    if (m_pLock == nullptr || !m_bHostKeys || m_pLock->lock() != 0)
        return false;
    m_bLocked = true;
    CRSAContext rsa(versionOf(m_pImpl));
    // Each step runs only if the one before succeeded, so no secret is agreed before both proofs
    // have gone through.
    bool ok = exchangeKeys(handle) && authenticateDevice(handle, rsa) && authenticateHost(handle, rsa) &&
              agreeSecret(handle, rsa);
    if (!ok) {
        ZYK_LOG_ERROR("CSecureSession::handshake - failed");
        endLocally();
        return false;
    }
    m_bActive = true;
    ZYK_LOG_DEBUG("CSecureSession::handshake - session open");
    return true;
}

// On a session that is already active the handshake is skipped, but the start command is still
// sent.
bool CSecureSession::runWithHandle(CDeviceHandle& handle, CPrivateCommand& startCommand) {
    if (!handshake(handle))
        return false;
    if (!runCommand(handle, startCommand)) {
        // Without a start the drive takes no enciphered command: the session is of no use.
        ZYK_LOG_ERROR("CSecureSession - start command 0x%04X failed", startCommand.code());
        endLocally();
        return false;
    }
    return true;
}

bool CSecureSession::run(CPrivateCommand& startCommand) {
    ZYK_ASSERT_TEXT(m_pImpl != nullptr, "m_pImpl != NULL");
    if (m_pImpl == nullptr)
        return false;
    // The local handle lasts just for this call; the session itself lives in this object and
    // outlasts it.
    CLocalHandle local(*m_pImpl);
    return local.open() && runWithHandle(local.handle(), startCommand);
}

bool CSecureSession::open() {
    ZYK_ASSERT_TEXT(m_pImpl != nullptr, "m_pImpl != NULL");
    if (m_pImpl == nullptr)
        return false;
    CLocalHandle local(*m_pImpl);
    return local.open() && handshake(local.handle());
}

// Answers false if no session was active. Otherwise the secret is wiped and the lock released even
// when the drive cannot be reached; true needs both the drive's acceptance and a clean unlock.
bool CSecureSession::close() {
    ZYK_ASSERT_TEXT(m_pImpl != nullptr, "m_pImpl != NULL");
    if (!m_bActive)
        return false;
    bool sent = false;
    if (m_pImpl != nullptr) {
        CLocalHandle local(*m_pImpl);
        CPrivateCommand0109 bye;
        sent = local.open() && runCommand(local.handle(), bye);
    }
    if (!sent)
        ZYK_LOG_ERROR("CSecureSession::close - the drive did not take the close; ended here");
    bool released = endLocally();
    return sent && released;
}

// None of the guard's constructors reports failure; callers must ask isOpen before relying on the
// session.
CSecureSessionGuard::CSecureSessionGuard(CSecureSession* session) : m_pSession(session) {
    if (m_pSession != nullptr)
        m_pSession->open();
}

CSecureSessionGuard::CSecureSessionGuard(CSecureSession* session, CPrivateCommand& startCommand)
    : m_pSession(session) {
    if (m_pSession != nullptr)
        m_pSession->run(startCommand);
}

CSecureSessionGuard::CSecureSessionGuard(CSecureSession* session, CDeviceHandle& handle)
    : m_pSession(session) {
    if (m_pSession != nullptr)
        m_pSession->handshake(handle);
}

CSecureSessionGuard::CSecureSessionGuard(CSecureSession* session, CDeviceHandle& handle,
                                         CPrivateCommand& startCommand)
    : m_pSession(session) {
    if (m_pSession != nullptr)
        m_pSession->runWithHandle(handle, startCommand);
}

// Closes whatever session is active, even one opened before the guard was made. That is why
// executeSecure makes a guard only when none is active.
CSecureSessionGuard::~CSecureSessionGuard() {
    if (m_pSession != nullptr)
        m_pSession->close();
}

bool CSecureSessionGuard::isOpen() const {
    return m_pSession != nullptr && m_pSession->isActive();
}

namespace {

// Enciphers the data in place, so afterwards the command holds ciphertext and must not be passed
// in again as it is. The AES key is the first 16 bytes of the secret. A data length that is not a
// multiple of 16 makes encrypt fail, and nothing is sent.
ZYKStatus encipherAndRun(CPrivateCommand& command, CDeviceHandle& handle, const BYTE* secret) {
    if (secret == nullptr)
        return ZYK_SESSION_FAILURE;
    CRijndeal aes;
    aes.setKey(secret);
    bool ok =
        command.dataLength() == 0 || aes.encrypt(command.buffer(), command.buffer(), command.dataLength());
    aes.release();
    if (!ok)
        return ZYK_COMM_FAILURE;
    return runCommand(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
}

} // namespace

ZYKStatus executeSecure(CPrivateCommand& command, CDeviceHandle& handle, CPrivateCommand& startCommand,
                        CSecureSession& session) {
    // A session that was already open is used and left open; one opened below ends with the guard
    // on return.
    if (session.isActive())
        return encipherAndRun(command, handle, session.sessionSecret());
    CSecureSessionGuard guard(&session, handle, startCommand);
    if (!guard.isOpen())
        return ZYK_SESSION_FAILURE;
    return encipherAndRun(command, handle, session.sessionSecret());
}

ZYKStatus executeOnSecurePath(CPrivateCommand& command, CDeviceHandle& handle, CZYKImpl* device) {
    CVersion version = versionOf(device);
    // Firmware before 4.3 gets the command unenciphered, without being asked for its
    // configuration.
    if (version < CVersion("4.3"))
        return runCommand(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
    CPrivateCommand0360 configuration;
    if (!runCommand(handle, configuration))
        return ZYK_COMM_FAILURE;
    // Only a first configuration value of 1 leads to a session; any other value sends the command
    // plain.
    if (configuration.getDword(0) != 1)
        return runCommand(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
    // This session serves a single command: its constructor makes a fresh host key pair, and
    // everything is wiped on return.
    CSecureSession session(device);
    CPrivateCommand0352 start;
    return executeSecure(command, handle, start, session);
}

} // namespace zyk
