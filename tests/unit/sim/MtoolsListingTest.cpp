// Reading mdir's and mattrib's output: entries, names with spaces, attributes, and lines that
// are not what mdir writes (the reader skips them or refuses the listing, never throws).
#include "sim/machine/Mtools.h"

#include <gtest/gtest.h>

namespace {

const char* const kRootListing = " Volume in drive : is SEED       \n"
                                 " Volume Serial Number is 9CF6-5495\n"
                                 "Directory for ::/\n"
                                 "\n"
                                 "README   TXT         3 2026-12-19   5:44 \n"
                                 "ALONGN~1 TXT         3 2026-12-19   5:44  A long name.txt\n"
                                 "DOCS         <DIR>     2026-12-19   5:44 \n"
                                 "        3 files                   6 bytes\n";

TEST(MtoolsListing, EntriesOfTheRootWithLongNamesAndAttributes) {
    std::vector<qmsim::FatEntry> entries;
    ASSERT_TRUE(qmsim::parseMdirListing(kRootListing, "/", &entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "README.TXT");
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_EQ(entries[1].name, "A long name.txt");
    EXPECT_EQ(entries[1].shortName, "ALONGN~1.TXT");
    EXPECT_EQ(entries[2].attributes, uint32_t(qmsim::kAttrDirectory));

    qmsim::applyMattribListing("  A   HR     ::/README.TXT\n  A          ::/A long name.txt\n", &entries);
    EXPECT_EQ(entries[0].attributes,
              uint32_t(qmsim::kAttrArchive | qmsim::kAttrHidden | qmsim::kAttrReadOnly));
    EXPECT_EQ(entries[1].attributes, uint32_t(qmsim::kAttrArchive));
}

TEST(MtoolsListing, MalformedListingsAreRefusedOrSkipped) {
    struct Case {
        int line;
        const char* text;
        bool accepted;
        size_t entries;
    } cases[] = {
        {__LINE__, "Directory for ::/OTHER\n", false, 0}, // the path named a file
        {__LINE__, "Directory for \n", false, 0},         // a header too short to name one
        {__LINE__, "Directory for ::/\nX\n", true, 0},    // too short for an entry
        {__LINE__, "Directory for ::/\nREADME   TXT         3 2026-12-19\n", true, 0}, // no time
        {__LINE__, "Directory for ::/\nREADME   TXT         3 2026-12-19   5:44\n", true, 1},
        {__LINE__, "Directory for ::/\nREADME   TXT  99999999999999999999999 2026-12-19   5:44\n", true, 0},
        {__LINE__, "README   TXT         3 2026-12-19   5:44\n", true, 0}, // before any header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        std::vector<qmsim::FatEntry> entries;
        EXPECT_EQ(qmsim::parseMdirListing(c.text, "/", &entries), c.accepted);
        EXPECT_EQ(entries.size(), c.entries);
    }
}

} // namespace
