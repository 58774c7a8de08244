// The CD image store: the host writes the CD area's image with 0x3B (whole 2048-byte sectors
// at a sector index) or with 0xAA (one raw mode-1 CD sector of 2352 bytes whose header names
// its address). Both work in configuration modes 1 and 2, on logical unit 0, within the CD
// area's configured size. A secure CD area (0x0360 word 4 = 0) takes them only inside a
// session started with 0x0BB8: below generation 5 the data arrive enciphered with AES-128-ECB
// under the session key; in generation 5 each 0x3B follows a 0x0400, whose fresh sector key
// (answered enciphered under the session key) is good for that one command, and the data
// arrive deciphered under the session key after being enciphered under the sector key.
// The CD-ROM unit reads what was written at once and reports the medium change. A 0x3B may be
// a granted transfer: an open area stores the host's bytes as they are, a secure one deciphers
// them where the host left them; the host moves them into the image while the extent's record
// is checked.
#include "sim/drive/CdImageStore.h"
#include "sim/drive/FirmwareCore.h"
#include "sim/protocol/TextFile.h"
#include "source/access/ZYKProtocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace qmsim {

namespace proto = zyk::protocol;

namespace {

constexpr size_t RAW_SECTOR = 2352;
constexpr size_t RAW_HEADER = 16; // sync (12), address (3), mode (1)
constexpr uint8_t RAW_SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Frames before logical sector 0 on a CD (two seconds of lead-in).
constexpr uint32_t LEAD_IN_FRAMES = 150;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The cipher's implementation, looked up once: a burn deciphers every sector, and a look-up
// per sector costs as much as the deciphering. Null when the lookup failed (each use then
// names the cipher itself).
const EVP_CIPHER* fetchedAes128Ecb() {
    static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    return fetched;
}

// A length AES-128-ECB takes in one update: whole blocks, within an int.
bool wholeBlocks(size_t length) {
    return length % 16 == 0 && length <= size_t(INT32_MAX);
}

// Sets `cipher` up for AES-128-ECB under `key`, without padding.
bool setUpAes128Ecb(EVP_CIPHER_CTX* cipher, const uint8_t* key, bool encrypt) {
    const EVP_CIPHER* aes = fetchedAes128Ecb();
    return (aes ? EVP_CipherInit_ex2(cipher, aes, key, nullptr, encrypt ? 1 : 0, nullptr)
                : EVP_CipherInit_ex(cipher, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0)) == 1 &&
           EVP_CIPHER_CTX_set_padding(cipher, 0) == 1;
}

// AES-128-ECB over `length` bytes (a multiple of 16) from `in` to `out`. Each thread keeps one
// context for it, cleared (its key schedule wiped) after every use.
bool aesEcb(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out, size_t length) {
    if (!wholeBlocks(length)) {
        return false;
    }
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherFree> kept(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* cipher = kept.get();
    if (!cipher) {
        return false;
    }
    int n = 0, tail = 0;
    const bool ok =
        setUpAes128Ecb(cipher, key, encrypt) && EVP_CipherUpdate(cipher, out, &n, in, int(length)) == 1 &&
        EVP_CipherFinal_ex(cipher, out + n, &tail) == 1 && size_t(n + tail) == length;
    EVP_CIPHER_CTX_reset(cipher);
    return ok;
}

} // namespace

bool HeldCipher::decipher(const uint8_t* key, const uint8_t* in, uint8_t* out, size_t length) {
    if (!wholeBlocks(length)) {
        return false;
    }
    if (m_ctx != nullptr && CRYPTO_memcmp(m_key.data(), key, m_key.size()) != 0) {
        reset();
    }
    if (m_ctx == nullptr) {
        m_ctx = EVP_CIPHER_CTX_new();
        if (m_ctx == nullptr || !setUpAes128Ecb(m_ctx, key, false)) {
            reset();
            return false;
        }
        std::memcpy(m_key.data(), key, m_key.size());
    }
    // Without padding, ECB deciphers every whole block at once and keeps nothing back.
    int n = 0;
    return EVP_CipherUpdate(m_ctx, out, &n, in, int(length)) == 1 && size_t(n) == length;
}

void HeldCipher::reset() {
    if (m_ctx != nullptr) {
        EVP_CIPHER_CTX_free(m_ctx); // clears the key schedule
        m_ctx = nullptr;
    }
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

namespace {

// Bytes of the CD area the host may write: the configured size, within the flash's area.
uint64_t cdAreaBytes(const FirmwareContext& ctx) {
    return std::min<uint64_t>(uint64_t(ctx.state.cdSectors) * proto::SECTOR_SIZE, ctx.layout.cdBytes);
}

bool secureArea(const FirmwareContext& ctx) {
    return ctx.state.cdOpen == 0;
}

bool inCdSession(const FirmwareContext& ctx) {
    return ctx.session.started() && ctx.session.startCommand == 0x0BB8;
}

// The checks both image commands share; false with the refusal.
bool imageCommandAllowed(const FirmwareContext& ctx, const ScsiRequest& r, CommandOutcome& refusal) {
    if (r.lun != 0) {
        refusal = CommandOutcome::check(sense::LunNotSupported);
        return false;
    }
    if (ctx.notReady) {
        refusal = CommandOutcome::check(sense::NotReadyBecomingReady);
        return false;
    }
    if (!modeHasCdUnit(ctx.effectiveConfigMode()) || (secureArea(ctx) && !inCdSession(ctx))) {
        refusal = CommandOutcome::check(CommandSequenceError);
        return false;
    }
    return true;
}

// The extent's fixed-width record, as the drive keeps it: twenty decimal digits and a line
// end (every sector of a burn formats one).
constexpr int EXTENT_DIGITS = 20;
int formatExtent(uint64_t bytes, char (&text)[32]) {
    for (int i = EXTENT_DIGITS - 1; i >= 0; --i) {
        text[i] = char('0' + bytes % 10);
        bytes /= 10;
    }
    text[EXTENT_DIGITS] = '\n';
    text[EXTENT_DIGITS + 1] = '\0';
    return EXTENT_DIGITS + 1;
}

bool writeExtentTo(int fd, uint64_t bytes) {
    char text[32];
    const int n = formatExtent(bytes, text);
    return n > 0 && ::pwrite(fd, text, size_t(n), 0) == ssize_t(n);
}

// Whether the descriptor held still names the whole record: it was not removed or replaced
// (link count) nor cut short beside the drive (size), which would leave the mapping past the
// file's end. Times are not asked for: a query of them would make the next write stamp them
// anew, in the inode, with every sector of a burn.
bool recordStillWhole(int fd, uint64_t wanted) {
    struct statx held {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_NLINK | STATX_SIZE, &held) == 0 &&
        (held.stx_mask & (STATX_NLINK | STATX_SIZE)) == (STATX_NLINK | STATX_SIZE)) {
        return held.stx_nlink > 0 && held.stx_size >= wanted;
    }
    struct stat old {};
    return ::fstat(fd, &old) == 0 && old.st_nlink > 0 && uint64_t(old.st_size) >= wanted;
}

// The check of the held record, run beside the sector's write into the image.
struct RecordCheck {
    int fd = -1;
    uint64_t wanted = 0;
    bool whole = false;
    static void run(void* self) {
        auto* c = static_cast<RecordCheck*>(self);
        c->whole = recordStillWhole(c->fd, c->wanted);
    }
};

// Rewrites the extent's record in place (a burn grows the extent with every sector): the first
// time through a write call, which gives the file its fixed width, then through the shared
// mapping of the descriptor the drive keeps open. A record removed or cut short meanwhile is
// made anew at its path; a descriptor that fails is dropped and opened anew once. `checked`
// is the check of the held descriptor made for this command, or null to make it here.
bool recordExtent(FirmwareContext& ctx, uint64_t bytes, const RecordCheck* checked) {
    char text[32];
    const int n = formatExtent(bytes, text);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ctx.cdExtentFile.fd() >= 0) {
            const bool whole = attempt == 0 && checked != nullptr && checked->fd == ctx.cdExtentFile.fd()
                                   ? checked->whole
                                   : recordStillWhole(ctx.cdExtentFile.fd(), uint64_t(n));
            if (!whole) {
                ctx.cdExtentMap.reset();
                ctx.cdExtentFile.reset();
            }
        }
        if (ctx.cdExtentMap.data() != nullptr && ctx.cdExtentMap.size() == size_t(n)) {
            std::memcpy(ctx.cdExtentMap.data(), text, size_t(n));
            return true;
        }
        if (ctx.cdExtentFile.fd() < 0) {
            const std::string path = joinPath(ctx.folder, CD_EXTENT_FILE);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            ctx.cdExtentFile.reset(fd);
        }
        if (writeExtentTo(ctx.cdExtentFile.fd(), bytes)) {
            // Without a mapping the next sector writes again; the record is right either way.
            ctx.cdExtentMap.map(ctx.cdExtentFile.fd(), size_t(n));
            return true;
        }
        ctx.cdExtentMap.reset();
        ctx.cdExtentFile.reset();
    }
    return false;
}

// How a sector's bytes went into the image.
enum class Put { Refused, Failed, Written };

// Puts `length` bytes at `offset` of the CD area and raises the CD unit's medium change. A
// write at sector 0 starts a new image; the image's extent follows what was written. `put`
// writes the bytes at the image offset it is given, or answers Refused with the command's
// refusal set. With `overlap`, it runs while a growing extent's held record is checked;
// otherwise the check follows it.
template <class PutBytes>
CommandOutcome storeBy(FirmwareContext& ctx, uint64_t offset, size_t length, bool overlap, PutBytes&& put) {
    if (ctx.cdExtent < 0) {
        uint64_t recorded = 0;
        ctx.cdExtent = readCdExtent(ctx.folder, recorded) ? int64_t(recorded) : 0;
    }
    const uint64_t extent = uint64_t(ctx.cdExtent);
    const bool grows = offset == 0 || offset + length > extent;
    const uint64_t next = offset == 0 ? length : offset + length;
    CommandOutcome refusal;
    Put done = Put::Failed;
    auto putHere = [&] { done = put(refusal, ctx.layout.cdOffset + offset); };
    RecordCheck check;
    const bool checking = overlap && grows && ctx.cdExtentFile.fd() >= 0;
    if (checking) {
        check.fd = ctx.cdExtentFile.fd();
        check.wanted = EXTENT_DIGITS + 1;
        ctx.cdRecordWorker.run(&RecordCheck::run, &check, putHere);
    } else {
        putHere();
    }
    if (done == Put::Refused) {
        return refusal;
    }
    if (done == Put::Failed) {
        return CommandOutcome::check(sense::MediumWriteError);
    }
    ctx.cdMediumChanged = true;
    if (grows) {
        if (!recordExtent(ctx, next, checking ? &check : nullptr)) {
            return CommandOutcome::check(sense::MediumWriteError);
        }
        ctx.cdExtent = int64_t(next);
    }
    return CommandOutcome::good(length);
}

// storeBy with the sector made by `make` (deciphered, say): it answers the bytes, or null with
// the command's refusal set.
template <class Make>
CommandOutcome storeMade(FirmwareContext& ctx, uint64_t offset, size_t length, Make&& make) {
    return storeBy(ctx, offset, length, true, [&](CommandOutcome& refusal, uint64_t at) {
        const uint8_t* data = make(refusal);
        if (data == nullptr) {
            return Put::Refused;
        }
        return ctx.image.write(at, data, length) ? Put::Written : Put::Failed;
    });
}

CommandOutcome store(FirmwareContext& ctx, uint64_t offset, const uint8_t* data, size_t length) {
    return storeMade(ctx, offset, length, [data](CommandOutcome&) { return data; });
}

// storeBy with the bytes left in the host's memory: the transport moves them once granted, and
// does so while the extent's record is checked, so the check follows the grant.
CommandOutcome storeFromHost(FirmwareContext& ctx, uint64_t offset, HostMemory& host, size_t length) {
    return storeBy(ctx, offset, length, false, [&](CommandOutcome&, uint64_t at) {
        return host.toImage(ctx.image, at, length) ? Put::Written : Put::Failed;
    });
}

uint8_t fromBcd(uint8_t v, bool& ok) {
    if ((v >> 4) > 9 || (v & 0x0F) > 9) {
        ok = false;
    }
    return uint8_t((v >> 4) * 10 + (v & 0x0F));
}

// 0x0400: a fresh sector key for the next 0x3B, answered enciphered under the session key.
CommandOutcome sectorKey(FirmwareContext& ctx, const PrivateCall& c) {
    if (!modeHasCdUnit(ctx.effectiveConfigMode()) || !inCdSession(ctx)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    ctx.session.cdSectorKeyReady = false;
    if (RAND_bytes(ctx.session.cdSectorKey.data(), int(ctx.session.cdSectorKey.size())) != 1 ||
        !aesEcb(true, ctx.session.secret.data(), ctx.session.cdSectorKey.data(), c.data,
                ctx.session.cdSectorKey.size())) {
        OPENSSL_cleanse(ctx.session.cdSectorKey.data(), ctx.session.cdSectorKey.size());
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    ctx.session.cdSectorKeyReady = true;
    return CommandOutcome::good(c.length);
}

// A secure area's sector as it arrived (`in`) deciphered into `out` (the same buffer or apart):
// under the session key below generation 5; in generation 5 enciphered under the session key,
// then deciphered under the sector key, which is spent either way. Marks the command as
// deciphered; false when the cipher failed.
bool decipherSector(FirmwareContext& ctx, bool keyed, const uint8_t* in, uint8_t* out, size_t bytes) {
    bool ok;
    if (!keyed) {
        ok = ctx.session.cdCipher.decipher(ctx.session.secret.data(), in, out, bytes);
    } else {
        std::vector<uint8_t> middle(bytes);
        ok = aesEcb(true, ctx.session.secret.data(), in, middle.data(), bytes) &&
             aesEcb(false, ctx.session.cdSectorKey.data(), middle.data(), out, bytes);
        OPENSSL_cleanse(middle.data(), middle.size());
    }
    OPENSSL_cleanse(ctx.session.cdSectorKey.data(), ctx.session.cdSectorKey.size());
    if (ok) {
        ctx.deciphered = true;
    }
    return ok;
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0400, "5.0", "6.0", sectorKey},
};

} // namespace

CommandOutcome cdWritePiece(FirmwareContext& ctx, const ScsiRequest& r) {
    CommandOutcome refusal;
    if (!imageCommandAllowed(ctx, r, refusal)) {
        return refusal;
    }
    const uint32_t index = getBE32(r.cdb + 2);
    const uint32_t count = r.cdb[8];
    const size_t bytes = size_t(count) * CD_BLOCK_SIZE;
    const DataDirection wanted = count == 0 ? DataDirection::None : DataDirection::Out;
    if (r.dataLength != bytes || effectiveDirection(r) != wanted) {
        return CommandOutcome::check(sense::DataPhaseError);
    }
    if ((uint64_t(index) + count) * CD_BLOCK_SIZE > cdAreaBytes(ctx)) {
        return CommandOutcome::check(sense::LbaOutOfRange);
    }
    // In generation 5 a sector key serves one command, whatever becomes of it.
    const bool sectorKeyed = ctx.session.cdSectorKeyReady;
    ctx.session.cdSectorKeyReady = false;
    if (count == 0) {
        return CommandOutcome::good();
    }
    if (!secureArea(ctx)) {
        return r.host ? storeFromHost(ctx, uint64_t(index) * CD_BLOCK_SIZE, *r.host, bytes)
                      : store(ctx, uint64_t(index) * CD_BLOCK_SIZE, r.data, bytes);
    }
    const bool keyed = generation5(ctx);
    if (keyed && !sectorKeyed) {
        OPENSSL_cleanse(ctx.session.cdSectorKey.data(), ctx.session.cdSectorKey.size());
        return CommandOutcome::check(CommandSequenceError); // no 0x0400 before it
    }
    if (r.host) {
        if (r.data == nullptr) {
            OPENSSL_cleanse(ctx.session.cdSectorKey.data(), ctx.session.cdSectorKey.size());
            return CommandOutcome::check(sense::DataPhaseError); // its bytes must be deciphered here
        }
        // Deciphered where the host left them, then moved by the host while the record is
        // checked. A failed decipher leaves nothing of them there.
        if (!decipherSector(ctx, keyed, r.data, r.data, bytes)) {
            OPENSSL_cleanse(r.data, bytes);
            return CommandOutcome::check(sense::InternalTargetFailure);
        }
        return storeFromHost(ctx, uint64_t(index) * CD_BLOCK_SIZE, *r.host, bytes);
    }
    std::vector<uint8_t>& clear = ctx.cdClear;
    clear.resize(bytes);
    // Deciphered while the record is checked.
    CommandOutcome outcome = storeMade(
        ctx, uint64_t(index) * CD_BLOCK_SIZE, bytes, [&](CommandOutcome& refused) -> const uint8_t* {
            if (!decipherSector(ctx, keyed, r.data, clear.data(), bytes)) {
                refused = CommandOutcome::check(sense::InternalTargetFailure);
                return nullptr;
            }
            return clear.data();
        });
    // What was deciphered, stored or not (a failed decipher leaves part of it).
    OPENSSL_cleanse(clear.data(), clear.size());
    return outcome;
}

bool cdWritePieceTakesHostData(const FirmwareContext& ctx) {
    return !secureArea(ctx);
}

CommandOutcome cdStreamSector(FirmwareContext& ctx, const ScsiRequest& r) {
    CommandOutcome refusal;
    if (!imageCommandAllowed(ctx, r, refusal)) {
        return refusal;
    }
    if (r.dataLength != RAW_SECTOR || effectiveDirection(r) != DataDirection::Out) {
        return CommandOutcome::check(sense::DataPhaseError);
    }
    uint8_t sector[RAW_SECTOR];
    if (secureArea(ctx)) {
        if (!aesEcb(false, ctx.session.secret.data(), r.data, sector, RAW_SECTOR)) {
            return CommandOutcome::check(sense::InternalTargetFailure);
        }
        ctx.deciphered = true;
    } else {
        std::memcpy(sector, r.data, RAW_SECTOR);
    }
    // Only a mode-1 sector with its sync pattern and a valid address is a CD sector.
    bool ok = std::memcmp(sector, RAW_SYNC, sizeof RAW_SYNC) == 0 && sector[15] == 1;
    const uint32_t minute = fromBcd(sector[12], ok);
    const uint32_t second = fromBcd(sector[13], ok);
    const uint32_t frame = fromBcd(sector[14], ok);
    const uint32_t frames = (minute * 60 + second) * 75 + frame;
    if (!ok || second >= 60 || frame >= 75 || frames < LEAD_IN_FRAMES) {
        OPENSSL_cleanse(sector, sizeof sector);
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    const uint64_t address = frames - LEAD_IN_FRAMES;
    if ((address + 1) * CD_BLOCK_SIZE > cdAreaBytes(ctx)) {
        OPENSSL_cleanse(sector, sizeof sector);
        return CommandOutcome::check(sense::LbaOutOfRange);
    }
    CommandOutcome outcome = store(ctx, address * CD_BLOCK_SIZE, sector + RAW_HEADER, CD_BLOCK_SIZE);
    OPENSSL_cleanse(sector, sizeof sector);
    if (outcome.sense.isNone()) {
        outcome.transferred = RAW_SECTOR;
    }
    return outcome;
}

bool readCdExtent(const std::string& folder, uint64_t& bytes) {
    std::string text, error;
    if (!readTextFile(joinPath(folder, CD_EXTENT_FILE), text, error)) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || (*end != '\0' && *end != '\n')) {
        return false;
    }
    bytes = v;
    return true;
}

bool writeCdExtent(const std::string& folder, uint64_t bytes, std::string& error) {
    // A fixed-width record rewritten in place: a burn updates it once per sector, and a file
    // truncated and rewritten would be flushed at each close.
    const std::string path = joinPath(folder, CD_EXTENT_FILE);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeExtentTo(fd, bytes);
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
    }
    if (::close(fd) != 0 && ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

std::span<const PrivateHandlerEntry> cdImageCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
