// The profile file people edit, and the named profiles.
#include "sim/machine/Profile.h"

#include <gtest/gtest.h>

namespace {

using namespace qmsim;

// Turns profiles into text and back and checks how the parser treats good and bad values. Named
// profiles must give the same text after a round trip through toText and fromText; hand-written
// texts cover errors, repeated keys and lists. A failed parse returns an empty result and leaves
// the reason in the error string.
TEST(Profile, EveryNamedProfileSurvivesItsText) {
    ASSERT_EQ(profileNames().size(), 17u);
    for (const auto& name : profileNames()) {
        SCOPED_TRACE(name);
        auto p = namedProfile(name);
        ASSERT_TRUE(p);
        std::string error;
        auto back = Profile::fromText(p->toText(), &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->toText(), p->toText());
        EXPECT_EQ(back->servicePack, p->servicePack); // Windows 9x texts keep their spaces
    }
    auto def = namedProfile(defaultProfileName());
    EXPECT_TRUE(def->administrator);
    EXPECT_EQ(def->servicePack, "Service Pack 2");
    // An unknown name gives an empty result, not the default profile.
    EXPECT_FALSE(namedProfile("win2000-sp5"));
}

TEST(Profile, BadValuesAreReportedWithTheirLine) {
    struct Row {
        const char* text;
        const char* fragment;
    } rows[] = {
        {"[windows]\nmajor = five\n", "line 2"},
        {"[windows]\nplatform_id = 3\n", "platform_id"},
        {"[user]\nadministrator = maybe\n", "administrator"},
        {"[clock]\ntime_scale = 0\n", "time_scale"},
        {"[clock]\ntime_scale = 1/0\n", "time_scale"},
        {"[windows\n", "section"},
        {"just words\n", "key = value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        EXPECT_FALSE(Profile::fromText(row.text, &error));
        // Only a fragment is compared, so a message may be reworded as long as it still names the
        // line, key or form at fault.
        EXPECT_NE(error.find(row.fragment), std::string::npos) << error;
    }
}

TEST(Profile, TimeScaleForms) {
    EXPECT_DOUBLE_EQ(*parseTimeScale("1/1000"), 0.001);
    EXPECT_DOUBLE_EQ(*parseTimeScale(" 0.5 "), 0.5);
    EXPECT_DOUBLE_EQ(*parseTimeScale("2"), 2.0);
    // The whole text must be a positive number or fraction: "1/1000x" fails on its tail, and "0"
    // because a scale of zero is refused.
    for (const char* bad : {"", "x", "-1", "1/", "1/1000x", "0"})
        EXPECT_FALSE(parseTimeScale(bad)) << bad;
}

TEST(Profile, AdaptersAndLanguagesParse) {
    std::string error;
    // A repeated adapter key adds an adapter instead of replacing the last, and a comma inside
    // quotes does not end the description. List items may come with or without a space after the
    // comma.
    auto p = Profile::fromText("[network]\nadapter = \"Card, with comma\", 00-11-22-33-44-55\nadapter = \"Wifi\", "
                               "AA-BB-CC-DD-EE-FF\n[languages]\ninstalled = 0409, 0804,0411\ndefault = 0804\n",
                               &error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->adapters.size(), 2u);
    EXPECT_EQ(p->adapters[0].description, "Card, with comma");
    EXPECT_EQ(p->adapters[1].mac, "AA-BB-CC-DD-EE-FF");
    EXPECT_EQ(p->installedLanguages, (std::vector<std::string>{"0409", "0804", "0411"}));
    EXPECT_EQ(p->defaultLanguage, "0804");
}

} // namespace
