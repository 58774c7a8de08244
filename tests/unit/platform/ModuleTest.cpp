// LoadLibraryA over the system's module table: system folder only, per Windows version.
#include "MachineFixture.h"
#include "win32.h"
#include "CaseNames.h"

#include <gtest/gtest.h>

namespace {

// A row pairs a machine profile and a spelling of the library name with the expected outcome. The
// flag picks the branch of the test that runs: reference counting on a hit, the error code on a
// miss.
struct Case {
    const char* profile;
    const char* name;
    bool found;
};

class ModuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleTest, LoadsOnlyFromTheSystemFolderOfMachinesThatHaveIt) {
    const Case& c = GetParam();
    qmtest::TempMachine machine(qmtest::MachineOptions{c.profile, true, "1/1000", false});
    // This marker cannot pass for ERROR_MOD_NOT_FOUND, so the miss branch proves that the failed
    // load itself set the error.
    SetLastError(0xdeadbeef);
    HMODULE h = LoadLibraryA(c.name);
    EXPECT_EQ(h != nullptr, c.found) << c.profile << " " << c.name;
    if (h) {
        // Whatever spelling the row used, the bare upper-case name must reach the same module. The
        // count is now two, so the export still resolves after one FreeLibrary and is gone after
        // the second.
        EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), h); // one module, counted twice
        EXPECT_TRUE(FreeLibrary(h));
        EXPECT_NE(GetProcAddress(h, "WTSRegisterSessionNotification"), nullptr);
        EXPECT_TRUE(FreeLibrary(h));
        EXPECT_EQ(GetProcAddress(h, "WTSRegisterSessionNotification"), nullptr); // unloaded
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
}

// A name without an extension gets .dll added, but a final dot means no extension: "wtsapi32"
// loads and "wtsapi32." does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleTest,
    ::testing::Values(Case{"xp-sp2", "wtsapi32.dll", true}, Case{"xp-sp2", "wtsapi32", true},
                      Case{"xp-sp2", "C:\\WINDOWS\\system32\\wtsapi32.dll", true},
                      Case{"xp-sp2", "c:/windows/SYSTEM32/WtsApi32.dll", true},
                      Case{"vista", "wtsapi32.dll", true},
                      // Never the current folder or another folder.
                      Case{"xp-sp2", ".\\wtsapi32.dll", false},
                      Case{"xp-sp2", "C:\\Program\\wtsapi32.dll", false},
                      Case{"xp-sp2", "C:wtsapi32.dll", false}, Case{"xp-sp2", "wtsapi32.dll.", true},
                      Case{"xp-sp2", "wtsapi32.", false}, Case{"xp-sp2", "nosuch.dll", false},
                      // Terminal services come with Windows XP.
                      Case{"win2000-sp4", "wtsapi32.dll", false}, Case{"win98se", "wtsapi32.dll", false}),
    [](const ::testing::TestParamInfo<Case>& i) {
        // The profile is part of the test name because the same library name recurs under several
        // profiles.
        return qmtest::caseName(std::string(i.param.profile) + "_" + i.param.name);
    });

} // namespace
