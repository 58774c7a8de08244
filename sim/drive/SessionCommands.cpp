// The drive's side of the secure session: 0x0101 to 0x0108 the handshake, the start commands
// 0x0352, 0x0110 and 0x0BB8, 0x0109 the close; and the deciphering of command data under a
// started session. Every step out of order, a host modulus the drive cannot use, a challenge
// whose top byte is not 0 or a host proof that does not check is refused and resets the
// handshake. Random blocks come from libcrypto's generator.
#include "sim/drive/FirmwareCore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace qmsim {

void SessionState::reset() {
    step = Step::Idle;
    signPending = false;
    startCommand = 0;
    cdSectorKeyReady = false;
    OPENSSL_cleanse(cdSectorKey.data(), cdSectorKey.size());
    cdCipher.reset();
    for (RsaBlock* b : {&hostModulus, &driveAnswer, &driveChallenge, &hostShare, &secret}) {
        OPENSSL_cleanse(b->data(), b->size());
    }
}

namespace {

using Step = SessionState::Step;

// Between 0x0102 and the start command.
bool inProgress(const SessionState& s) {
    return s.step != Step::Idle && s.step != Step::Started;
}

CommandOutcome refuse(FirmwareContext& ctx, Sense s = CommandSequenceError) {
    ctx.session.reset();
    return CommandOutcome::check(s);
}

bool keys(FirmwareContext& ctx, DriveKeyPair& out) {
    std::string error;
    return driveKeyPair(ctx.folder, driveKeyExponent(ctx.profile.firmware), out, error);
}

// 0x0101: the drive's modulus. Asked on its own too (the token write), so it changes nothing.
CommandOutcome driveModulus(FirmwareContext& ctx, const PrivateCall& c) {
    DriveKeyPair k;
    if (!keys(ctx, k)) {
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    std::memcpy(c.data, k.modulus.data(), RSA_BLOCK);
    return CommandOutcome::good(c.length);
}

// 0x0102: a handshake starts over with the host's modulus.
CommandOutcome hostModulus(FirmwareContext& ctx, const PrivateCall& c) {
    ctx.session.reset();
    if (!usableModulus(c.data)) {
        return refuse(ctx, sense::InvalidFieldInParameterList);
    }
    std::memcpy(ctx.session.hostModulus.data(), c.data, RSA_BLOCK);
    ctx.session.step = Step::HostKey;
    return CommandOutcome::good();
}

// 0x0103: the host's challenge; the drive signs it with its private key. Outside a
// handshake it is a sign request answered by the next 0x0104.
CommandOutcome hostChallenge(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    bool inHandshake = s.step == Step::HostKey;
    if (!inHandshake && inProgress(s)) {
        return refuse(ctx);
    }
    if (c.data[RSA_BLOCK - 1] != 0) {
        if (inHandshake) {
            return refuse(ctx, sense::InvalidFieldInParameterList);
        }
        s.signPending = false;
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    DriveKeyPair k;
    // Inside a handshake the firmware's own exponent; a sign request always answers under the
    // private exponent of e = 3, which the host's verification uses on every firmware.
    bool signedOk = keys(ctx, k) && (inHandshake ? rsaPrivate(k, c.data, s.driveAnswer.data())
                                                 : rsaSignE3(k, c.data, s.driveAnswer.data()));
    if (!signedOk) {
        return inHandshake ? refuse(ctx, sense::InternalTargetFailure)
                           : CommandOutcome::check(sense::InternalTargetFailure);
    }
    if (inHandshake) {
        s.step = Step::HostChallenge;
    } else {
        s.signPending = true;
    }
    return CommandOutcome::good();
}

// 0x0104: the drive's answer to the challenge.
CommandOutcome driveAnswer(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    if (s.step == Step::HostChallenge) {
        s.step = Step::DriveAnswered;
    } else if (inProgress(s)) {
        return refuse(ctx);
    } else if (s.signPending) {
        s.signPending = false;
    } else {
        return CommandOutcome::check(CommandSequenceError); // no sign request: nothing to end
    }
    std::memcpy(c.data, s.driveAnswer.data(), RSA_BLOCK);
    OPENSSL_cleanse(s.driveAnswer.data(), RSA_BLOCK);
    return CommandOutcome::good(c.length);
}

// 0x0105: the drive's challenge to the host; the top byte is 0 so that it lies below any
// usable host modulus.
CommandOutcome driveChallenge(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    if (s.step != Step::DriveAnswered) {
        return refuse(ctx);
    }
    if (RAND_bytes(s.driveChallenge.data(), int(RSA_BLOCK)) != 1) {
        return refuse(ctx, sense::InternalTargetFailure);
    }
    s.driveChallenge[RSA_BLOCK - 1] = 0;
    std::memcpy(c.data, s.driveChallenge.data(), RSA_BLOCK);
    s.step = Step::DriveChallenge;
    return CommandOutcome::good(c.length);
}

// 0x0106: the host's proof: its answer raised to the public exponent gives the challenge.
CommandOutcome hostProof(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    if (s.step != Step::DriveChallenge) {
        return refuse(ctx);
    }
    RsaBlock check{};
    bool ok = rsaPublic(c.data, s.hostModulus.data(), driveKeyExponent(ctx.profile.firmware), check.data()) &&
              CRYPTO_memcmp(check.data(), s.driveChallenge.data(), RSA_BLOCK) == 0;
    if (!ok) {
        return refuse(ctx, sense::InvalidFieldInParameterList);
    }
    s.step = Step::HostProven;
    return CommandOutcome::good();
}

// 0x0107: the host's share, enciphered for the drive.
CommandOutcome hostShare(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    if (s.step != Step::HostProven) {
        return refuse(ctx);
    }
    DriveKeyPair k;
    if (!keys(ctx, k) || !rsaPrivate(k, c.data, s.hostShare.data())) {
        return refuse(ctx, sense::InvalidFieldInParameterList);
    }
    s.step = Step::HostShare;
    return CommandOutcome::good();
}

// 0x0108: the drive's share, enciphered for the host; the secret is the XOR of both shares.
CommandOutcome driveShare(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    if (s.step != Step::HostShare) {
        return refuse(ctx);
    }
    RsaBlock share{};
    if (RAND_bytes(share.data(), int(RSA_BLOCK)) != 1) {
        return refuse(ctx, sense::InternalTargetFailure);
    }
    share[RSA_BLOCK - 1] &= 0x7F;
    if (!rsaPublic(share.data(), s.hostModulus.data(), driveKeyExponent(ctx.profile.firmware), c.data)) {
        OPENSSL_cleanse(share.data(), RSA_BLOCK);
        return refuse(ctx, sense::InternalTargetFailure);
    }
    for (size_t i = 0; i < RSA_BLOCK; ++i) {
        s.secret[i] = uint8_t(share[i] ^ s.hostShare[i]);
    }
    OPENSSL_cleanse(share.data(), RSA_BLOCK);
    OPENSSL_cleanse(s.hostShare.data(), RSA_BLOCK);
    s.step = Step::Agreed;
    return CommandOutcome::good(c.length);
}

// 0x0352, 0x0110, 0x0BB8: start the session agreed by a full handshake.
CommandOutcome startSession(FirmwareContext& ctx, const PrivateCall& c) {
    SessionState& s = ctx.session;
    if (s.step != Step::Agreed) {
        return s.step == Step::Started ? CommandOutcome::check(CommandSequenceError) : refuse(ctx);
    }
    s.step = Step::Started;
    s.startCommand = c.code;
    return CommandOutcome::good();
}

// 0x0109: ends the session or a handshake under way; outside them it ends only a sign
// exchange.
CommandOutcome closeSession(FirmwareContext& ctx, const PrivateCall&) {
    if (ctx.session.started() || inProgress(ctx.session)) {
        ctx.session.reset();
    } else {
        ctx.session.signPending = false;
    }
    return CommandOutcome::good();
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0101, "2.5", nullptr, driveModulus},   {0x0102, "2.5", nullptr, hostModulus},
    {0x0103, "2.5", nullptr, hostChallenge},  {0x0104, "2.5", nullptr, driveAnswer},
    {0x0105, "2.5", nullptr, driveChallenge}, {0x0106, "2.5", nullptr, hostProof},
    {0x0107, "2.5", nullptr, hostShare},      {0x0108, "2.5", nullptr, driveShare},
    {0x0109, "2.5", nullptr, closeSession},   {0x0110, "2.5", nullptr, startSession},
    {0x0352, "2.5", nullptr, startSession},   {0x0BB8, "2.5", nullptr, startSession},
};

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

} // namespace

std::span<const PrivateHandlerEntry> sessionCommandHandlers() {
    return HANDLERS;
}

bool decipherInSession(FirmwareContext& ctx, uint8_t* data, size_t length) {
    if (!ctx.session.started() || length % 16 != 0 || length > 4096) {
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher(EVP_CIPHER_CTX_new());
    uint8_t plain[4096];
    int n = 0, tail = 0;
    bool ok = cipher &&
              EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_ecb(), nullptr, ctx.session.secret.data(),
                                 nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(cipher.get(), 0) == 1 &&
              EVP_DecryptUpdate(cipher.get(), plain, &n, data, int(length)) == 1 &&
              EVP_DecryptFinal_ex(cipher.get(), plain + n, &tail) == 1 && size_t(n + tail) == length;
    if (ok) {
        std::memcpy(data, plain, length);
        ctx.deciphered = true;
    }
    OPENSSL_cleanse(plain, sizeof plain);
    return ok;
}

} // namespace qmsim
