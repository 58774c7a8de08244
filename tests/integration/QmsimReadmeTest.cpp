// The README's walk-through, run as written and in order on a fresh machine in the default
// place ($XDG_DATA_HOME/qmsim/default), from a folder that looks like the top of the tree.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qmtest::ToolResult;

// Shell commands are extracted from the project's README and executed one after another in a
// temporary folder, so the documentation is tested as a user would follow it. The fixture builds
// that folder with a link to the real qmsim and points the environment at a private data
// directory. Each command starts its own shell in the same folder, so files and the machine carry
// over between steps but shell variables do not. Tear-down stops the service, restores the
// environment and deletes the folder, in that order.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The command lines of the sh blocks in the README's "Main job" part.
std::vector<std::string> walkThrough(const std::string& readme) {
    std::istringstream in(readme);
    std::string line;
    std::vector<std::string> commands;
    bool inPart = false, inBlock = false;
    while (std::getline(in, line)) {
        // A "### " line does not match this prefix, so subsections stay within the part.
        if (line.rfind("## ", 0) == 0) {
            inPart = line == "## Main job";
            continue;
        }
        if (!inPart)
            continue;
        if (line.rfind("```", 0) == 0) {
            // A fence opens a block if none is open and it is exactly the sh one. Blocks of other
            // kinds stay closed at both of their fences, so their text is skipped. Each kept line
            // becomes a whole command, so a command may not run over several lines.
            inBlock = !inBlock && line == "```sh";
            continue;
        }
        if (inBlock && !line.empty() && line[0] != '#')
            commands.push_back(line);
    }
    return commands;
}

class QmsimReadmeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qmreadme-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        fs::create_directories(m_root / "build" / "sim");
        fs::create_symlink(QMSIM_BINARY, m_root / "build" / "sim" / "qmsim");
        fs::create_directories(m_root / "data");
        saveAndSet("XDG_DATA_HOME", (m_root / "data").string());
        // An empty value means the variable is removed, which lets the default machine be chosen.
        saveAndSet("QMSIM_MACHINE", "");
        saveAndSet("QMSIM_IDLE_SECONDS", "30");
    }
    void TearDown() override {
        // A walk that stopped half-way leaves its service running: end it.
        if (fs::exists(machineRoot() / "profile.ini"))
            run("build/sim/qmsim stop");
        // Going backwards means that if a name was saved twice, its earliest value is the one left
        // in place.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    ToolResult run(const std::string& command) {
        return qmtest::runTool("cd '" + m_root.string() + "' && " + command);
    }
    fs::path machineRoot() const { return m_root / "data" / "qmsim" / "default"; }
    const fs::path& root() const { return m_root; }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    void saveAndSet(const char* name, const std::string& value) {
        // The old value is copied into the list before the variable changes, because the pointer
        // from getenv may not survive setenv. The flag keeps an unset variable apart from an empty
        // one.
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? old : "", old != nullptr});
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    }
    fs::path m_root;
    std::vector<Saved> m_saved;
};

TEST_F(QmsimReadmeTest, WalkThroughRunsAsWritten) {
    std::ifstream in(fs::path(QM_SOURCE_DIR) / "README.md");
    ASSERT_TRUE(in) << "cannot read the README";
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> commands = walkThrough(text.str());
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "build/sim/qmsim demo") << "the walk starts on a fresh machine";

    // What some of the steps must show, beyond succeeding.
    const struct {
        const char* step;
        const char* shows;
    } expected[] = {
        {"qmsim demo", "(service running)"},
        {"qmsim plug stick --letter E", "E: (removable) F: (cdrom)"},
        {"MountedDevices", "RemovableMedia#"},
        {"qmsim files E: ls docs", "notes.txt"},
        {"qmsim files F: ls", "readme.txt"},
        {"--os win98se --force", "win98se"},
        {"qmsim stop", "ended"},
    };
    std::vector<std::string> seen;
    for (const std::string& command : commands) {
        ToolResult r = run(command);
        // Later steps build on earlier ones, so the walk stops at the first failure.
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        for (const auto& e : expected)
            if (contains(command, e.step)) {
                EXPECT_TRUE(contains(r.output, e.shows)) << command << "\n" << r.output;
                seen.push_back(e.step);
            }
    }
    // Each match adds an entry, so the total must be seven; a step repeated in the README would
    // add another.
    EXPECT_EQ(seen.size(), std::size(expected)) << "a step the walk should show is missing from the README";
    EXPECT_TRUE(fs::exists(machineRoot() / "profile.ini"))
        << "the machine went to $XDG_DATA_HOME/qmsim/default";
    std::ifstream copy(root() / "copy.txt");
    std::string line;
    // If the walk made no copy, the line stays empty and the comparison fails.
    std::getline(copy, line);
    EXPECT_EQ(line, "first notes");
}

} // namespace
