// Inside of the firmware: the state every command family works on, and the entry points of
// the families (one source file each). Not for the drive's users; see DriveFirmware.h.
#pragma once

#include "sim/drive/DriveProfile.h"
#include "sim/drive/DriveStore.h"
#include "sim/drive/FaultInjector.h"
#include "sim/drive/FirmwareVersion.h"
#include "sim/drive/OverlapWorker.h"
#include "sim/drive/ScsiTypes.h"
#include "sim/drive/SessionState.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qmsim {

// Result of one command inside the firmware.
struct CommandOutcome {
    Sense sense;
    size_t transferred = 0;
    BusEvent busEvent = BusEvent::None;
    uint32_t leaveAfterMs = 0;
    bool applyOnAttach = false;

    static CommandOutcome good(size_t transferred = 0) {
        return {sense::NoSense, transferred, BusEvent::None};
    }
    static CommandOutcome check(Sense s) { return {s, 0, BusEvent::None}; }
};

// A file descriptor closed with its holder; -1 while none is open.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile() { reset(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A small file's first bytes mapped shared and writable; unmapped by reset and at destruction.
class MappedRecord {
public:
    MappedRecord() = default;
    ~MappedRecord() { reset(); }
    MappedRecord(const MappedRecord&) = delete;
    MappedRecord& operator=(const MappedRecord&) = delete;
    char* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Maps the first `size` bytes of `fd` (which must hold them); false when it cannot.
    bool map(int fd, size_t size);
    void reset();

private:
    char* m_data = nullptr;
    size_t m_size = 0;
};

class FirmwareContext {
public:
    std::string folder;
    DriveProfile profile;
    FirmwareVersion version;
    FlashLayout layout;
    FlashImage image;
    DriveState state;
    FaultInjector* faults = nullptr;

    bool notReady = false;
    Sense unitAttention; // reported (once) by REQUEST SENSE
    SessionState session;
    bool deciphered = false; // the current command's data was deciphered under the session
    // Whether this attach presents the CD-ROM unit: fixed when the drive attaches, from the
    // configuration mode then (a later change shows at the next attach).
    bool cdUnit = false;
    // Blocks of 2048 bytes of the CD-ROM unit's medium, from the configured size at the attach.
    uint32_t cdUnitBlocks = 0;
    // The CD image store wrote the CD area: the CD-ROM unit reports the change once.
    bool cdMediumChanged = false;
    // Bytes of the CD area's image as recorded beside the state; -1 until first read.
    int64_t cdExtent = -1;
    // The extent's record, held open and mapped once written: a burn rewrites it with every
    // sector, and a store into the shared mapping is in the file at once for every reader and
    // outlives this process, without a write call per sector.
    OpenFile cdExtentFile;
    MappedRecord cdExtentMap;
    // Checks the held record while a growing sector is written into the image.
    OverlapWorker cdRecordWorker;
    // The deciphered sectors of the current 0x3B of a secure CD area, wiped after each.
    std::vector<uint8_t> cdClear;
    // The cipher engine's last processed piece, answered once by 0x0117 (wiped then).
    struct CipherPiece {
        bool ready = false;
        uint16_t length = 0;
        std::array<uint8_t, 512> data{};
    } cipherPiece;
    // Twin pairing: the answer 0x0300 prepared for 0x0303, and whether twin data (0x0304)
    // opened the Privacy Zone.
    std::array<uint8_t, 64> twinAnswer{};
    bool twinAnswerReady = false;
    bool twinOpened = false;

    // Replaces the state file; false (and the file unchanged) when that fails.
    bool saveState();

    // The zone the host sees: the Public Zone, or the Privacy Zone while logged in.
    uint64_t visibleFirstSector() const;
    uint32_t visibleSectors() const;
    bool unitWriteProtected() const;
    bool below43() const { return version.below("4.3"); }
    // 0x0360 word 0 as the host reads it: 3 without a CD area.
    uint32_t effectiveConfigMode() const;
    // Firmware "4.3" and later in mode 1: zone commands travel enciphered in a session.
    bool zoneCommandsNeedSession() const { return !below43() && effectiveConfigMode() == 1; }
    // Blocks of 2048 bytes of the CD-ROM unit's medium: the CD area as configured when the drive
    // attached, written or not.
    uint32_t cdBlocks() const { return cdUnitBlocks; }
};

// True for the LUN bytes that address the removable-disk unit.
inline bool addressesDiskUnit(uint8_t lun) {
    return lun == 0 || lun == LUN_NONE;
}

// The CD-ROM unit is logical unit 1 of a drive with a CD area.
constexpr uint8_t CD_UNIT_LUN = 1;
constexpr uint32_t CD_BLOCK_SIZE = 2048;
// CD area sizes are multiples of 2^11 sectors (1 MiB): 0x0360 word 7.
constexpr uint32_t CD_ROUNDING_SHIFT = 11;

// True for the LUN byte of the CD-ROM unit on a drive that has one.
inline bool addressesCdUnit(const FirmwareContext& ctx, uint8_t lun) {
    return lun == CD_UNIT_LUN && ctx.cdUnit;
}

// The configuration modes that present a CD-ROM unit (1 secure CD, 2 CD); 3 is removable only.
inline bool modeHasCdUnit(uint32_t mode) {
    return mode == 1 || mode == 2;
}

// True for a LUN byte that names one of the drive's units.
inline bool addressesUnit(const FirmwareContext& ctx, uint8_t lun) {
    return addressesDiskUnit(lun) || addressesCdUnit(ctx, lun);
}

// Data phase the request really has (a zero length has none, whatever the direction says).
inline DataDirection effectiveDirection(const ScsiRequest& r) {
    return r.dataLength == 0 ? DataDirection::None : r.direction;
}

// Standard SCSI commands (ScsiCommands.cpp).
CommandOutcome executeStandard(FirmwareContext& ctx, const ScsiRequest& request);

// One private command whose block, length and direction have been checked.
struct PrivateCall {
    uint16_t code;
    const uint8_t* params; // the seven parameter bytes
    uint8_t* data;         // the data phase, exactly the table's length
    size_t length;
    uint8_t lun;
};

using PrivateHandler = CommandOutcome (*)(FirmwareContext&, const PrivateCall&);

// A private command the firmware implements, from firmware `since` and below `before`
// (null: no bound).
struct PrivateHandlerEntry {
    uint16_t code;
    const char* since;
    const char* before;
    PrivateHandler handler;
};

// The private command families, one source file each.
std::span<const PrivateHandlerEntry> infoCommandHandlers();       // 0x0007 0x0040 0x0100 0x0360
std::span<const PrivateHandlerEntry> protectionCommandHandlers(); // 0x004A 0x0049
std::span<const PrivateHandlerEntry> mediaCommandHandlers();      // 0x0043 0x0305
std::span<const PrivateHandlerEntry> zoneCommandHandlers();       // 0x0041 0x0042
std::span<const PrivateHandlerEntry> sessionCommandHandlers();    // 0x0101-0x0110 0x0352 0x0BB8
std::span<const PrivateHandlerEntry> hiddenCommandHandlers();     // 0x0130 0x0131 0x0132
std::span<const PrivateHandlerEntry> attachCommandHandlers();     // 0x0048 0x0306
std::span<const PrivateHandlerEntry> cryptoCommandHandlers();     // 0x0114-0x0117 0x0307 0x0410
std::span<const PrivateHandlerEntry> zoneLimitCommandHandlers();  // 0x004B 0x0413 0x0414

// Firmware generation 5 ("5.0" to below "6.0").
bool generation5(const FirmwareContext& ctx);
// The Privacy Zone limits of generation 5 in sectors: four units, all units but one.
uint32_t smallestZoneSectors(const FirmwareContext& ctx);
uint32_t largestZoneSectors(const FirmwareContext& ctx);
// The zone password (ZoneCommands.cpp): an all-zero block; a constant-time match against the
// stored salted hash; a fresh salt and hash for a block (false when that cannot be made).
bool zeroBlock(const uint8_t* block, size_t n);
bool zonePasswordMatches(const DriveState& state, const uint8_t* block16);
bool setZonePassword(DriveState& state, const uint8_t* block16);
std::span<const PrivateHandlerEntry> twinCommandHandlers();   // 0x0300 0x0303 0x0304 0x0422
std::span<const PrivateHandlerEntry> cdAreaCommandHandlers(); // 0x0350 0x0351 0x0361 0x0415
// The CD area limits of 0x0413 in sectors: one rounding step, the profile's whole area.
uint32_t smallestCdSectors(const FirmwareContext& ctx);
uint32_t largestCdSectors(const FirmwareContext& ctx);
std::span<const PrivateHandlerEntry> cdImageCommandHandlers(); // 0x0400
// The CD image store (CdImageCommands.cpp): 0x3B whole sectors at a sector index, 0xAA one raw
// mode-1 CD sector.
CommandOutcome cdWritePiece(FirmwareContext& ctx, const ScsiRequest& request);
CommandOutcome cdStreamSector(FirmwareContext& ctx, const ScsiRequest& request);
// Whether a 0x3B may leave its data in the host's memory without sending it too: only an open
// CD area stores the bytes as they come; a secure one must decipher them first.
bool cdWritePieceTakesHostData(const FirmwareContext& ctx);

// Deciphers a command's data in place under the started session (AES-128-ECB, the secret's
// first 16 bytes as key) and marks the command as deciphered. False when no session is
// started or the length is not a multiple of 16 (the data is then untouched).
bool decipherInSession(FirmwareContext& ctx, uint8_t* data, size_t length);

// 0x0041's rules on its clear data (units, password block): refused on the private side,
// when write protected, when the zone leaves less than one unit public or has an empty
// password; saves the new split with a fresh salted hash and clears counter and lock.
CommandOutcome applyZoneConfiguration(FirmwareContext& ctx, const uint8_t* data);

// True when the 16-byte block is the zone's password (constant time in the block).
bool zonePasswordMatches(const DriveState& state, const uint8_t* block);

// Little-endian words of private command data.
inline void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Big-endian fields of SCSI blocks and answers.
inline void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t getBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void putBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Copies `text` into a field of `size` bytes, padded with `pad`.
void putText(uint8_t* field, size_t size, const std::string& text, char pad);

} // namespace qmsim
