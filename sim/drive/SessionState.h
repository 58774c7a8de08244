// The drive's side of the secure session: where the handshake stands, the blocks it has
// exchanged and the agreed secret. Lives in memory only, so a replug ends every session.
#pragma once

#include "sim/drive/DriveKeys.h"
#include "sim/drive/ScsiTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qmsim {

struct FirmwareContext;

// A cipher context set up once for a session key, so that the sectors of a burn do not each
// expand the key again; freed, its schedule wiped, with the session.
class HeldCipher {
public:
    HeldCipher() = default;
    ~HeldCipher() { reset(); }
    HeldCipher(const HeldCipher&) = delete;
    HeldCipher& operator=(const HeldCipher&) = delete;
    // AES-128-ECB deciphering of `length` bytes (a multiple of 16) under `key`; the context is
    // set up anew when the key differs from the one it holds.
    bool decipher(const uint8_t* key, const uint8_t* in, uint8_t* out, size_t length);
    void reset();

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
    std::array<uint8_t, 16> m_key{};
};

// Refusal of a handshake step that comes out of order.
constexpr Sense CommandSequenceError{0x05, 0x2C, 0x00};

struct SessionState {
    enum class Step : uint8_t {
        Idle,           // no handshake
        HostKey,        // 0x0102 taken: the host's modulus is known
        HostChallenge,  // 0x0103 taken: the drive's answer is ready
        DriveAnswered,  // 0x0104 sent
        DriveChallenge, // 0x0105 sent
        HostProven,     // 0x0106 checked
        HostShare,      // 0x0107 taken
        Agreed,         // 0x0108 sent: a start command may start the session
        Started,        // a start command came: enciphered commands are accepted
    };
    Step step = Step::Idle;
    bool signPending = false; // 0x0103 outside a handshake: 0x0104 answers its signature
    uint16_t startCommand = 0;
    RsaBlock hostModulus{};
    RsaBlock driveAnswer{};
    RsaBlock driveChallenge{};
    RsaBlock hostShare{};
    RsaBlock secret{};
    // Generation 5: the sector key of the last 0x0400, good for one 0x3B of the CD area.
    std::array<uint8_t, 16> cdSectorKey{};
    bool cdSectorKeyReady = false;
    // The session key's deciphering of the CD area's sectors below generation 5.
    HeldCipher cdCipher;

    bool started() const { return step == Step::Started; }
    // Back to no handshake, every block wiped.
    void reset();
    ~SessionState() { reset(); }
};

} // namespace qmsim
