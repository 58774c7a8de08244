// Shared by the tests of the account identity, the network name and the trust files: the
// application's error lines in captured debugger output, and a machine whose network object
// is made afresh for each test.
#pragma once

#include "NetShare.h"

#include "MachineFixture.h"
#include "qmplatform/testing.h"

#include <string>
#include <vector>

namespace qmtest {

// True when a captured line of `file` reads "path(line) : ERROR text \r\n".
inline bool hasErrorLine(const std::vector<std::string>& lines, const std::string& file, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(file) != std::string::npos && l.find(") : ERROR " + text + " \r\n") != std::string::npos)
            return true;
    return false;
}

// A temporary machine of the profile `profile()` (the default one when empty); the network
// object is released around each test and the debugger capture stopped.
class NetShareMachineTest : public MachineTest {
protected:
    virtual std::string profile() const { return {}; }
    MachineOptions machineOptions() const override
    {
        MachineOptions options;
        if (!profile().empty())
            options.profile = profile();
        return options;
    }
    void SetUp() override
    {
        MachineTest::SetUp();
        CNetShare::ReleaseInstance();
    }
    void TearDown() override
    {
        qmplat::stopDebugCapture();
        CNetShare::ReleaseInstance();
        MachineTest::TearDown();
    }
};

} // namespace qmtest
