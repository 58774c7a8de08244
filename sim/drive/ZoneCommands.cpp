// The Privacy Zone: 0x0041 sets its size and password, 0x0042 switches the visible side.
// The password is kept only as SHA-256 over a random salt and the 16-byte block and compared
// in constant time. From firmware "4.3" wrong passwords count towards the drive's limit; at
// the limit every login is refused unchecked until a new 0x0041. In configuration mode 1
// both commands are accepted only enciphered in a started session.
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace qmsim {

namespace {

constexpr size_t BLOCK = 16;
constexpr size_t SALT = 16;

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool unhex(const std::string& text, uint8_t* out, size_t n) {
    if (text.size() != 2 * n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
        out[i] = uint8_t(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    return true;
}

bool digest(const uint8_t* salt, const uint8_t* block, uint8_t* out) {
    unsigned int n = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(md, salt, SALT) == 1 && EVP_DigestUpdate(md, block, BLOCK) == 1 &&
              EVP_DigestFinal_ex(md, out, &n) == 1 && n == 32;
    EVP_MD_CTX_free(md);
    return ok;
}

bool allZero(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        any |= p[i];
    }
    return any == 0;
}

// True when the block is the zone's password; constant time in the block's contents.
bool matchesPassword(const DriveState& state, const uint8_t* block) {
    uint8_t salt[SALT], stored[32], given[32];
    bool ok = unhex(state.passwordSalt, salt, SALT) && unhex(state.passwordHash, stored, 32) &&
              digest(salt, block, given) && CRYPTO_memcmp(stored, given, 32) == 0;
    OPENSSL_cleanse(given, sizeof given);
    return ok;
}

// The data of a zone command as the drive works with it: deciphered in mode 1.
bool acceptData(FirmwareContext& ctx, const PrivateCall& c) {
    return !ctx.zoneCommandsNeedSession() || decipherInSession(ctx, c.data, c.length);
}

// Saves the state; on failure the old state comes back and the command fails.
CommandOutcome commit(FirmwareContext& ctx, const DriveState& before, uint64_t first, uint32_t count) {
    if (!ctx.saveState()) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    if (first != ctx.visibleFirstSector() || count != ctx.visibleSectors()) {
        ctx.unitAttention = sense::MediumMayHaveChanged;
    }
    return CommandOutcome::good();
}

} // namespace

bool zonePasswordMatches(const DriveState& state, const uint8_t* block) {
    return matchesPassword(state, block);
}

// The rules of 0x0041 on its clear data: units, then the password block.
CommandOutcome applyZoneConfiguration(FirmwareContext& ctx, const uint8_t* data) {
    const uint32_t units = getLE32(data);
    const uint8_t* block = data + 4;
    const uint64_t total = ctx.profile.totalSectors();
    const uint64_t unit = ctx.profile.allocationUnit;
    if (ctx.state.loggedIn) {
        return CommandOutcome::check(CommandSequenceError);
    }
    if (ctx.unitWriteProtected()) {
        return CommandOutcome::check(sense::WriteProtected);
    }
    if (uint64_t(units) * unit + unit > total || (units > 0 && allZero(block, BLOCK))) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    DriveState before = ctx.state;
    uint64_t first = ctx.visibleFirstSector();
    uint32_t count = ctx.visibleSectors();
    ctx.state.secureSectors = uint32_t(uint64_t(units) * unit);
    ctx.state.failedAttempts = 0;
    ctx.state.locked = 0;
    ctx.state.passwordSalt.clear();
    ctx.state.passwordHash.clear();
    if (units > 0) {
        uint8_t salt[SALT], hash[32];
        if (RAND_bytes(salt, SALT) != 1 || !digest(salt, block, hash)) {
            ctx.state = before;
            return CommandOutcome::check(sense::InternalTargetFailure);
        }
        ctx.state.passwordSalt = hex(salt, SALT);
        ctx.state.passwordHash = hex(hash, sizeof hash);
    }
    return commit(ctx, before, first, count);
}

namespace {

CommandOutcome configureZone(FirmwareContext& ctx, const PrivateCall& c) {
    if (!acceptData(ctx, c)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    return applyZoneConfiguration(ctx, c.data);
}

CommandOutcome switchSides(FirmwareContext& ctx, const PrivateCall& c) {
    if (!acceptData(ctx, c)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    if (ctx.state.secureSectors == 0) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    const uint8_t* block = c.data;
    DriveState before = ctx.state;
    uint64_t first = ctx.visibleFirstSector();
    uint32_t count = ctx.visibleSectors();
    if (allZero(block, BLOCK)) {
        // Back to the Public Zone shows less, never more: allowed also on a locked drive.
        ctx.state.loggedIn = 0;
        return commit(ctx, before, first, count);
    }
    const bool counts = !ctx.below43();
    if (counts && ctx.state.locked) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    if (!matchesPassword(ctx.state, block)) {
        // The failure is on disk before it is answered, so a replug cannot undo it.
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
    ctx.state.loggedIn = 1;
    ctx.state.failedAttempts = 0;
    return commit(ctx, before, first, count);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0041, "2.5", nullptr, configureZone},
    {0x0042, "2.5", nullptr, switchSides},
};

} // namespace

std::span<const PrivateHandlerEntry> zoneCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim

namespace qmsim {

bool DriveFirmware::configureZone(uint64_t bytes, const uint8_t* block16, uint64_t& firstSector,
                                  uint32_t& sectors, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    FirmwareContext& ctx = *m_ctx;
    const uint64_t unitBytes = uint64_t(ctx.profile.allocationUnit) * 512;
    if (unitBytes == 0 || bytes % unitBytes != 0) {
        error = "the zone size must be a whole number of allocation units (" + std::to_string(unitBytes) +
                " bytes)";
        return false;
    }
    if (bytes / unitBytes > UINT32_MAX) {
        error = "the zone is larger than the drive";
        return false;
    }
    uint8_t data[32] = {};
    putLE32(data, uint32_t(bytes / unitBytes));
    std::memcpy(data + 4, block16, BLOCK);
    // The firmware's own rules without the session: the drive's maker at work.
    CommandOutcome out = applyZoneConfiguration(ctx, data);
    OPENSSL_cleanse(data, sizeof data);
    if (!out.sense.isNone()) {
        error = ctx.state.loggedIn         ? "the Privacy Zone is the visible side; log out first"
                : ctx.unitWriteProtected() ? "the drive is write protected"
                : out.sense == sense::InternalTargetFailure
                    ? "the drive's state cannot be saved"
                    : "the zone does not fit the drive or the password is empty";
        return false;
    }
    firstSector = uint64_t(ctx.profile.totalSectors()) - ctx.state.secureSectors;
    sectors = ctx.state.secureSectors;
    return true;
}

} // namespace qmsim
