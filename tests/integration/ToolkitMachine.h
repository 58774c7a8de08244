// Toolkit tests over a temporary machine: the toolkit's process-wide decisions (platform
// number, raw access, init flags) are taken again for each machine.
#pragma once

#include "DriveFixture.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "SDKUtils.h"
#include "VersionFactory.h"

#include <memory>

namespace zyktest {

// Re-detects the platform and the access mode for the machine now named.
inline void adoptMachine(unsigned int initFlags = 0) {
    zyk::setSdkInitFlags(initFlags);
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    zyk::CVersionFactory::Instance()->detect();
    zyk::CVersionFactory::Instance()->forgetValidators();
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
