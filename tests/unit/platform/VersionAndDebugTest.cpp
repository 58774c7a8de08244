// GetVersionExA from the profile, and OutputDebugStringA's log and capture.
#include "win32.h"
#include "qmplatform/testing.h"
#include "sim/machine/MachineFolder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// A machine folder with a profile and no service: enough for what a process reads itself.
class ProfileMachine {
public:
    // The folder is written before QMSIM_MACHINE points at it, and the reload comes last, so that
    // the reload finds a complete profile. The earlier value is copied into a string because
    // setenv may invalidate the pointer that getenv returned.
    explicit ProfileMachine(const qmsim::Profile& profile) {
        m_dir = qmtest::makeTempDir("qmver").string();
        qmsim::MachineFolder(m_dir).create(profile, nullptr);
        const char* old = std::getenv("QMSIM_MACHINE");
        m_old = old ? old : "";
        // Keeps an unset variable apart from one set to an empty string: m_old is empty in both
        // cases, and only this flag tells the destructor which state to restore.
        m_hadOld = old != nullptr;
        setenv("QMSIM_MACHINE", m_dir.c_str(), 1);
        qmplat::reloadMachine();
    }
    ~ProfileMachine() {
        if (m_hadOld)
            setenv("QMSIM_MACHINE", m_old.c_str(), 1);
        else
            unsetenv("QMSIM_MACHINE");
        // Reloads with the restored environment before the folder is deleted, so the process has
        // turned away from the folder by the time it goes.
        qmplat::reloadMachine();
        std::filesystem::remove_all(m_dir);
    }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir, m_old;
    bool m_hadOld = false;
};

// The expected answers for one profile. csd is compared exactly, spaces included, and exSupported
// says whether the 156-byte structure is accepted as well as the 148-byte one.
struct VersionRow {
    const char* profile;
    DWORD platform, major, minor, build;
    const char* csd;
    bool exSupported;
};

TEST(GetVersionEx, ReportsEachNamedProfile) {
    // In the platform 1 rows the high word of the build repeats the version: 0x040A08AE is 4, 10
    // and build 2222. The platform 2 rows hold the plain build number.
    const VersionRow rows[] = {
        {"win95", 1, 4, 0, 0x040003B6, "", false},
        {"win98se", 1, 4, 10, 0x040A08AE, " A ", false},
        {"winme", 1, 4, 90, 0x045A0BB8, " ", false},
        {"nt4", 2, 4, 0, 1381, "Service Pack 6", true},
        {"win2000", 2, 5, 0, 2195, "", true},
        {"win2000-sp4", 2, 5, 0, 2195, "Service Pack 4", true},
        {"xp-sp2", 2, 5, 1, 2600, "Service Pack 2", true},
        {"server2003", 2, 5, 2, 3790, "Service Pack 2", true},
        {"vista", 2, 6, 0, 6002, "Service Pack 2", true},
        {"win7", 2, 6, 1, 7601, "Service Pack 1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.profile);
        ProfileMachine machine(*qmsim::namedProfile(row.profile));
        OSVERSIONINFOA v{};
        v.dwOSVersionInfoSize = 148;
        ASSERT_TRUE(GetVersionExA(&v));
        EXPECT_EQ(v.dwPlatformId, row.platform);
        EXPECT_EQ(v.dwMajorVersion, row.major);
        EXPECT_EQ(v.dwMinorVersion, row.minor);
        EXPECT_EQ(v.dwBuildNumber, row.build);
        EXPECT_STREQ(v.szCSDVersion, row.csd);

        OSVERSIONINFOEXA ex{};
        ex.dwOSVersionInfoSize = 156;
        // A marker value, so that the error checked below must have been set by this call and not
        // left by an earlier one.
        SetLastError(0xdeadbeef);
        BOOL ok = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex));
        EXPECT_EQ(ok != FALSE, row.exSupported);
        if (ok)
            EXPECT_EQ(ex.dwMajorVersion, row.major);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

TEST(GetVersionEx, ExtendedFieldsAndBadSizes) {
    ProfileMachine machine(*qmsim::namedProfile("server2003"));
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.wServicePackMajor, 2);
    EXPECT_EQ(ex.wProductType, VER_NT_SERVER);
    // Near misses around the two accepted sizes: 147 is one below 148, 152 lies between them, and
    // 157 is one above 156.
    for (DWORD size : {0u, 147u, 152u, 157u}) {
        SCOPED_TRACE(size);
        OSVERSIONINFOEXA v{};
        v.dwOSVersionInfoSize = size;
        EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
    }
    static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
}

TEST(GetVersionEx, FollowsAnEditedProfile) {
    qmsim::Profile p = *qmsim::namedProfile("xp");
    ProfileMachine machine(p);
    std::string text = p.toText();
    auto pos = text.find("build = 2600");
    ASSERT_NE(pos, std::string::npos);
    // 12 is the length of "build = 2600", so the replacement covers exactly that text.
    text.replace(pos, 12, "build = 2599");
    // The stream is a temporary that closes at the end of the statement, so the whole text is in
    // the file before the reload reads it.
    std::ofstream(machine.dir() + "/profile.ini") << text;
    qmplat::reloadMachine();
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwBuildNumber, 2599u);
}

TEST(DebugOutput, CapturedPerCallAndWrittenToTheProcessLog) {
    ProfileMachine machine(*qmsim::namedProfile("xp-sp2"));
    qmplat::startDebugCapture();
    OutputDebugStringA("first line");
    OutputDebugStringA("\n");
    // A null string adds neither a captured entry nor log text: three calls leave two entries.
    OutputDebugStringA(nullptr);
    auto captured = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], "first line");
    EXPECT_EQ(captured[1], "\n");
    // With capture stopped the text still goes to the log, which is why it turns up in the file
    // but not in the capture.
    OutputDebugStringA("after capture");
    EXPECT_TRUE(qmplat::takeDebugCapture().empty());

    std::ifstream log(machine.dir() + "/run/debug-" + std::to_string(getpid()) + ".log");
    std::stringstream ss;
    ss << log.rdbuf();
    // Calls are joined without separators; the line break comes from the second call's own "\n".
    EXPECT_EQ(ss.str(), "first line\nafter capture");
}

} // namespace
