// Standard SCSI commands of the removable-disk unit.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qmsim {

namespace proto = zyk::protocol;

namespace {

// Minimum block length of each command group (operation code bits 5..7).
size_t groupCdbLength(uint8_t op) {
    if (op == proto::OP_CD_STREAM_DATA) {
        return 10; // the CD image block is a 10-byte block despite its group
    }
    switch (op >> 5) {
    case 0:
        return 6;
    case 1:
    case 2:
        return 10;
    case 4:
        return 16;
    case 5:
        return 12;
    default:
        return 6;
    }
}

// Sends an answer of `size` bytes, cut to the allocation length and the host's buffer.
CommandOutcome dataIn(const ScsiRequest& r, const uint8_t* answer, size_t size, size_t allocation) {
    if (effectiveDirection(r) == DataDirection::Out) {
        return CommandOutcome::check(sense::DataPhaseError);
    }
    size_t n = std::min({size, allocation, r.dataLength});
    if (n > 0) {
        std::memcpy(r.data, answer, n);
    }
    return CommandOutcome::good(n);
}

CommandOutcome inquiry(FirmwareContext& ctx, const ScsiRequest& r) {
    const uint8_t* cdb = r.cdb;
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {
        return CommandOutcome::check(sense::InvalidFieldInCdb); // no vital product data pages
    }
    size_t allocation = size_t(cdb[3]) << 8 | cdb[4];
    uint8_t a[proto::INQUIRY_LENGTH] = {};
    if (!addressesUnit(ctx, r.lun)) {
        a[0] = 0x7F; // qualifier 3: no unit at this LUN
        return dataIn(r, a, sizeof a, allocation);
    }
    // A direct-access block device, or the CD-ROM unit (type 5).
    a[0] = addressesCdUnit(ctx, r.lun) ? 0x05 : 0x00;
    a[1] = 0x80;                      // removable medium
    a[2] = 0x02;                      // version
    a[3] = 0x02;                      // response data format
    a[4] = proto::INQUIRY_LENGTH - 5; // additional length
    putText(a + proto::INQUIRY_VENDOR_OFFSET, proto::INQUIRY_VENDOR_SIZE, ctx.profile.vendor, ' ');
    putText(a + proto::INQUIRY_PRODUCT_OFFSET, proto::INQUIRY_PRODUCT_SIZE, ctx.profile.product, ' ');
    putText(a + proto::INQUIRY_REVISION_OFFSET, proto::INQUIRY_REVISION_SIZE, ctx.profile.firmware, ' ');
    return dataIn(r, a, sizeof a, allocation);
}

CommandOutcome requestSense(FirmwareContext& ctx, const ScsiRequest& r) {
    Sense s = sense::NoSense;
    if (addressesCdUnit(ctx, r.lun)) {
        // The CD area is always a medium, a blank one while nothing was put there; the
        // disk unit's pending conditions are its own.
        s = ctx.notReady ? sense::NotReadyBecomingReady
            : std::exchange(ctx.cdMediumChanged, false) ? sense::MediumMayHaveChanged
                                                        : sense::NoSense;
    } else if (!addressesDiskUnit(r.lun)) {
        s = sense::LunNotSupported;
    } else if (ctx.notReady) {
        s = sense::NotReadyBecomingReady;
    } else if (ctx.visibleSectors() == 0) {
        s = sense::MediumNotPresent; // the visible zone is empty: the unit has no medium
    } else if (!ctx.unitAttention.isNone()) {
        s = ctx.unitAttention;
        ctx.unitAttention = sense::NoSense;
    }
    auto data = fixedSenseData(s);
    return dataIn(r, data.data(), data.size(), r.cdb[4]);
}

// Checks shared by the medium-access commands.
bool mediumReady(FirmwareContext& ctx, const ScsiRequest& r, CommandOutcome& refusal) {
    if (!addressesDiskUnit(r.lun)) {
        refusal = CommandOutcome::check(sense::LunNotSupported);
        return false;
    }
    if (ctx.notReady) {
        refusal = CommandOutcome::check(sense::NotReadyBecomingReady);
        return false;
    }
    if (ctx.visibleSectors() == 0) {
        refusal = CommandOutcome::check(sense::MediumNotPresent);
        return false;
    }
    return true;
}

CommandOutcome readCapacity(FirmwareContext& ctx, const ScsiRequest& r) {
    if (addressesCdUnit(ctx, r.lun)) {
        if (ctx.notReady) {
            return CommandOutcome::check(sense::NotReadyBecomingReady);
        }
        uint8_t a[proto::READ_CAPACITY_LENGTH];
        putBE32(a, ctx.cdBlocks() - 1);
        putBE32(a + 4, CD_BLOCK_SIZE);
        return dataIn(r, a, sizeof a, sizeof a);
    }
    CommandOutcome refusal;
    if (!mediumReady(ctx, r, refusal)) {
        return refusal;
    }
    uint8_t a[proto::READ_CAPACITY_LENGTH];
    putBE32(a, ctx.visibleSectors() - 1);
    putBE32(a + 4, proto::SECTOR_SIZE);
    return dataIn(r, a, sizeof a, sizeof a);
}

// A plausible geometry for the flexible-disk page: 64 heads of 32 sectors up to 1 GiB,
// 255 heads of 63 sectors above.
void geometry(uint32_t sectors, uint8_t& heads, uint8_t& perTrack, uint16_t& cylinders) {
    if (sectors <= 65535u * 2048u) {
        heads = 64;
        perTrack = 32;
    } else {
        heads = 255;
        perTrack = 63;
    }
    cylinders = uint16_t(std::min<uint32_t>(sectors / (uint32_t(heads) * perTrack), 65535));
}

CommandOutcome modeSense10(FirmwareContext& ctx, const ScsiRequest& r) {
    uint8_t control = r.cdb[2] >> 6;
    uint8_t page = r.cdb[2] & 0x3F;
    if (page != proto::MODE_PAGE_FLEXIBLE_DISK && page != 0x3F) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    if (control == 3) {
        return CommandOutcome::check(sense::SavingParametersNotSupported);
    }
    CommandOutcome refusal;
    if (!mediumReady(ctx, r, refusal)) {
        return refusal;
    }
    size_t allocation = size_t(r.cdb[7]) << 8 | r.cdb[8];
    uint8_t a[proto::MODE_HEADER_SIZE + 32] = {};
    putBE16(a, sizeof a - 2);
    a[3] = ctx.unitWriteProtected() ? 0x80 : 0x00;
    uint8_t* p = a + proto::MODE_HEADER_SIZE;
    p[0] = proto::MODE_PAGE_FLEXIBLE_DISK;
    p[1] = 0x1E;
    if (control != 1) { // the changeable values are all zero: nothing can be changed
        uint8_t heads = 0;
        uint8_t perTrack = 0;
        uint16_t cylinders = 0;
        geometry(ctx.visibleSectors(), heads, perTrack, cylinders);
        putBE16(p + 2, 5000); // transfer rate, kbit/s
        a[proto::MODE_HEADS_OFFSET] = heads;
        a[proto::MODE_SECTORS_PER_TRACK_OFFSET] = perTrack;
        putBE16(p + 6, proto::SECTOR_SIZE);
        putBE16(a + proto::MODE_CYLINDERS_OFFSET, cylinders);
    }
    return dataIn(r, a, sizeof a, allocation);
}

// READ(10) of the CD-ROM unit: 2048-byte blocks of the CD area. The unit is read-only.
CommandOutcome cdReadWrite10(FirmwareContext& ctx, const ScsiRequest& r, bool write) {
    if (ctx.notReady) {
        return CommandOutcome::check(sense::NotReadyBecomingReady);
    }
    if (write) {
        return CommandOutcome::check(sense::WriteProtected);
    }
    uint32_t lba = getBE32(r.cdb + 2);
    uint32_t count = uint32_t(r.cdb[7]) << 8 | r.cdb[8];
    if (uint64_t(lba) + count > ctx.cdBlocks()) {
        return CommandOutcome::check(sense::LbaOutOfRange);
    }
    size_t bytes = size_t(count) * CD_BLOCK_SIZE;
    DataDirection wanted = count == 0 ? DataDirection::None : DataDirection::In;
    if (r.dataLength != bytes || effectiveDirection(r) != wanted) {
        return CommandOutcome::check(sense::DataPhaseError);
    }
    if (count == 0) {
        return CommandOutcome::good();
    }
    uint64_t offset = ctx.layout.cdOffset + uint64_t(lba) * CD_BLOCK_SIZE;
    bool read = r.host ? r.host->fromImage(ctx.image, offset, bytes) : ctx.image.read(offset, r.data, bytes);
    return read ? CommandOutcome::good(bytes) : CommandOutcome::check(sense::MediumReadError);
}

CommandOutcome readWrite10(FirmwareContext& ctx, const ScsiRequest& r, bool write) {
    if (addressesCdUnit(ctx, r.lun)) {
        return cdReadWrite10(ctx, r, write);
    }
    CommandOutcome refusal;
    if (!mediumReady(ctx, r, refusal)) {
        return refusal;
    }
    uint32_t lba = getBE32(r.cdb + 2);
    uint32_t count = uint32_t(r.cdb[7]) << 8 | r.cdb[8];
    if (uint64_t(lba) + count > ctx.visibleSectors()) {
        return CommandOutcome::check(sense::LbaOutOfRange);
    }
    size_t bytes = size_t(count) * proto::SECTOR_SIZE;
    DataDirection wanted = count == 0 ? DataDirection::None : write ? DataDirection::Out : DataDirection::In;
    if (r.dataLength != bytes || effectiveDirection(r) != wanted) {
        return CommandOutcome::check(sense::DataPhaseError);
    }
    if (count == 0) {
        return CommandOutcome::good();
    }
    uint64_t offset = ctx.layout.unitsOffset + (ctx.visibleFirstSector() + lba) * proto::SECTOR_SIZE;
    if (!write) {
        bool read =
            r.host ? r.host->fromImage(ctx.image, offset, bytes) : ctx.image.read(offset, r.data, bytes);
        if (!read) {
            return CommandOutcome::check(sense::MediumReadError);
        }
        return CommandOutcome::good(bytes);
    }
    if (ctx.unitWriteProtected()) {
        return CommandOutcome::check(sense::WriteProtected);
    }
    if (ctx.faults && ctx.faults->writeFails(uint32_t(ctx.visibleFirstSector() + lba), count)) {
        return CommandOutcome::check(sense::MediumWriteError);
    }
    // GOOD only once the bytes are in the image file: they survive the process.
    bool written =
        r.host ? r.host->toImage(ctx.image, offset, bytes) : ctx.image.write(offset, r.data, bytes);
    if (!written) {
        return CommandOutcome::check(sense::MediumWriteError);
    }
    return CommandOutcome::good(bytes);
}

CommandOutcome reportDeviceIdentifier(FirmwareContext& ctx, const ScsiRequest& r) {
    if ((r.cdb[1] & 0x1F) != proto::SA_REPORT_DEVICE_IDENTIFIER) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    if (ctx.version.below("2.7")) {
        return CommandOutcome::check(sense::InvalidOpcode); // older firmware answers 0x0100 instead
    }
    if (!addressesUnit(ctx, r.lun)) {
        return CommandOutcome::check(sense::LunNotSupported);
    }
    const FirmwareVersion& v = ctx.version;
    size_t length = proto::DEVICE_ID_LENGTH;
    if ((v.atLeast("2.7") && v.below("2.8")) || v.is("4.01")) {
        length = proto::DEVICE_ID_LENGTH_SHORT;
    } else if (v.atLeast("3.0") && v.below("4.3")) {
        length = proto::DEVICE_ID_LENGTH_MEDIUM;
    }
    uint8_t a[proto::DEVICE_ID_LENGTH] = {};
    putBE32(a, uint32_t(length - 4));
    putText(a + proto::DEVICE_ID_VENDOR_OFFSET, proto::DEVICE_ID_VENDOR_SIZE, ctx.profile.vendor, '\0');
    putText(a + proto::DEVICE_ID_PRODUCT_OFFSET, proto::DEVICE_ID_PRODUCT_SIZE, ctx.profile.product, '\0');
    putText(a + proto::DEVICE_ID_SERIAL_OFFSET, proto::DEVICE_ID_SERIAL_SIZE, ctx.profile.serial, '\0');
    if (length > proto::DEVICE_ID_VERSION_OFFSET) {
        // The version text with at least one terminating zero inside the answer.
        putText(a + proto::DEVICE_ID_VERSION_OFFSET, length - proto::DEVICE_ID_VERSION_OFFSET - 1,
                ctx.profile.firmware, '\0');
    }
    return dataIn(r, a, length, getBE32(r.cdb + 6));
}

} // namespace

CommandOutcome executeStandard(FirmwareContext& ctx, const ScsiRequest& r) {
    uint8_t op = r.cdb[0];
    if (op == proto::VENDOR_OPCODE) {
        return CommandOutcome::check(sense::InvalidOpcode); // a vendor block without the guard
    }
    if (r.cdbLength < groupCdbLength(op)) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    switch (op) {
    case proto::OP_TEST_UNIT_READY:
        if (ctx.notReady) {
            return CommandOutcome::check(sense::NotReadyBecomingReady);
        }
        if (addressesDiskUnit(r.lun) && ctx.visibleSectors() == 0) {
            return CommandOutcome::check(sense::MediumNotPresent);
        }
        return effectiveDirection(r) == DataDirection::None ? CommandOutcome::good()
                                                            : CommandOutcome::check(sense::DataPhaseError);
    case proto::OP_INQUIRY:
        return inquiry(ctx, r);
    case proto::OP_REQUEST_SENSE:
        return requestSense(ctx, r);
    case proto::OP_READ_CAPACITY_10:
        return readCapacity(ctx, r);
    case proto::OP_MODE_SENSE_10:
        return modeSense10(ctx, r);
    case proto::OP_READ_10:
        return readWrite10(ctx, r, false);
    case proto::OP_WRITE_10:
        return readWrite10(ctx, r, true);
    case proto::OP_MAINTENANCE_IN:
        return reportDeviceIdentifier(ctx, r);
    case proto::OP_CD_WRITE_PIECE:
        return cdWritePiece(ctx, r);
    case proto::OP_CD_STREAM_DATA:
        return cdStreamSector(ctx, r);
    default:
        return CommandOutcome::check(sense::InvalidOpcode);
    }
}

} // namespace qmsim
