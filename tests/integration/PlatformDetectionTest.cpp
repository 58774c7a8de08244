// Platform numbers over the named machine profiles, and the access mode they lead to.
#include "../unit/zyksdk/CaptureSink.h"
#include "DevicePath.h"
#include "ToolkitMachine.h"
#include "VersionFactory.h"
#include "qmplatform/testing.h"
#include "win32.h"

#include <gtest/gtest.h>

namespace {

// Builds simulated machines of various profiles and checks the number a new factory detects on
// each, together with the log lines the detection leaves in the captured sink.
class PlatformDetectionTest : public zyktest::LoggerCaptureTest {
protected:
    // The platform a fresh factory detects on a machine of this profile.
    int detectOn(const std::string& profile, const std::function<void()>& adjust = {}) {
        // The order matters: the machine has to exist before adjust changes its registry, and the
        // factory is made last so that its detection sees the change. The machine lives until the
        // function returns, so it also covers the platform() call.
        qmtest::TempMachine machine(profile);
        if (adjust)
            adjust();
        zyk::CPlatformFactory factory;
        return factory.platform();
    }
    void setServicePackText(const char* text) {
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                KEY_WRITE, &key),
                  ERROR_SUCCESS);
        // The length includes the terminating zero, as REG_SZ data should. An ASSERT in this
        // helper ends the helper alone, not the test that called it.
        ASSERT_EQ(RegSetValueExA(key, "CSDVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(PlatformDetectionTest, EveryNamedProfile) {
    struct Row {
        const char* profile;
        int platform;
    } rows[] = {
        {"win95", 0},   {"win98", 2},       {"win98se", 3},     {"winme", 4},       {"nt4", 5},
        {"win2000", 6}, {"win2000-sp1", 6}, {"win2000-sp2", 6}, {"win2000-sp3", 7}, {"win2000-sp4", 8},
        {"xp", 6},      {"xp-sp1", 10},     {"xp-sp2", 11},     {"xp-sp3", 10},     {"server2003", 9},
        {"vista", 12},  {"win7", 10},
    };
    // The table must have as many rows as there are named profiles, so a newly added profile fails
    // here until it gets its row.
    ASSERT_EQ(std::size(rows), qmsim::profileNames().size());
    for (const auto& r : rows) {
        // Cleared for each row, because the checks below look at the first and the last trace line
        // of one detection.
        m_sink.clear();
        EXPECT_EQ(detectOn(r.profile), r.platform) << r.profile;
        auto trace = linesAt(zyk::LOG_TRACE);
        ASSERT_FALSE(trace.empty()) << r.profile;
        EXPECT_EQ(trace.back(), "CPlatformFactory::detected - platform " + std::to_string(r.platform));
        bool unknown = std::string(r.profile) == "win7";
        // Both sides are truth values: the line about an unknown type must come first for win7 and
        // must not come first for the other profiles. On win7 the detection still ends with 10,
        // the number xp-sp1 and xp-sp3 get as well.
        EXPECT_EQ(trace.front() == "CPlatformFactory::detect - unknown windows type, setting to WinXP",
                  unknown)
            << r.profile;
    }
}

TEST_F(PlatformDetectionTest, ServicePackTextsOfTheRegistry) {
    // Without the value (2000 and XP as shipped here) the platform is 6; a text that is not
    // "Service Pack %d" is no service pack: 0 with an assertion line.
    EXPECT_EQ(detectOn("xp", [&] { setServicePackText(""); }), 0);
    auto alerts = linesAt(zyk::LOG_ALERT);
    ASSERT_EQ(alerts.size(), 1u);
    // The alert carries the parsed service pack number in brackets; the empty text gives 0.
    EXPECT_NE(alerts[0].find("[0]"), std::string::npos);
    // A service pack above 4 is taken like the fourth: 9 gives 8, the number of win2000-sp4.
    EXPECT_EQ(detectOn("win2000", [&] { setServicePackText("Service Pack 9"); }), 8);
    // Text after the number does not disturb the parsing: this registry value turns the xp-sp2
    // machine into platform 10, as on xp-sp3.
    EXPECT_EQ(detectOn("xp-sp2", [&] { setServicePackText("Service Pack 3, v.3244"); }), 10);
}

TEST_F(PlatformDetectionTest, BothVersionQueriesFailing) {
    m_sink.clear();
    qmplat::failVersionQueries(true);
    int platform = detectOn("xp-sp2");
    // Switched back before the checks, so that the setting does not reach later tests. An unknown
    // version gives 0, the same number as win95, but without a trace line.
    qmplat::failVersionQueries(false);
    EXPECT_EQ(platform, 0);
    EXPECT_TRUE(linesAt(zyk::LOG_TRACE).empty()) << "no log line when the version is unknown";
}

TEST_F(PlatformDetectionTest, FamilyQueries) {
    qmtest::TempMachine machine("winme");
    zyk::CPlatformFactory me;
    EXPECT_FALSE(me.isNT());
    EXPECT_FALSE(me.isWin98SEor2000SP3Plus());
    // The second machine is created while the first still exists. The questions to the first
    // factory are therefore asked before this line.
    qmtest::TempMachine second("win2000-sp3");
    zyk::CPlatformFactory sp3;
    EXPECT_TRUE(sp3.isNT());
    EXPECT_TRUE(sp3.isWin98SEor2000SP3Plus());
}

class AccessModeTest : public zyktest::ToolkitMachineTest {};

TEST_F(AccessModeTest, RawAccessByRightsHelperAndFlags) {
    // On xp-sp2 mode 1 needs administrator rights or the access helper, otherwise the mode is 2.
    // The flag 0x800 turns an administrator's 1 into 2 there, yet on vista the row with 0x800 and
    // no rights gives 1. The three 9x rows give 1 without rights or helper.
    struct Row {
        const char* profile;
        bool admin, helper;
        unsigned flags;
        int mode;
    } rows[] = {
        {"xp-sp2", true, false, 0, 1},     {"xp-sp2", false, false, 0, 2},    {"xp-sp2", false, true, 0, 1},
        {"xp-sp2", true, false, 0x800, 2}, {"vista", false, false, 0x800, 1}, {"win98se", false, false, 0, 1},
        {"winme", false, false, 0, 1},     {"win98", false, false, 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.profile) + " admin " + std::to_string(r.admin) + " helper " +
                     std::to_string(r.helper) + " flags " + std::to_string(r.flags));
        qmtest::MachineOptions o;
        o.profile = r.profile;
        o.administrator = r.admin;
        qmtest::TempMachine m(o);
        // The helper is a property of the profile and is set once the machine stands. adoptMachine
        // then takes over this machine with the row's flags, and the factory is made after that so
        // it decides on the final settings.
        m.editProfile([&](qmsim::Profile& p) { p.accessHelper = r.helper; });
        zyktest::adoptMachine(r.flags);
        zyk::CVersionFactory factory;
        EXPECT_EQ(factory.accessMode(), r.mode);
    }
}

TEST_F(AccessModeTest, CachedAccessorsCreateOnce) {
    zyk::CPlatformFactory platform;
    EXPECT_NE(platform.getDriveHelper(), nullptr);
    // Two calls must give the same pointer: the object is made once and kept by the factory. Mode
    // 6 has a device path here, while 7 gives null.
    EXPECT_EQ(platform.getDriveHelper(), platform.getDriveHelper());
    EXPECT_NE(platform.getDevicePath(6), nullptr);
    EXPECT_EQ(platform.getDevicePath(6), platform.getDevicePath(6));
    EXPECT_EQ(platform.getDevicePath(7), nullptr);
    EXPECT_EQ(platform.getDevicePath(6)->mode(), 6);
}

} // namespace
