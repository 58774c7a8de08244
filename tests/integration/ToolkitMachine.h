// Toolkit tests over a temporary machine: the toolkit's process-wide decisions (platform
// number, raw access, init flags) are taken again for each machine. With helpers for the drives
// such tests make: the descriptor of a removable unit, a row of the drive's state.
#pragma once

#include "ChildProcess.h"
#include "DeviceParams.h"
#include "DriveFixture.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "SDKUtils.h"
#include "Version.h"
#include "VersionFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace zyktest {

// Re-detects the platform and the access mode for the machine now named.
inline void adoptMachine(unsigned int initFlags = 0) {
    zyk::setSdkInitFlags(initFlags);
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    zyk::CVersionFactory::Instance()->detect();
    zyk::CVersionFactory::Instance()->forgetValidators();
}

// A drive's removable unit on `letter` as discovery describes it (state and kind 0).
inline zyk::CDeviceParams removableParams(const char* serial, const zyk::CVersion& firmware, char letter) {
    zyk::CDeviceParams p;
    p.setSerialNumber(serial);
    p.m_firmwareVersion = firmware;
    p.m_nDriveMask = 1u << (letter - 'A');
    p.m_nState = 0;
    p.m_nKind = 0;
    p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    return p;
}

// The value of the row `key` in "qmsim drive state DRIVE"; "?" when there is none. A failing
// command fails the test.
inline std::string driveStateRow(const std::string& drive, const std::string& key) {
    qmtest::ToolResult r = qmtest::runQmsim("drive state " + drive);
    EXPECT_EQ(0, r.status) << r.output;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ": ", 0) == 0)
            return line.substr(key.size() + 2);
    return "?";
}

class ToolkitMachineTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        adoptMachine();
    }
    void TearDown() override {
        MachineTest::TearDown();
        zyk::setSdkInitFlags(0);
    }
    // Makes another machine the current one for the rest of the test.
    void switchMachine(const qmtest::MachineOptions& options) {
        m_other.reset();
        m_other = std::make_unique<qmtest::TempMachine>(options);
        adoptMachine();
    }
    qmtest::TempMachine& current() { return m_other ? *m_other : machine(); }

private:
    std::unique_ptr<qmtest::TempMachine> m_other;
};

} // namespace zyktest
