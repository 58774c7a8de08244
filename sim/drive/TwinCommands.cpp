// Twin pairing. Each Privacy Zone has a 32-byte twin secret, kept in the drive's folder (file
// "twin-secret.bin", mode 0600, never in the state file or a log). The file binds the secret
// to the zone's salted password hash, so a new zone (0x0041) or a new password (0x004B) makes
// a new secret and old twin data die. 0x0300 (the spread computer identity and the password
// block) and 0x0304 (identity and twin data) are accepted only enciphered in a started
// session; 0x0303 answers the twin data HMAC-SHA-512(secret, identity bytes 0..13)
// enciphered. 0x0422 tells whether twin data opened the visible Privacy Zone.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace qmsim {

namespace {

constexpr const char* TWIN_FILE = "twin-secret.bin";
constexpr size_t SECRET = 32;
constexpr size_t TAG = 32;
constexpr size_t ID_BYTES = 14;
constexpr size_t BLOCK = 16;

// The binding of a secret to the zone: SHA-256 over the stored salt and hash texts.
bool zoneTag(const DriveState& state, uint8_t* tag) {
    unsigned int n = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(md, state.passwordSalt.data(), state.passwordSalt.size()) == 1 &&
              EVP_DigestUpdate(md, "/", 1) == 1 &&
              EVP_DigestUpdate(md, state.passwordHash.data(), state.passwordHash.size()) == 1 &&
              EVP_DigestFinal_ex(md, tag, &n) == 1 && n == TAG;
    EVP_MD_CTX_free(md);
    return ok;
}

// The twin secret of the current zone: read from the file when it belongs to this zone, else
// made and stored. False when there is no zone or the file cannot be written.
bool twinSecret(const FirmwareContext& ctx, uint8_t* secret) {
    if (ctx.state.secureSectors == 0 || ctx.state.passwordHash.empty()) {
        return false;
    }
    uint8_t tag[TAG];
    if (!zoneTag(ctx.state, tag)) {
        return false;
    }
    const std::string path = joinPath(ctx.folder, TWIN_FILE);
    {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool same = bytes.size() == TAG + SECRET && CRYPTO_memcmp(bytes.data(), tag, TAG) == 0;
        if (same) {
            std::memcpy(secret, bytes.data() + TAG, SECRET);
        }
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (same) {
            return true;
        }
    }
    if (RAND_bytes(secret, SECRET) != 1) {
        return false;
    }
    std::string text(reinterpret_cast<const char*>(tag), TAG);
    text.append(reinterpret_cast<const char*>(secret), SECRET);
    std::string error;
    // writeFileAtomically creates the file with mode 0600; chmod keeps an older file private.
    bool ok = writeFileAtomically(path, text, error) && ::chmod(path.c_str(), 0600) == 0;
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) {
        OPENSSL_cleanse(secret, SECRET);
    }
    return ok;
}

// The twin data of a spread identity under the zone's secret.
bool twinData(const FirmwareContext& ctx, const uint8_t* spread, uint8_t* out64) {
    uint8_t secret[SECRET];
    if (!twinSecret(ctx, secret)) {
        return false;
    }
    unsigned int n = 0;
    bool ok = HMAC(EVP_sha512(), secret, int(SECRET), spread, ID_BYTES, out64, &n) != nullptr && n == 64;
    OPENSSL_cleanse(secret, sizeof secret);
    return ok;
}

bool allZero(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        any |= p[i];
    }
    return any == 0;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Enciphers an answer in place under the started session (AES-128-ECB).
bool encipherInSession(FirmwareContext& ctx, uint8_t* data, size_t length) {
    if (!ctx.session.started() || length % 16 != 0 || length > 64) {
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher(EVP_CIPHER_CTX_new());
    uint8_t out[64];
    int n = 0, tail = 0;
    bool ok = cipher &&
              EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_ecb(), nullptr, ctx.session.secret.data(),
                                 nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(cipher.get(), 0) == 1 &&
              EVP_EncryptUpdate(cipher.get(), out, &n, data, int(length)) == 1 &&
              EVP_EncryptFinal_ex(cipher.get(), out + n, &tail) == 1 && size_t(n + tail) == length;
    if (ok) {
        std::memcpy(data, out, length);
    }
    OPENSSL_cleanse(out, sizeof out);
    return ok;
}

// The password check of 0x0042: a wrong block is counted (and saved) before it is refused;
// a locked drive refuses unchecked.
CommandOutcome checkPassword(FirmwareContext& ctx, const uint8_t* block) {
    const bool counts = !ctx.below43();
    if (counts && ctx.state.locked) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    if (allZero(block, BLOCK) || !zonePasswordMatches(ctx.state, block)) {
        DriveState before = ctx.state;
        if (ctx.state.failedAttempts < UINT32_MAX) {
            ++ctx.state.failedAttempts;
        }
        if (counts && ctx.state.failedAttempts >= ctx.profile.passwordAttempts) {
            ctx.state.locked = 1;
        }
        if (!ctx.saveState()) {
            ctx.state = before;
            return CommandOutcome::check(sense::InternalTargetFailure);
        }
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    // A good password clears the counter, as a good login does.
    if (ctx.state.failedAttempts != 0) {
        DriveState before = ctx.state;
        ctx.state.failedAttempts = 0;
        if (!ctx.saveState()) {
            ctx.state = before;
            return CommandOutcome::check(sense::InternalTargetFailure);
        }
    }
    return CommandOutcome::good();
}

CommandOutcome requestTwinData(FirmwareContext& ctx, const PrivateCall& c) {
    ctx.twinAnswerReady = false;
    if (!decipherInSession(ctx, c.data, c.length)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    if (ctx.state.secureSectors == 0) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    CommandOutcome checked = checkPassword(ctx, c.data + BLOCK);
    if (!checked.sense.isNone()) {
        return checked;
    }
    if (!twinData(ctx, c.data, ctx.twinAnswer.data())) {
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    ctx.twinAnswerReady = true;
    return CommandOutcome::good();
}

CommandOutcome answerTwinData(FirmwareContext& ctx, const PrivateCall& c) {
    if (!ctx.twinAnswerReady || !ctx.session.started()) {
        return CommandOutcome::check(CommandSequenceError);
    }
    std::memcpy(c.data, ctx.twinAnswer.data(), c.length);
    OPENSSL_cleanse(ctx.twinAnswer.data(), ctx.twinAnswer.size());
    ctx.twinAnswerReady = false;
    if (!encipherInSession(ctx, c.data, c.length)) {
        OPENSSL_cleanse(c.data, c.length);
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    return CommandOutcome::good(c.length);
}

CommandOutcome registerTwinData(FirmwareContext& ctx, const PrivateCall& c) {
    if (!decipherInSession(ctx, c.data, c.length)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    if (ctx.state.secureSectors == 0) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    DriveState before = ctx.state;
    uint64_t first = ctx.visibleFirstSector();
    uint32_t count = ctx.visibleSectors();
    if (allZero(c.data, c.length)) {
        ctx.state.loggedIn = 0;
        ctx.twinOpened = false;
    } else {
        uint8_t expected[64];
        bool ok = c.data[14] == 0 && c.data[15] == 0 && twinData(ctx, c.data, expected) &&
                  CRYPTO_memcmp(expected, c.data + BLOCK, 64) == 0;
        OPENSSL_cleanse(expected, sizeof expected);
        if (!ok) {
            return CommandOutcome::check(sense::InvalidFieldInParameterList);
        }
        ctx.state.loggedIn = 1;
        ctx.state.failedAttempts = 0;
    }
    if (!ctx.saveState()) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    ctx.twinOpened = ctx.state.loggedIn != 0;
    if (first != ctx.visibleFirstSector() || count != ctx.visibleSectors()) {
        ctx.unitAttention = sense::MediumMayHaveChanged;
    }
    return CommandOutcome::good();
}

CommandOutcome twinState(FirmwareContext& ctx, const PrivateCall& c) {
    putLE32(c.data, ctx.twinOpened && ctx.state.loggedIn ? 1 : 0);
    return CommandOutcome::good(c.length);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0300, "2.5", nullptr, requestTwinData},
    {0x0303, "2.5", nullptr, answerTwinData},
    {0x0304, "2.5", nullptr, registerTwinData},
    {0x0422, "5.0", nullptr, twinState},
};

} // namespace

std::span<const PrivateHandlerEntry> twinCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
