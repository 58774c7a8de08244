// A 32 MiB drive "stick" with its removable unit on E:, for tests that need a real volume.
#pragma once

#include "DriveVolume.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qmtest {

// Makes and plugs the drive; the host's mtools are told to read the image without a
// configuration of their own.
inline ::testing::AssertionResult plugStick(TempMachine& machine, DriveVolume& drive) {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MTOOLSRC", "/dev/null", 1);
    std::string message;
    if (!DriveVolume::make(machine, "stick", 'E', "32M", &drive, &message))
        return ::testing::AssertionFailure() << message;
    return ::testing::AssertionSuccess();
}

} // namespace qmtest
