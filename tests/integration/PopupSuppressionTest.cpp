// The system's own windows as the machine's service shows them, and the toolkit's suppressor
// that closes them: the settings-change question by its "&No" button, the unsafe-removal
// warning by the caption read from hotplug.dll, the new-hardware wizard; windows that will not
// close cost a bounded number of passes.
#include "SystemPopupSuppressor.h"
#include "ToolkitMachine.h"
#include "sim/machine/Popups.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Raises the service's windows on the simulated desk, lets the suppressor work and reads from the
// desk's log which messages each window got.
class PopupSuppressionTest : public zyktest::ToolkitMachineTest {
protected:
    qmsim::PopupDesk& desk() { return machine().server()->service().popups(); }
    size_t logged(const std::string& line) {
        // A copy of the log, so that begin and end belong to the same list. Lines are compared
        // whole, not by a part of their text.
        auto log = desk().log();
        return size_t(std::count(log.begin(), log.end(), line));
    }
    void raiseAll() {
        for (auto kind : {qmsim::PopupKind::SettingsChange, qmsim::PopupKind::UnsafeRemoval,
                          qmsim::PopupKind::NewHardware})
            ASSERT_EQ(desk().raise(kind), 0u);
    }
};

TEST_F(PopupSuppressionTest, EveryKindIsClosedTheWayItAccepts) {
    // raiseAll's ASSERT ends just the helper, so the count of open windows that follows also shows
    // that all three were raised.
    raiseAll();
    EXPECT_EQ(desk().openCount(), 3u);
    zyk::CSystemPopupSuppressor suppressor;
    EXPECT_TRUE(suppressor.closePopups());
    EXPECT_EQ(desk().openCount(), 0u);
    // The settings question also gets a close request, and how often is left open. What it accepts
    // is the click on its button, which must come exactly once as a double-click message followed
    // by the button-up message, both at (5, 5).
    EXPECT_GE(logged("SC_CLOSE to \"System Settings Change\""), 1u);
    EXPECT_EQ(logged("WM_LBUTTONDBLCLK (5, 5) at \"&No\""), 1u);
    EXPECT_EQ(logged("WM_LBUTTONUP (5, 5) at \"&No\""), 1u);
    EXPECT_EQ(logged("SC_CLOSE to \"Unsafe Removal of Device\""), 1u);
    EXPECT_EQ(logged("SC_CLOSE to \"Found New Hardware Wizard\""), 1u);
    EXPECT_EQ(FindWindowA(nullptr, "System Settings Change"), nullptr);
}

TEST_F(PopupSuppressionTest, NothingOpenAnswersFalseAfterAboutOneSecond) {
    zyk::CSystemPopupSuppressor suppressor;
    DWORD started = GetTickCount();
    EXPECT_FALSE(suppressor.closePopups());
    // The unsigned difference stays right even when the tick counter wraps between the two
    // readings. Nothing may be in the log: without a window no message is sent.
    EXPECT_GE(GetTickCount() - started, 1000u);
    EXPECT_TRUE(desk().log().empty());
}

TEST_F(PopupSuppressionTest, StubbornWindowsCostBoundedPasses) {
    machine().editProfile([](qmsim::Profile& p) { p.popupStubborn = true; });
    raiseAll();
    zyk::CSystemPopupSuppressor suppressor;
    // The answer is true although all three windows stay open: it tells that windows were found,
    // not that they went away. Each one gets exactly one close request for each of the MAX_PASSES
    // passes.
    EXPECT_TRUE(suppressor.closePopups());
    EXPECT_EQ(desk().openCount(), 3u);
    const size_t passes = zyk::CSystemPopupSuppressor::MAX_PASSES;
    EXPECT_EQ(logged("SC_CLOSE to \"System Settings Change\""), passes);
    EXPECT_EQ(logged("SC_CLOSE to \"Unsafe Removal of Device\""), passes);
    EXPECT_EQ(logged("SC_CLOSE to \"Found New Hardware Wizard\""), passes);
}

struct CaptionRow {
    const char* name;
    const char* profile;
    const char* caption; // the machine's caption ("" keeps the profile's default)
    const char* expected;
};

class PopupCaption : public PopupSuppressionTest, public testing::WithParamInterface<CaptionRow> {
protected:
    // The profile is given through the machine's options because it differs by row; the caption is
    // edited into the running machine afterwards.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = GetParam().profile;
        return o;
    }
};

TEST_P(PopupCaption, TitleComesFromTheSystemOrStaysTheDefault) {
    const CaptionRow& row = GetParam();
    std::string caption = row.caption;
    // The caption has to be set before the suppressor is constructed, since its title is checked
    // right after. adoptMachine comes between the two so that the toolkit works on the edited
    // machine.
    machine().editProfile([&](qmsim::Profile& p) { p.hotplugCaption = caption; });
    zyktest::adoptMachine();
    zyk::CSystemPopupSuppressor suppressor;
    EXPECT_EQ(suppressor.title(), row.expected);
    // Where the title was taken from the machine, the window is raised as well, to show that the
    // suppressor finds it under the custom caption and not just reports the text.
    if (std::string(row.expected) == "Custom") {
        ASSERT_EQ(desk().raise(qmsim::PopupKind::UnsafeRemoval), 0u);
        EXPECT_TRUE(suppressor.closePopups());
        EXPECT_EQ(desk().openCount(), 0u);
    }
}

// An empty caption and a Windows 98 machine both fall back to the default title. On the latter the
// custom caption is set but does not reach the suppressor.
INSTANTIATE_TEST_SUITE_P(
    Captions, PopupCaption,
    testing::Values(CaptionRow{"CustomOnXp", "xp-sp2", "Custom", "Custom"},
                    CaptionRow{"EmptyKeepsDefault", "xp-sp2", "", "Unsafe Removal of Device"},
                    CaptionRow{"NoLibraryOn98", "win98se", "Custom", "Unsafe Removal of Device"}),
    [](const testing::TestParamInfo<CaptionRow>& info) { return std::string(info.param.name); });

} // namespace
