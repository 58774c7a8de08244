// A simulated drive in a temporary folder, driven from outside with raw command blocks.
#pragma once

#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "source/access/ZYKProtocol.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace drivetest {

namespace proto = zyk::protocol;

// Owns a temporary directory for as long as the object lives and removes it with its contents at
// the end.
class TempFolder {
public:
    TempFolder() {
        m_path = qmtest::makeTempDir("qmsim-drive").string();
    }
    ~TempFolder() {
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The serial is fixed, unlike the fresh one of defaultDriveProfile, so tests can compare replies
// with known text.
inline qmsim::DriveProfile testProfile(const std::string& firmware = "4.52") {
    qmsim::DriveProfile p;
    p.firmware = firmware;
    p.capacityBytes = 16ull << 20; // 32768 sectors
    p.serial = "0123456789ABCDEF";
    return p;
}

struct Reply {
    qmsim::ScsiResult result;
    std::vector<uint8_t> data;
};

// SetUp gives each test a new drive with the test profile. A test that needs another one calls
// makeDrive again, which replaces both the drive and its folder.
class DriveTest : public ::testing::Test {
protected:
    void makeDrive(const qmsim::DriveProfile& profile) {
        // The old drive is closed before the next line replaces m_folder, which deletes the
        // directory holding its files.
        m_drive.reset();
        m_folder = std::make_unique<TempFolder>();
        m_path = m_folder->path() + "/drives/TEST";
        std::string error;
        ASSERT_TRUE(qmsim::createDriveFolder(m_path, profile, error)) << error;
        reopen();
    }
    void reopen() {
        // The old object goes before the folder is opened again, so two never work on the same
        // files. What the new one knows comes from the files, which lets a test check what a drive
        // has stored.
        m_drive.reset();
        std::string error;
        m_drive = qmsim::DriveFirmware::open(m_path, error);
        ASSERT_TRUE(m_drive) << error;
    }
    void SetUp() override { makeDrive(testProfile()); }

    // Sends a block with a data-in phase of `length` bytes (or none for 0).
    Reply in(std::vector<uint8_t> cdb, size_t length, uint8_t lun = qmsim::LUN_NONE) {
        Reply r;
        // The filler makes bytes the drive did not write stand out from zeros it did write. The
        // buffer keeps its full length even when the drive returns less.
        r.data.assign(length, 0xEE);
        qmsim::ScsiRequest q;
        q.lun = lun;
        q.cdb = cdb.data();
        q.cdbLength = cdb.size();
        q.direction = length ? qmsim::DataDirection::In : qmsim::DataDirection::None;
        q.data = length ? r.data.data() : nullptr;
        q.dataLength = length;
        r.result = m_drive->execute(q);
        return r;
    }
    qmsim::ScsiResult out(std::vector<uint8_t> cdb, std::vector<uint8_t> data,
                          uint8_t lun = qmsim::LUN_NONE) {
        qmsim::ScsiRequest q;
        q.lun = lun;
        q.cdb = cdb.data();
        q.cdbLength = cdb.size();
        // An empty vector means a command without a data phase, not a data-out phase of length
        // zero.
        q.direction = data.empty() ? qmsim::DataDirection::None : qmsim::DataDirection::Out;
        q.data = data.empty() ? nullptr : data.data();
        q.dataLength = data.size();
        return m_drive->execute(q);
    }

    // Layout: the opcode, the code with its low byte first (0x1234 gives 0x34, 0x12), the
    // parameters from byte 3 and the guard from byte 10. Parameters beyond PARAMS_SIZE are dropped
    // without notice, and the rest stays zero.
    static std::vector<uint8_t> vendorCdb(uint16_t code, std::vector<uint8_t> params = {}) {
        std::vector<uint8_t> cdb(proto::VENDOR_CDB_SIZE, 0);
        cdb[0] = proto::VENDOR_OPCODE;
        cdb[1] = uint8_t(code);
        cdb[2] = uint8_t(code >> 8);
        for (size_t i = 0; i < params.size() && i < proto::PARAMS_SIZE; ++i) {
            cdb[3 + i] = params[i];
        }
        for (size_t i = 0; i < proto::VENDOR_GUARD_SIZE; ++i) {
            cdb[10 + i] = proto::VENDOR_GUARD[i];
        }
        return cdb;
    }
    // The standard ten-byte SCSI form, with the high byte first, unlike the vendor code above: the
    // address is in bytes 2 to 5 and the block count in bytes 7 and 8. Address 0x12345 becomes 00
    // 01 23 45.
    static std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t count) {
        return {op,           0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
                uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
    }
    Reply priv(uint16_t code, size_t length, std::vector<uint8_t> params = {}) {
        return in(vendorCdb(code, params), length);
    }
    // The block count follows from the data, so 1024 bytes make 2 blocks. The data should be a
    // whole number of 512-byte blocks, as the division drops a remainder, and at most 65535 of
    // them.
    qmsim::ScsiResult write(uint32_t lba, const std::vector<uint8_t>& data) {
        return out(rw10(proto::OP_WRITE_10, lba, uint16_t(data.size() / 512)), data);
    }
    Reply read(uint32_t lba, uint16_t count) { return in(rw10(proto::OP_READ_10, lba, count), count * 512u); }
    // The 18 in byte 4 is the allocation length and has to agree with the size of the buffer.
    Reply requestSense() { return in({proto::OP_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18); }

    // The caller has to make sure that off + 3 lies inside the data; the same holds for be32.
    static uint32_t le32(const std::vector<uint8_t>& d, size_t off) {
        return uint32_t(d[off]) | uint32_t(d[off + 1]) << 8 | uint32_t(d[off + 2]) << 16 |
               uint32_t(d[off + 3]) << 24;
    }
    static uint32_t be32(const std::vector<uint8_t>& d, size_t off) {
        return uint32_t(d[off]) << 24 | uint32_t(d[off + 1]) << 16 | uint32_t(d[off + 2]) << 8 |
               uint32_t(d[off + 3]);
    }
    // Takes exactly n bytes, so padding in a fixed-width field stays in the result and has to be
    // part of the expected text.
    static std::string text(const std::vector<uint8_t>& d, size_t off, size_t n) {
        return std::string(reinterpret_cast<const char*>(d.data() + off), n);
    }

    // Declared before m_drive, so it is destroyed after it: the drive closes before its directory
    // is removed.
    std::unique_ptr<TempFolder> m_folder;
    std::string m_path;
    std::unique_ptr<qmsim::DriveFirmware> m_drive;
};

// Evaluates `result` once: it is usually the command itself.
#define EXPECT_SENSE(result, expected)                                                                       \
    do {                                                                                                     \
        const ::qmsim::ScsiResult senseResult_ = (result);                                                   \
        EXPECT_EQ(senseResult_.status, ::qmsim::SCSI_STATUS_CHECK_CONDITION);                                \
        EXPECT_EQ(::qmsim::senseName(senseResult_.sense), ::qmsim::senseName(expected));                     \
    } while (0)

} // namespace drivetest
