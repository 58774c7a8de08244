// The toolkit's command objects sent straight to the drive's firmware core (no platform
// layer): their blocks and data phases must be exactly what the drive accepts.
#include "CommandOnFirmware.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

using namespace zyk;

namespace {

class DriveOnDisk {
public:
    explicit DriveOnDisk(const char* firmware) {
        m_root = qmtest::makeTempDir("qm-cmds").string();
        qmsim::DriveProfile p;
        p.firmware = firmware;
        p.capacityBytes = 8ull << 20;
        p.serial = "FEDCBA9876543210";
        std::string error;
        EXPECT_TRUE(qmsim::createDriveFolder(m_root + "/d", p, error)) << error;
        drive = qmsim::DriveFirmware::open(m_root + "/d", error);
        EXPECT_TRUE(drive) << error;
    }
    ~DriveOnDisk() {
        drive.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // What an executor does: the request unchanged, then onCompleted after a good status.
    bool run(CSCSICommand& c, qmsim::ScsiResult* out = nullptr) {
        qmsim::ScsiResult r = drive->execute(qmtest::firmwareRequest(c));
        if (out) {
            *out = r;
        }
        return r.good() && c.onCompleted();
    }
    // What the SCSI command set does with a private command.
    bool run(CPrivateCommand& p, qmsim::ScsiResult* out = nullptr) {
        CSCSIVendorCommand v(p.buffer(), p.dataLength(), p.code(), p.direction(), p.lun());
        v.setParams(p.params(), CPrivateCommand::PARAMS_SIZE);
        return run(v, out);
    }

    std::unique_ptr<qmsim::DriveFirmware> drive;

private:
    std::string m_root;
};

} // namespace

TEST(CommandsOnDrive, IdentificationCommands) {
    DriveOnDisk d("4.52");
    CSCSIInquiry inq;
    ASSERT_TRUE(d.run(inq));
    EXPECT_EQ(inq.getPeripheralType(), 0);
    EXPECT_EQ(inq.getVendor(), "Q-Trn   ");
    EXPECT_EQ(inq.getProduct(), "Pocketron       ");
    EXPECT_EQ(inq.getRevision(), "4.52");

    CSCSIReportDeviceIdentifier id;
    id.adjustLength(CVersion(inq.getRevision().c_str()));
    ASSERT_TRUE(d.run(id));
    EXPECT_EQ(id.getVendorName(), "Q-Trn");
    EXPECT_EQ(id.getProductName(), "Pocketron");
    EXPECT_EQ(id.getSerialNumber(), "FEDCBA9876543210");
    EXPECT_EQ(id.getFirmwareVersion(), "4.52");

    CSCSIRequestSense sense;
    ASSERT_TRUE(d.run(sense));
    EXPECT_TRUE(sense.isNoSense());
}

TEST(CommandsOnDrive, DeviceIdentifierOfEveryGeneration) {
    for (const char* fw : {"2.75", "3.10", "4.01", "4.30", "4.70E"}) {
        SCOPED_TRACE(fw);
        DriveOnDisk d(fw);
        CSCSIReportDeviceIdentifier id;
        id.adjustLength(CVersion(fw));
        qmsim::ScsiResult r;
        ASSERT_TRUE(d.run(id, &r));
        EXPECT_EQ(r.transferred, id.TransferSize());
        EXPECT_EQ(id.getSerialNumber(), "FEDCBA9876543210");
        if (id.hasFirmwareVersion()) {
            EXPECT_EQ(id.getFirmwareVersion(), fw);
        }
    }
}

TEST(CommandsOnDrive, SectorsCapacityAndGeometry) {
    DriveOnDisk d("4.52");
    std::vector<BYTE> out(255 * 512);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = BYTE(i * 13);
    }
    CSCSIWrite10 w(out.data(), 1000, 255);
    ASSERT_TRUE(d.run(w));
    std::vector<BYTE> in(255 * 512);
    CSCSIRead10 r(in.data(), 1000, 255);
    ASSERT_TRUE(d.run(r));
    EXPECT_EQ(in, out);

    CSCSIReadCapacity10 cap;
    ASSERT_TRUE(d.run(cap));
    EXPECT_EQ(cap.getLastLBA(), 16383u);
    EXPECT_EQ(cap.getCapacityKB(), 8192u);

    CSCSIModeSense10 mode;
    ASSERT_TRUE(d.run(mode));
    EXPECT_EQ(mode.getHeads(), 64);
    EXPECT_EQ(mode.getSectorsPerTrack(), 32);
    EXPECT_EQ(mode.getCylinders(), 8);

    CSCSIRead10 past(16383, 2);
    EXPECT_FALSE(d.run(past));
    CSCSIWrite10 nothing(nullptr, 0, 1); // moves no data: the drive refuses, nothing breaks
    EXPECT_FALSE(d.run(nothing));
}

TEST(CommandsOnDrive, PrivateCommandsOfTheAccessLayer) {
    DriveOnDisk d("4.52");
    CPrivateCommand0007 version;
    ASSERT_TRUE(d.run(version));
    EXPECT_TRUE(version.getVersion() == CVersion("4.52"));

    CPrivateCommand0040 sizes;
    ASSERT_TRUE(d.run(sizes));
    EXPECT_EQ(sizes.getTotalSectors(), 16384u);
    EXPECT_EQ(sizes.getZoneUnit(), 2048u);
    EXPECT_EQ(sizes.getLoggedIn(), 0u);

    CPrivateCommand0360 config;
    ASSERT_TRUE(d.run(config));
    EXPECT_EQ(config.getDword(0), 2u) << "a drive with a CD area leaves the factory configured with it";

    CPrivateCommand004A state;
    ASSERT_TRUE(d.run(state));
    EXPECT_FALSE(state.isProtected());
    CPrivateCommand0049 protect(state);
    protect.setWord(0, protect.getWord(0) | 2);
    ASSERT_TRUE(d.run(protect));
    CPrivateCommand004A after;
    ASSERT_TRUE(d.run(after));
    EXPECT_TRUE(after.isProtected());
    std::vector<BYTE> sector(512, 1);
    CSCSIWrite10 refused(sector.data(), 0, 1);
    EXPECT_FALSE(d.run(refused));

    CPrivateCommand0043 pulse;
    ASSERT_TRUE(d.run(pulse));
    CSCSIRequestSense sense;
    ASSERT_TRUE(d.run(sense));
    EXPECT_TRUE(sense.isUnitAttention());

    BYTE buffer[512];
    CPrivateCommand0305 read(0, buffer);
    ASSERT_TRUE(d.run(read));
    read.rearm(16384, buffer);
    EXPECT_FALSE(d.run(read)) << "past the end";
}

TEST(CommandsOnDrive, OldFirmwareSerialAndLengths) {
    DriveOnDisk d("2.60");
    CPrivateCommand0100 info;
    ASSERT_TRUE(d.run(info));
    EXPECT_EQ(info.getText(), "FEDCBA9876543210");
}

TEST(CommandsOnDrive, EveryClassHasTheDataPhaseTheDriveExpects) {
    // The drive checks the data phase of every known code, implemented yet or not: no class
    // is refused for its length or direction, on old or current firmware.
    BYTE bytes[80] = {};
    BYTE sector[512] = {};
    for (const char* fw : {"4.20", "4.52"}) {
        SCOPED_TRACE(fw);
        DriveOnDisk d(fw);
        CVersion version(fw);
        CPrivateCommand0041 c41(1, bytes);
        c41.adjustLength(version);
        CPrivateCommand004B c4b(bytes, 4, bytes, 4);
        c4b.adjustLength(version);
        std::vector<std::unique_ptr<CPrivateCommand>> all;
        all.emplace_back(new CPrivateCommand0041(c41));
        all.emplace_back(new CPrivateCommand004B(c4b));
        all.emplace_back(new CPrivateCommand0042(bytes));
        all.emplace_back(new CPrivateCommand0044());
        all.emplace_back(new CPrivateCommand0048(1, 2, 3));
        all.emplace_back(new CPrivateCommand0101());
        all.emplace_back(new CPrivateCommand0103(bytes));
        all.emplace_back(new CPrivateCommand0109());
        all.emplace_back(new CPrivateCommand0304(bytes, bytes));
        all.emplace_back(new CPrivateCommand0305(0, sector));
        all.emplace_back(new CPrivateCommand0306(40, 4000));
        all.emplace_back(new CPrivateCommand0352());
        all.emplace_back(new CPrivateCommand0361(3, 0));
        all.emplace_back(new CPrivateCommand0414(1, 0));
        all.emplace_back(new CPrivateCommand0416(1, 2));
        for (auto& c : all) {
            SCOPED_TRACE(c->code());
            qmsim::ScsiResult r;
            d.run(*c, &r);
            EXPECT_NE(qmsim::senseName(r.sense), qmsim::senseName(qmsim::sense::ParameterListLengthError));
            EXPECT_NE(qmsim::senseName(r.sense), qmsim::senseName(qmsim::sense::DataPhaseError));
            EXPECT_NE(qmsim::senseName(r.sense), qmsim::senseName(qmsim::sense::InvalidOpcode));
        }
    }
}
