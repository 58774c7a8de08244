/*
 * Runs a drive's crypto functions through private commands and does the matching RSA work on the
 * host. Operations that talk to the drive open a local handle of their own for the length of the
 * call. process() and deviceSign() need several commands in a row, so they also hold a mutex named
 * after the drive's serial number, which keeps other processes out of the sequence.
 * getCryptoType() decides whether ciphering is possible and which lengths it takes. Each method
 * returns a status, and outputs are filled only from answers that were long enough.
 */
#include "CryptoImpl.h"
#include "LocalHandle.h"

#include "CryptoZYKCommands.h"
#include "DeviceHandle.h"
#include "Logger.h"
#include "NamedMutex.h"
#include "PrivateCommands.h"
#include "RSAContext.h"
#include "SecureSession.h"
#include "SecureWipe.h"
#include "Version.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) {
    return runPrivateCommand(handle, command);
}

// Dividing line between firmware generations: it selects the command that reports the crypto type,
// and random bytes are refused below it.
const CVersion kCryptoFirmware43("4.3");

// Holds a named mutex for a scope; `locked` tells whether it was obtained.
class CHeld {
public:
    // A missing mutex counts as not obtained, so callers that ask locked() refuse to go on instead
    // of running unprotected.
    explicit CHeld(CNamedMutex* mutex) : m_pMutex(mutex), m_bLocked(mutex && mutex->lock() == 0) {}
    ~CHeld() {
        if (m_bLocked)
            m_pMutex->unlock();
    }
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;
    bool locked() const { return m_bLocked; }

private:
    CNamedMutex* m_pMutex;
    bool m_bLocked;
};

} // namespace

CCryptoImpl::CCryptoImpl() : CZYKAPIBase(API_NAME) {}

CCryptoImpl::CCryptoImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {
    makeMutex();
}

CCryptoImpl::CCryptoImpl(const CCryptoImpl& other) : CZYKAPIBase(other) {
    m_pMutex = std::move(other.m_pMutex);
    m_bOwnsMutex = other.m_bOwnsMutex;
    other.m_bOwnsMutex = false;
    // A source without a mutex has none to hand over, so the copy makes one for the device it was
    // given by the base class.
    if (!m_pMutex)
        makeMutex();
}

CCryptoImpl::~CCryptoImpl() = default;

CZYKAPIBase* CCryptoImpl::clone() const {
    return new (std::nothrow) CCryptoImpl(*this);
}

void CCryptoImpl::setDevice(CZYKImpl* device) {
    // Compared before the base class stores the new pointer; afterwards the two would always be
    // equal. Setting the same device again keeps the existing mutex.
    bool changed = device != getDevice();
    CZYKAPIBase::setDevice(device);
    if (changed || !m_pMutex)
        makeMutex();
}

// Called again for each new device, since the name contains its serial number. Without a device,
// or without memory, there is no mutex, and process() and deviceSign() then fail at their lock
// test. A device without a serial number uses the bare prefix.
void CCryptoImpl::makeMutex() {
    m_pMutex.reset();
    m_bOwnsMutex = false;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return;
    std::string name = MUTEX_PREFIX;
    if (device->serialNumber() != nullptr)
        name += device->serialNumber();
    m_pMutex.reset(new (std::nothrow) CNamedMutex(name.c_str()));
    m_bOwnsMutex = m_pMutex != nullptr;
}

ZYKStatus CCryptoImpl::getCryptoType(DWORD& type) {
    // Set first, so the caller has a defined value on each failing path below.
    type = CRYPTO_NONE;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CVersion version;
    if (device->getVersion(version) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    DWORD raw = 0;
    if (version < kCryptoFirmware43) {
        CPrivateCommand0114 info;
        if (!runCommand(local.handle(), info))
            return ZYK_COMM_FAILURE;
        raw = info.cryptoType();
    } else {
        CPrivateCommand0360 config;
        if (!runCommand(local.handle(), config))
            return ZYK_COMM_FAILURE;
        raw = config.getDword(2);
    }
    // 0, 1 and 2 are passed on as they are; a larger answer, such as 5, is treated as no crypto.
    type = raw <= 2 ? raw : DWORD(CRYPTO_NONE);
    return ZYK_OK;
}

ZYKStatus CCryptoImpl::isSupported() {
    DWORD type = CRYPTO_NONE;
    ZYKStatus result = getCryptoType(type);
    if (result != ZYK_OK)
        return result;
    // A failed query has already returned its own error, so ZYK_NOT_SUPPORTED means that the drive
    // did answer.
    return type == CRYPTO_NONE ? ZYK_NOT_SUPPORTED : ZYK_OK;
}

ZYKStatus CCryptoImpl::getDevicePublicKey(BYTE* key64) {
    if (key64 == nullptr)
        return ZYK_WRONG_PARAMETERS;
    std::optional<CLocalHandle> local;
    if (!openLocalHandle(getDevice(), local))
        return ZYK_COMM_FAILURE;
    CPrivateCommand0101 modulus;
    // A short answer is refused before the copy, which would otherwise read past what the drive
    // sent; key64 stays untouched.
    if (!runCommand(local->handle(), modulus) || modulus.dataLength() < BLOCK)
        return ZYK_COMM_FAILURE;
    std::memcpy(key64, modulus.buffer(), BLOCK);
    return ZYK_OK;
}

ZYKStatus CCryptoImpl::encipher(const BYTE* key24, const BYTE* input, BYTE* output, long length) {
    return process(1, key24, input, output, length);
}

ZYKStatus CCryptoImpl::decipher(const BYTE* key24, const BYTE* input, BYTE* output, long length) {
    return process(0, key24, input, output, length);
}

// Mode 1 enciphers and 0 deciphers. The type is asked before the arguments are checked, so a drive
// without crypto answers ZYK_NOT_SUPPORTED even to bad arguments.
ZYKStatus CCryptoImpl::process(WORD mode, const BYTE* key24, const BYTE* input, BYTE* output, long length) {
    DWORD type = CRYPTO_NONE;
    ZYKStatus result = getCryptoType(type);
    if (result != ZYK_OK)
        return result;
    if (type == CRYPTO_NONE)
        return ZYK_NOT_SUPPORTED;
    if (length <= 0 || key24 == nullptr || input == nullptr || output == nullptr)
        return ZYK_WRONG_PARAMETERS;
    // Type 0 takes whole pieces only, the other types any multiple of 8. With them the last piece
    // may be shorter than PIECE.
    if ((type == 0 && length % PIECE != 0) || (type != 0 && length % 8 != 0))
        return ZYK_WRONG_PARAMETERS;
    // Held across the whole loop: each piece is sent with one command and fetched with the next,
    // and a foreign command in between could mix up the data.
    CHeld held(m_pMutex.get());
    if (!held.locked()) {
        ZYK_LOG_ERROR("CCryptoImpl - the crypto mutex cannot be taken");
        return ZYK_COMM_FAILURE;
    }
    // The device cannot be null here, because getCryptoType() has already failed in that case.
    CLocalHandle local(*getDevice());
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0116 in(mode, key24);
    CPrivateCommand0117 out;
    for (long offset = 0; offset < length;) {
        DWORD piece = DWORD(std::min<long>(length - offset, PIECE));
        if (!in.setPiece(input + offset, piece))
            return ZYK_WRONG_PARAMETERS;
        out.setPieceLength(WORD(piece));
        // If a later piece fails, the earlier ones are already in the output, so it must not be
        // used after an error.
        if (!runCommand(local.handle(), in) || !runCommand(local.handle(), out) || out.dataLength() < piece)
            return ZYK_COMM_FAILURE;
        std::memcpy(output + offset, out.buffer(), piece);
        offset += long(piece);
    }
    return ZYK_OK;
}

ZYKStatus CCryptoImpl::deviceSign(const BYTE* challenge63, BYTE* signature64) {
    if (challenge63 == nullptr || signature64 == nullptr)
        return ZYK_WRONG_PARAMETERS;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    // The exchange ends with 0x0109, which would end any session on the drive, and its 0x0103
    // must not land inside another handshake: the session lock first, then the crypto mutex
    // (the same order everywhere).
    std::string sessionName = CSecureSession::LOCK_PREFIX;
    if (device->serialNumber() != nullptr)
        sessionName += device->serialNumber();
    CNamedMutex sessionLock(sessionName.c_str());
    CHeld session(&sessionLock);
    CHeld held(m_pMutex.get());
    // If just one of the two was obtained, its CHeld releases it on return.
    if (!session.locked() || !held.locked()) {
        ZYK_LOG_ERROR("CCryptoImpl - the drive's locks cannot be taken");
        return ZYK_COMM_FAILURE;
    }
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0103 challenge(challenge63);
    CPrivateCommand0104 answer;
    CPrivateCommand0109 close;
    bool ok = runCommand(local.handle(), challenge) && runCommand(local.handle(), answer);
    // The closing command is sent even when the exchange failed. It stands left of && so that a
    // false `ok` cannot skip it.
    ok = runCommand(local.handle(), close) && ok;
    if (!ok || answer.dataLength() < BLOCK)
        return ZYK_COMM_FAILURE;
    std::memcpy(signature64, answer.buffer(), BLOCK);
    return ZYK_OK;
}

ZYKStatus CCryptoImpl::verify(const BYTE* key64, const BYTE* expected63, const BYTE* signature64) {
    if (key64 == nullptr || expected63 == nullptr || signature64 == nullptr)
        return ZYK_WRONG_PARAMETERS;
    MPWord n[RSA_MODULUS_WORDS], s[RSA_MODULUS_WORDS], r[RSA_MODULUS_WORDS];
    for (int i = 0; i < RSA_MODULUS_WORDS; ++i) {
        // Key and signature are read as little-endian words: the bytes 01 02 03 04 become
        // 0x04030201. The result is turned back into bytes in the same order below.
        n[i] = MPWord(key64[4 * i]) | MPWord(key64[4 * i + 1]) << 8 | MPWord(key64[4 * i + 2]) << 16 |
               MPWord(key64[4 * i + 3]) << 24;
        s[i] = MPWord(signature64[4 * i]) | MPWord(signature64[4 * i + 1]) << 8 |
               MPWord(signature64[4 * i + 2]) << 16 | MPWord(signature64[4 * i + 3]) << 24;
    }
    bool computed;
    {
        CHeld held(m_pMutex.get());
        computed = CRSAContext::rsaPublicOp3(s, n, r);
    }
    BYTE block[BLOCK];
    for (int i = 0; i < RSA_MODULUS_WORDS; ++i) {
        for (int b = 0; b < 4; ++b)
            block[4 * i + b] = BYTE(r[i] >> (8 * b));
    }
    // Only the first CHALLENGE bytes of the block are compared. A failed computation and a
    // mismatch give the same status.
    bool same = computed && std::memcmp(block, expected63, CHALLENGE) == 0;
    secureWipe(block, sizeof block);
    secureWipe(r, sizeof r);
    return same ? ZYK_OK : ZYK_ERROR_OCCURED;
}

ZYKStatus CCryptoImpl::getRandomBytes(BYTE* output, long count) {
    if (output == nullptr || count <= 0)
        return ZYK_WRONG_PARAMETERS;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CVersion version;
    if (device->getVersion(version) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    if (version < kCryptoFirmware43)
        return ZYK_NOT_SUPPORTED;
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    long produced = 0;
    while (produced < count) {
        CPrivateCommand0307 random;
        if (!runCommand(local.handle(), random))
            return ZYK_COMM_FAILURE;
        // Only the bytes the drive actually sent count; an answer without any would never end
        // the loop. What was copied before stays in the output.
        if (random.transferredLength() == 0 || random.buffer() == nullptr) {
            ZYK_LOG_ERROR("CCryptoImpl - the drive answered no random bytes");
            return ZYK_COMM_FAILURE;
        }
        // The last answer is cut to what is still missing: at 64 bytes per answer, a request for
        // 100 would copy 64 and then 36.
        long n = std::min<long>(long(random.transferredLength()), count - produced);
        std::memcpy(output + produced, random.buffer(), size_t(n));
        produced += n;
    }
    return ZYK_OK;
}

ZYKStatus CCryptoImpl::generateHostKeyPair(BYTE* modulus64, BYTE* privateExponent64) {
    if (modulus64 == nullptr || privateExponent64 == nullptr)
        return ZYK_WRONG_PARAMETERS;
    // The drive is asked for nothing but its firmware version, which the RSA context is set up
    // with; no handle is opened here.
    CZYKImpl* device = getDevice();
    CVersion version;
    if (device == nullptr || device->getVersion(version) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    CRSAContext rsa(version);
    if (!rsa.generateKeyPair(modulus64, privateExponent64))
        return ZYK_INTERNAL_ERROR;
    return ZYK_OK;
}

} // namespace zyk
