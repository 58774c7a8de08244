// The CD API's view of the drive's configuration over a simulated drive on an XP SP2 machine:
// whether a CD area exists, its size, and the blocks of an open CD area.
#include "CDImpl.h"
#include "ChildProcess.h"
#include "ToolkitMachine.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qmtest::runQmsim;

// One parameterized test sets the drive's mode and CD-open flag, plugs it in and compares three CD
// API answers with the case: whether a CD area is enabled, its size, and whether a block is
// accepted. The firmware's log then shows if the block really reached the drive.
constexpr const char* kSerial = "5E55104A11CE0004";

struct AreaCase {
    const char* name;
    int mode;
    int cdOpen;
    bool enabled;
    ZYKStatus sizeStatus;
    ZYKStatus blockStatus;
};

class CdAreaConfigurationTest : public zyktest::ToolkitMachineTest,
                                public ::testing::WithParamInterface<AreaCase> {
protected:
    void makeDrive() {
        ASSERT_EQ(0, runQmsim("drive create z --firmware 4.30 --capacity 256M --cd 16M --serial " +
                              std::string(kSerial))
                         .status);
        // The state is set between creation and plugging, so the drive already has it when the API
        // first talks to it.
        ASSERT_EQ(0, runQmsim("drive state z config_mode=" + std::to_string(GetParam().mode) +
                              " cd_open=" + std::to_string(GetParam().cdOpen))
                         .status);
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion("4.30"), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
    }
    long sent(uint16_t code) {
        long n = 0;
        // Each comparison adds 0 or 1, so the sum counts the private commands with this code; SCSI
        // commands are passed over.
        for (const auto& e : m_fw->commandLog().entries())
            n += e.id.kind == qmsim::CommandKind::Private && e.id.code == code;
        return n;
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    std::unique_ptr<zyk::CZYKImpl> m_impl;
};

TEST_P(CdAreaConfigurationTest, ConfigurationSizeAndBlocksFollowTheDrive) {
    makeDrive();
    zyk::CCDImpl cd(m_impl.get());
    // Starts as the opposite of the expected answer, so a call that returns ZYK_OK without setting
    // it fails the next check.
    bool enabled = !GetParam().enabled;
    ASSERT_EQ(cd.isCDEnabled(enabled), ZYK_OK);
    EXPECT_EQ(enabled, GetParam().enabled);
    uint64_t size = 1;
    EXPECT_EQ(cd.getCDSize(size), GetParam().sizeStatus);
    // 16 << 20 is 16777216 bytes, the 16M given at creation. It is expected even where the status
    // is ZYK_WRONG_STATE.
    EXPECT_EQ(size, 16ull << 20) << "word 3 is written in every mode";

    m_fw->commandLog().clear();
    unsigned char block[64] = {7};
    EXPECT_EQ(cd.sendCDBlock(block), GetParam().blockStatus);
    // A refused block must be stopped before it is sent, so the count is then 0.
    EXPECT_EQ(sent(0x0350), GetParam().blockStatus == ZYK_OK ? 1 : 0);
    // Null gives this status in each case, also where a real block gives ZYK_WRONG_STATE, so the
    // argument outranks the state.
    EXPECT_EQ(cd.sendCDBlock(nullptr), ZYK_WRONG_PARAMETERS);
}

// SecureCdArea has a size but takes no blocks as its area is not open; RemovableOnly refuses both
// although cd_open is 1.
INSTANTIATE_TEST_SUITE_P(Modes, CdAreaConfigurationTest,
                         ::testing::Values(AreaCase{"SecureConfiguration", 1, 1, true, ZYK_OK, ZYK_OK},
                                           AreaCase{"CdConfiguration", 2, 1, true, ZYK_OK, ZYK_OK},
                                           AreaCase{"SecureCdArea", 2, 0, true, ZYK_OK, ZYK_WRONG_STATE},
                                           AreaCase{"RemovableOnly", 3, 1, false, ZYK_WRONG_STATE,
                                                    ZYK_WRONG_STATE}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
