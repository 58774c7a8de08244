// The feature object "Crypto API": the drive as a cipher engine under a caller key, the
// drive's RSA public key, signatures by the drive and their check, random bytes from the
// drive and fresh host key pairs. Operations that must not interleave on one drive run under
// a named mutex per drive ("__ZYK_SDK_CRYPTO_IMPL_LOCK__" + serial), shared by processes.
#pragma once

#include "ZYKAPIBase.h"
#include "ZYKStatus.h"
#include "win32.h"

#include <memory>

namespace zyk {

class CNamedMutex;

class CCryptoImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Crypto API";
    static constexpr const char* MUTEX_PREFIX = "__ZYK_SDK_CRYPTO_IMPL_LOCK__";
    enum { KEY_SIZE = 24, BLOCK = 64, CHALLENGE = 63, PIECE = 512 };
    // Crypto types: 0 works on 512-byte multiples, 1 and 2 on 8-byte multiples, 3 none.
    enum { CRYPTO_NONE = 3 };

    CCryptoImpl();
    explicit CCryptoImpl(CZYKImpl* device);
    // The copy takes the mutex over; the source no longer owns it.
    CCryptoImpl(const CCryptoImpl& other);
    ~CCryptoImpl() override;

    CZYKAPIBase* clone() const override;
    void setDevice(CZYKImpl* device) override;

    ZYKStatus getCryptoType(DWORD& type);
    ZYKStatus isSupported();
    ZYKStatus getDevicePublicKey(BYTE* key64);
    ZYKStatus encipher(const BYTE* key24, const BYTE* input, BYTE* output, long length);
    ZYKStatus decipher(const BYTE* key24, const BYTE* input, BYTE* output, long length);
    // The drive signs the 63 challenge bytes (in a 64-byte block whose top byte is 0).
    ZYKStatus deviceSign(const BYTE* challenge63, BYTE* signature64);
    // signature^3 mod key: its first 63 bytes equal `expected` -> 0, else 104.
    ZYKStatus verify(const BYTE* key64, const BYTE* expected63, const BYTE* signature64);
    ZYKStatus getRandomBytes(BYTE* output, long count);
    ZYKStatus generateHostKeyPair(BYTE* modulus64, BYTE* privateExponent64);

private:
    ZYKStatus process(WORD mode, const BYTE* key24, const BYTE* input, BYTE* output, long length);
    void makeMutex();

    mutable std::unique_ptr<CNamedMutex> m_pMutex;
    mutable bool m_bOwnsMutex = false;
};

} // namespace zyk
