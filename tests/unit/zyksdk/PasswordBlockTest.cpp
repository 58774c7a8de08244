// The 16-byte password block of the login and twin facades.
#include "PasswordBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zyk::CPasswordBlock;

bool allZero(const CPasswordBlock& block) {
    for (size_t i = 0; i < CPasswordBlock::SIZE; ++i)
        if (block.data()[i] != 0)
            return false;
    return true;
}

TEST(PasswordBlockTest, CharactersThenZerosAndNoTerminatorAtSixteen) {
    struct Case {
        const char* password;
        size_t length;
    } cases[] = {{"a", 1}, {"secret", 6}, {"0123456789abcde", 15}, {"0123456789abcdef", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        CPasswordBlock block;
        ASSERT_TRUE(block.fill(c.password));
        EXPECT_EQ(std::memcmp(block.data(), c.password, c.length), 0);
        for (size_t i = c.length; i < CPasswordBlock::SIZE; ++i)
            EXPECT_EQ(block.data()[i], 0) << "byte " << i;
    }
}

// Refused: the block stays (or becomes) all zero, also after an accepted password, and no
// more than 17 characters of a long text are read.
TEST(PasswordBlockTest, NullEmptyAndLongPasswordsAreRefusedAndLeaveZeros) {
    std::string longText(4096, 'x');
    const char* refused[] = {nullptr, "", "0123456789abcdefg", longText.c_str()};
    for (const char* password : refused) {
        SCOPED_TRACE(password == nullptr ? "null" : std::to_string(std::strlen(password)) + " characters");
        CPasswordBlock block;
        ASSERT_TRUE(block.fill("previous"));
        EXPECT_FALSE(block.fill(password));
        EXPECT_TRUE(allZero(block));
    }
}

} // namespace
