// The drive as a cipher engine (0x0114 its type and mode flags, 0x0116 one piece in under a
// caller key, 0x0117 the result out), random bytes (0x0307) and the layout word (0x0410).
// The ciphers come from libcrypto, so that a fault of the host's own cipher code shows.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace qmsim {

namespace proto = zyk::protocol;

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

uint16_t param16(const PrivateCall& c, size_t offset) {
    return uint16_t(c.params[offset] | c.params[offset + 1] << 8);
}

// The crypto type the drive reports: the 0x0360 word below "4.3" comes from 0x0114.
uint32_t cryptoType(const FirmwareContext& ctx) {
    return ctx.profile.cryptoType;
}

// 0x0114: word 0 the crypto type, word 1 the mode flags.
CommandOutcome cipherInfo(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    putLE32(c.data, cryptoType(ctx));
    putLE32(c.data + 4, ctx.profile.modeFlags);
    return CommandOutcome::good(c.length);
}

const EVP_CIPHER* cipherOf(uint32_t type) {
    switch (type) {
    case 0:
        return EVP_aes_192_cbc();
    case 1:
        return EVP_des_ede3_ecb();
    case 2:
        return EVP_des_ede3_cbc();
    default:
        return nullptr;
    }
}

// 0x0116: parameters u16 mode (1 encipher, 0 decipher), u16 piece; data the 24-byte key and
// the piece. Each piece is run on its own (a zero IV for the chained modes).
CommandOutcome cipherIn(FirmwareContext& ctx, const PrivateCall& c) {
    ctx.cipherPiece.ready = false;
    OPENSSL_cleanse(ctx.cipherPiece.data.data(), ctx.cipherPiece.data.size());
    uint16_t mode = param16(c, 0);
    uint16_t piece = param16(c, 2);
    uint32_t type = cryptoType(ctx);
    const EVP_CIPHER* cipher = cipherOf(type);
    size_t block = type == 0 ? 16 : 8;
    if (!cipher) {
        return CommandOutcome::check(sense::InvalidOpcode);
    }
    if (mode > 1 || piece == 0 || piece > proto::CIPHER_PIECE_MAX || piece % block != 0) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    if (c.length != proto::CIPHER_KEY_SIZE + piece) {
        return CommandOutcome::check(sense::ParameterListLengthError);
    }
    static const uint8_t zeroIv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cx(EVP_CIPHER_CTX_new());
    int n = 0, tail = 0;
    bool ok = cx && EVP_CipherInit_ex(cx.get(), cipher, nullptr, c.data, zeroIv, mode) == 1 &&
              EVP_CIPHER_CTX_set_padding(cx.get(), 0) == 1 &&
              EVP_CipherUpdate(cx.get(), ctx.cipherPiece.data.data(), &n, c.data + proto::CIPHER_KEY_SIZE,
                               int(piece)) == 1 &&
              EVP_CipherFinal_ex(cx.get(), ctx.cipherPiece.data.data() + n, &tail) == 1 &&
              size_t(n + tail) == piece;
    // The key is not kept: it lives only in the cipher context, which is wiped when freed.
    if (!ok) {
        OPENSSL_cleanse(ctx.cipherPiece.data.data(), ctx.cipherPiece.data.size());
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    ctx.cipherPiece.ready = true;
    ctx.cipherPiece.length = piece;
    return CommandOutcome::good();
}

// 0x0117: parameter u16 piece; the result of the last 0x0116 of that length, once.
CommandOutcome cipherOut(FirmwareContext& ctx, const PrivateCall& c) {
    FirmwareContext::CipherPiece& p = ctx.cipherPiece;
    if (!p.ready || param16(c, 0) != p.length) {
        return CommandOutcome::check(CommandSequenceError);
    }
    std::memset(c.data, 0, c.length);
    std::memcpy(c.data, p.data.data(), p.length);
    p.ready = false;
    OPENSSL_cleanse(p.data.data(), p.data.size());
    return CommandOutcome::good(c.length);
}

// 0x0307: 64 random bytes.
CommandOutcome randomBytes(FirmwareContext&, const PrivateCall& c) {
    if (RAND_bytes(c.data, int(c.length)) != 1) {
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    return CommandOutcome::good(c.length);
}

// 0x0410: word 1 the layout value of the profile.
CommandOutcome layoutInfo(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    putLE32(c.data + 4, ctx.profile.layoutInfo);
    return CommandOutcome::good(c.length);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0114, "3.0", nullptr, cipherInfo}, {0x0116, "3.0", nullptr, cipherIn},
    {0x0117, "3.0", nullptr, cipherOut},  {0x0307, "4.3", nullptr, randomBytes},
    {0x0410, "5.0", nullptr, layoutInfo},
};

} // namespace

std::span<const PrivateHandlerEntry> cryptoCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
