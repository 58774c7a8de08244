// The zone configuration record: field widths, cut rules, zero padding, what clear and the
// destructor leave, and the assertion a null text logs.
#include "CaptureSink.h"
#include "DepositConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace {

using zyk::CDepositConfig;
using zyk::CRemovableDepositConfig;

struct FieldCase {
    const char* name;
    void (*set)(CDepositConfig&, const char*);
    const char* (*get)(const CDepositConfig&);
    size_t width; // bytes of the field, its zero included
};

const FieldCase kFields[] = {
    {"Password", [](CDepositConfig& c, const char* t) { c.setPassword(t); },
     [](const CDepositConfig& c) { return c.getPassword(); }, 17},
    {"Hint", [](CDepositConfig& c, const char* t) { c.setHint(t); },
     [](const CDepositConfig& c) { return c.getHint(); }, 33},
    {"SecureLabel", [](CDepositConfig& c, const char* t) { c.setSecureLabel(t); },
     [](const CDepositConfig& c) { return c.getSecureLabel(); }, 12},
    {"PublicLabel", [](CDepositConfig& c, const char* t) { c.setPublicLabel(t); },
     [](const CDepositConfig& c) { return c.getPublicLabel(); }, 12},
};

class DepositConfigFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DepositConfigFieldTest, LongTextsAreCutAndShorterOnesLeaveNothingBehind) {
    const FieldCase& f = GetParam();
    CRemovableDepositConfig config;
    const std::string longText(f.width + 8, 'x');
    f.set(config, longText.c_str());
    EXPECT_EQ(std::string(f.get(config)), longText.substr(0, f.width - 1));
    f.set(config, "ab");
    EXPECT_EQ(std::string(f.get(config)), "ab");
    // Every byte after the text is zero, to the field's end.
    for (size_t i = 2; i < f.width; ++i)
        EXPECT_EQ(f.get(config)[i], '\0') << i;
}

INSTANTIATE_TEST_SUITE_P(Fields, DepositConfigFieldTest, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DepositConfig, TypeIsCutAtTenAndDefaultsAreEmpty) {
    CDepositConfig longType("REMOVABLEXYZ");
    EXPECT_STREQ(longType.getType(), "REMOVABLEX");
    CRemovableDepositConfig config;
    EXPECT_STREQ(config.getType(), "REMOVABLE");
    EXPECT_EQ(config.getSize(), 0u);
    EXPECT_STREQ(config.getHint(), "");
    EXPECT_STREQ(config.getSecureLabel(), "");
    EXPECT_STREQ(config.getPublicLabel(), "");
}

TEST(DepositConfig, ClearAndDestructionWipeTheTextsButKeepTheSize) {
    CRemovableDepositConfig config;
    config.setPassword("s3cret");
    config.setSize(64u << 20);
    config.clear();
    EXPECT_STREQ(config.getPassword(), "");
    EXPECT_STREQ(config.getType(), "");
    EXPECT_EQ(config.getSize(), 64u << 20);

    // The destructor leaves no password in the record's memory.
    alignas(CRemovableDepositConfig) unsigned char storage[sizeof(CRemovableDepositConfig)];
    auto* placed = new (storage) CRemovableDepositConfig();
    placed->setPassword("s3cret");
    const char* password = placed->getPassword();
    const size_t offset = size_t(password - reinterpret_cast<const char*>(storage));
    placed->~CRemovableDepositConfig();
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ(storage[offset + i], 0) << i;
}

class DepositConfigAssertTest : public zyktest::LoggerCaptureTest {};

TEST_F(DepositConfigAssertTest, NullTextsLogTheirExpressionAndKeepTheField) {
    CDepositConfig nullType(nullptr);
    EXPECT_STREQ(nullType.getType(), "");
    CRemovableDepositConfig config;
    config.setPassword("keep");
    config.setHint("hint");
    config.setSecureLabel("SECURE");
    config.setPublicLabel("PUBLIC");
    config.setPassword(nullptr);
    config.setHint(nullptr);
    config.setSecureLabel(nullptr);
    config.setPublicLabel(nullptr);
    EXPECT_STREQ(config.getPassword(), "keep");
    EXPECT_STREQ(config.getHint(), "hint");
    EXPECT_STREQ(config.getSecureLabel(), "SECURE");
    EXPECT_STREQ(config.getPublicLabel(), "PUBLIC");
    std::vector<std::string> alerts;
    for (const std::string& line : linesAt(zyk::LOG_ALERT))
        alerts.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(alerts, (std::vector<std::string>{"zyk_assert --- [szType] (DepositConfig",
                                                "zyk_assert --- [szPassword] (DepositConfig",
                                                "zyk_assert --- [szHint] (DepositConfig",
                                                "zyk_assert --- [szLabel] (DepositConfig",
                                                "zyk_assert --- [szLabel] (DepositConfig"}));
}

} // namespace
