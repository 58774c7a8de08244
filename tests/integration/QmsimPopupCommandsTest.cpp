// qmsim popup raise KIND and popup log: windows opened in the service's directory and what
// was done to them; --help acts on nothing; mistakes are told in words.
#include "ChildProcess.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::ToolResult;

// Popup commands are run through qmsim and judged by exit status and by text found in their
// output. Raising a window is confirmed twice, from the window list and from the popup log, so the
// two views must agree. The second test runs a table of help requests and mistakes, then reads the
// log to show that none of them opened anything.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class QmsimPopupCommandsTest : public qmtest::MachineTest {};

TEST_F(QmsimPopupCommandsTest, RaiseOpensAWindowAndTheLogSaysSo) {
    ToolResult r = runQmsim("popup raise settings-change");
    ASSERT_EQ(r.status, 0) << r.output;
    r = runQmsim("windows --all");
    EXPECT_TRUE(contains(r.output, "\"System Settings Change\"")) << r.output;
    // The caption is listed raw, with the ampersand that marks its access key.
    EXPECT_TRUE(contains(r.output, "\"&No\"")) << r.output;
    r = runQmsim("popup log");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "raised \"System Settings Change\"")) << r.output;
    EXPECT_TRUE(contains(r.output, "1 open")) << r.output;
}

TEST_F(QmsimPopupCommandsTest, HelpActsOnNothingAndMistakesAreWords) {
    struct Row {
        const char* command;
        int status;
        const char* text;
    } rows[] = {
        {"popup raise unsafe-removal --help", 0, "usage: qmsim popup raise KIND"},
        {"popup log --help", 0, "usage: qmsim popup log"},
        {"popup raise", 2, "expected one of settings-change, unsafe-removal, new-hardware"},
        {"popup raise printer-jam", 2, "unknown kind 'printer-jam'"},
        {"popup log extra", 2, "expected no argument"},
        {"popup frob", 2, "unknown subcommand 'frob'"},
        {"popup", 2, "expected raise KIND or log"},
    };
    for (const Row& row : rows) {
        ToolResult r = runQmsim(row.command);
        EXPECT_EQ(r.status, row.status) << row.command << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, row.text)) << row.command << "\n" << r.output;
    }
    ToolResult r = runQmsim("popup log");
    EXPECT_TRUE(contains(r.output, "0 open")) << r.output;
    EXPECT_FALSE(contains(r.output, "raised")) << r.output;
}

} // namespace
