// The per-device object without a drive: its feature objects by firmware and kind, the
// getters' buffer rules, descriptor matching, and the public handle's identity and detached
// answers.
#include "DepositImpl.h"
#include "DeviceParams.h"
#include "ZYK.h"
#include "ZYKAPIBase.h"
#include "ZYKAPIFactory.h"
#include "ZYKAPIMap.h"
#include "ZYKImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;

const char* const kDC = "Direct Communication API";
const char* const kAdv = "Advanced API";
const char* const kCookie = "Cookie API";
const char* const kDeposit = "Deposit API";
const char* const kCrypto = "Crypto API";
const char* const kExt = "Deposit Extension API";
const char* const kCD = "CD API";
const char* const kTwin = "Twin API";

zyk::CDeviceParams descriptor(const char* serial, const char* firmware, int kind = 0, unsigned mask = 0) {
    zyk::CDeviceParams p;
    p.setSerialNumber(serial);
    p.setVendorString("Q-Trn");
    p.setProductString("Pocketron");
    p.m_firmwareVersion = zyk::CVersion(firmware);
    p.m_nKind = kind;
    p.m_nDriveMask = mask;
    p.m_nState = 0;
    p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    return p;
}

Names namesOf(const zyk::CZYKImpl& impl) {
    auto list = impl.apiNames();
    return Names(list.begin(), list.end());
}

struct ApiRow {
    const char* name;
    const char* firmware;
    int kind;
    Names expected;
};

class BuildAPISetTest : public testing::TestWithParam<ApiRow> {};

TEST_P(BuildAPISetTest, ExactNameSetWithTheDeviceAsOwner) {
    const ApiRow& row = GetParam();
    zyk::CZYKImpl impl(descriptor("0123456789ABCDEF", row.firmware, row.kind));
    EXPECT_EQ(namesOf(impl), row.expected);
    for (const std::string& name : row.expected) {
        zyk::CZYKAPIBase* api = impl.getAPI(name.c_str());
        ASSERT_NE(api, nullptr) << name;
        EXPECT_EQ(api->getDevice(), &impl) << name;
        EXPECT_STREQ(api->getName(), name.c_str());
    }
    EXPECT_EQ(impl.getAPI("No Such API"), nullptr);
}

const Names kAll = {kDC, kAdv, kCookie, kDeposit, kCrypto, kExt, kCD, kTwin};

INSTANTIATE_TEST_SUITE_P(
    FirmwareAndKind, BuildAPISetTest,
    testing::Values(ApiRow{"v1_11_kind0", "1.11", 0, {kTwin, kCD, kDeposit}},
                    ApiRow{"v1_11_kind1", "1.11", 1, {kDC, kAdv}}, ApiRow{"v2_00", "2.00", 0, {kDC, kAdv}},
                    ApiRow{"v2_01", "2.01", 0, {kDC, kAdv, kCookie}},
                    ApiRow{"v2_50", "2.50", 0, {kDC, kAdv, kCookie}},
                    ApiRow{"v2_51", "2.51", 0, {kDC, kAdv, kCookie, kDeposit}},
                    ApiRow{"v3_0", "3.0", 0, {kDC, kAdv, kCookie, kDeposit, kCrypto, kExt}},
                    ApiRow{"v4_2", "4.2", 0, {kDC, kAdv, kCookie, kDeposit, kCrypto, kExt}},
                    ApiRow{"v4_3", "4.3", 0, kAll}, ApiRow{"v4_52", "4.52", 0, kAll},
                    ApiRow{"v4_52_kind1", "4.52", 1, {kDC, kAdv}},
                    ApiRow{"v4_52_kind2", "4.52", 2, {kDC, kAdv}}),
    [](const testing::TestParamInfo<ApiRow>& info) { return std::string(info.param.name); });

TEST(DeviceObjectTest, BuildAPIsAddsOnlyTheMissingObjects) {
    zyk::CZYKImpl impl(descriptor("0123456789ABCDEF", "1.11"));
    zyk::CZYKAPIBase* twin = impl.getAPI(kTwin);
    zyk::CZYKAPIBase* cd = impl.getAPI(kCD);
    zyk::CZYKAPIBase* deposit = impl.getAPI(kDeposit);
    ASSERT_TRUE(twin && cd && deposit);
    impl.buildAPIs(descriptor("0123456789ABCDEF", "4.3"));
    EXPECT_EQ(namesOf(impl), kAll);
    EXPECT_EQ(impl.getAPI(kTwin), twin);
    EXPECT_EQ(impl.getAPI(kCD), cd);
    EXPECT_EQ(impl.getAPI(kDeposit), deposit);
    // The version of the object itself is not changed: a rebuild goes back to its own set.
    impl.rebuildAPIs();
    EXPECT_EQ(namesOf(impl), (Names{kTwin, kCD, kDeposit}));
}

TEST(DeviceObjectTest, ApiMapStoresClonesAndKeepsTheFirstOfAName) {
    zyk::CZYKAPIMap map;
    zyk::CDepositImpl first;
    zyk::CZYKAPIBase* stored = map.add(&first);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &first);
    EXPECT_EQ(map.find(kDeposit), stored);
    zyk::CDepositImpl second(reinterpret_cast<zyk::CZYKImpl*>(&map));
    EXPECT_EQ(map.add(&second), nullptr);
    EXPECT_EQ(map.find(kDeposit), stored);
    EXPECT_EQ(map.find(kDeposit)->getDevice(), nullptr);
    EXPECT_EQ(map.find(nullptr), nullptr);
    std::unique_ptr<zyk::CZYKAPIBase> copy(second.clone());
    EXPECT_STREQ(copy->getName(), kDeposit);
    EXPECT_EQ(copy->getDevice(), second.getDevice());
    map.deleteAll();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.find(kDeposit), nullptr);
}

TEST(DeviceObjectTest, TextGetters) {
    zyk::CZYKImpl impl(descriptor("0123456789ABCDEF", "4.52"));
    char buffer[64];
    struct Row {
        int line;
        unsigned length;
        ZYKStatus status;
        unsigned lengthAfter;
    };
    // getSerialNumber: 16 bytes are too few for 16 characters and the terminator.
    for (Row r : {Row{__LINE__, 16, ZYK_BUFFER_TOO_SMALL, 17}, Row{__LINE__, 1, ZYK_BUFFER_TOO_SMALL, 17},
                  Row{__LINE__, 17, ZYK_OK, 17}, Row{__LINE__, 64, ZYK_OK, 17}}) {
        SCOPED_TRACE(r.line);
        std::memset(buffer, 'x', sizeof buffer);
        unsigned length = r.length;
        EXPECT_EQ(impl.getSerialNumber(buffer, length), r.status);
        EXPECT_EQ(length, r.lengthAfter);
        if (r.status == ZYK_OK) {
            EXPECT_STREQ(buffer, "0123456789ABCDEF");
        }
    }
    // getFirmwareVersion: "4.52" needs 5 bytes; the length is only written when too short.
    for (Row r : {Row{__LINE__, 4, ZYK_BUFFER_TOO_SMALL, 5}, Row{__LINE__, 5, ZYK_OK, 5},
                  Row{__LINE__, 40, ZYK_OK, 40}}) {
        SCOPED_TRACE(r.line);
        unsigned length = r.length;
        EXPECT_EQ(impl.getFirmwareVersion(buffer, length), r.status);
        EXPECT_EQ(length, r.lengthAfter);
        if (r.status == ZYK_OK) {
            EXPECT_STREQ(buffer, "4.52");
        }
    }
    // Vendor "Q-Trn" needs 6 bytes, product "Pocketron" 10; the length is always written.
    for (Row r : {Row{__LINE__, 5, ZYK_BUFFER_TOO_SMALL, 6}, Row{__LINE__, 6, ZYK_OK, 6},
                  Row{__LINE__, 30, ZYK_OK, 6}}) {
        SCOPED_TRACE(r.line);
        unsigned length = r.length;
        EXPECT_EQ(impl.getVendorName(buffer, length), r.status);
        EXPECT_EQ(length, r.lengthAfter);
        if (r.status == ZYK_OK) {
            EXPECT_STREQ(buffer, "Q-Trn");
        }
        length = r.length + 4;
        EXPECT_EQ(impl.getProductName(buffer, length), r.status);
        EXPECT_EQ(length, 10u);
        if (r.status == ZYK_OK) {
            EXPECT_STREQ(buffer, "Pocketron");
        }
    }
}

TEST(DeviceObjectTest, MissingBuffersAnswerWrongParametersAndLeaveTheLength) {
    zyk::CZYKImpl impl(descriptor("0123456789ABCDEF", "4.52"));
    char buffer[32];
    using Getter = ZYKStatus (zyk::CZYKImpl::*)(char*, unsigned&) const;
    struct Row {
        const char* name;
        Getter getter;
    } rows[] = {
        {"serial", &zyk::CZYKImpl::getSerialNumber},      {"firmware", &zyk::CZYKImpl::getFirmwareVersion},
        {"vendor", &zyk::CZYKImpl::getVendorName},        {"product", &zyk::CZYKImpl::getProductName},
        {"mount points", &zyk::CZYKImpl::getMountPoints},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        unsigned length = 32;
        EXPECT_EQ((impl.*r.getter)(nullptr, length), ZYK_WRONG_PARAMETERS);
        EXPECT_EQ(length, 32u);
        length = 0;
        EXPECT_EQ((impl.*r.getter)(buffer, length), ZYK_WRONG_PARAMETERS);
        EXPECT_EQ(length, 0u);
    }
}

TEST(DeviceObjectTest, VersionGettersOfACdAreaDriveAndOfAnUnknownVersion) {
    zyk::CZYKImpl cdArea(descriptor("0123456789ABCDEF", "1.11"));
    char buffer[16];
    unsigned length = sizeof buffer;
    zyk::CVersion version("9.99");
    EXPECT_EQ(cdArea.getFirmwareVersion(buffer, length), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(cdArea.getVersion(version), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(version, zyk::CVersion("9.99"));
    // 501 comes before the buffer test.
    EXPECT_EQ(cdArea.getFirmwareVersion(nullptr, length), ZYK_NOT_SUPPORTED);

    zyk::CZYKImpl unknown(descriptor("0123456789ABCDEF", ""));
    EXPECT_EQ(unknown.getFirmwareVersion(buffer, length), ZYK_INTERNAL_ERROR);
    EXPECT_EQ(unknown.getFirmwareVersion(nullptr, length), ZYK_WRONG_PARAMETERS);

    zyk::CZYKImpl current(descriptor("0123456789ABCDEF", "4.70E"));
    EXPECT_EQ(current.getVersion(version), ZYK_OK);
    EXPECT_EQ(version, zyk::CVersion("4.70E"));
    length = 5;
    EXPECT_EQ(current.getFirmwareVersion(buffer, length), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 6u);
}

TEST(DeviceObjectTest, MountPointsZeroTheBufferFirst) {
    zyk::CZYKImpl impl(descriptor("0123456789ABCDEF", "4.52", 0, (1u << 4) | (1u << 5)));
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    unsigned length = sizeof buffer;
    ASSERT_EQ(impl.getMountPoints(buffer, length), ZYK_OK);
    EXPECT_EQ(std::string(buffer, 9), std::string("E:\\\0F:\\\0\0", 9));
    EXPECT_EQ(std::string(buffer + 9, 7), std::string(7, '\0'));

    length = 4;
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(impl.getMountPoints(buffer, length), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 9u);

    // Pooled: no letters, and the whole buffer is zero.
    impl.markRemoved();
    std::memset(buffer, 'x', sizeof buffer);
    length = sizeof buffer;
    EXPECT_EQ(impl.getMountPoints(buffer, length), ZYK_PATH_ERROR);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    EXPECT_EQ(impl.getStatus(), int(ZYK_NOT_CONNECTED));
    int flags = -1;
    EXPECT_EQ(impl.getVolumeState(flags), ZYK_NOT_CONNECTED);
    EXPECT_EQ(flags, -1);
}

zyk::CDeviceParams withPath(zyk::CDeviceParams p, const char* path) {
    p.setPath(path, zyk::DEVICE_TYPE_ANY, -1);
    return p;
}

TEST(DeviceObjectTest, IsSameDevice) {
    const unsigned E = 1u << 4, F = 1u << 5, G = 1u << 6;
    zyk::CZYKImpl device(withPath(descriptor("0123456789ABCDEF", "4.52", 0, E | F), "\\\\.\\E:"));
    zyk::CZYKImpl noPaths(descriptor("FEDCBA9876543210", "4.52", 0, 0));
    struct Row {
        int line;
        const zyk::CZYKImpl* object;
        zyk::CDeviceParams params;
        bool same;
    } rows[] = {
        {__LINE__, &device, descriptor("0123456789ABCDEF", "4.52", 0, G), true},
        {__LINE__, &device, descriptor("", "", 0, F), true},
        {__LINE__, &device, descriptor("OTHERSERIAL00000", "", 0, F | G), true}, // a shared letter wins
        {__LINE__, &device, withPath(descriptor("OTHERSERIAL00000", "", 0, G), "\\\\.\\E:"), false},
        {__LINE__, &device, withPath(descriptor("", "", 0, G), "\\\\.\\E:"), true},
        {__LINE__, &device, withPath(descriptor("", "", 0, G), "\\\\.\\G:"), false},
        {__LINE__, &device, descriptor("", "", 0, G), false},
        // Neither has a path: that is no evidence of one drive.
        {__LINE__, &noPaths, descriptor("", "", 0, G), false},
        {__LINE__, &noPaths, descriptor("", "", 0, 0), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(r.object->isSameDevice(r.params), r.same);
    }
}

TEST(DeviceObjectTest, UpdateJoinsLettersAndKeepsIdentityAndFeatures) {
    const unsigned E = 1u << 4, F = 1u << 5;
    zyk::CZYKImpl impl(descriptor("0123456789ABCDEF", "4.52", 0, E));
    zyk::CZYKAPIBase* deposit = impl.getAPI(kDeposit);
    zyk::CDeviceParams later = descriptor("0123456789ABCDEF", "2.00", 1, F);
    later.setVendorString("OTHER");
    later.m_nState = ZYK_NOT_READY;
    later.setPath("\\\\.\\F:", zyk::DEVICE_TYPE_REMOVABLE, -1);
    later.setPath("\\\\.\\F:", zyk::DEVICE_TYPE_ANY, -1);
    impl.update(later);
    zyk::CDeviceParams now = impl.snapshot();
    EXPECT_EQ(now.m_nDriveMask, E | F);
    EXPECT_EQ(impl.getStatus(), int(ZYK_NOT_READY));
    EXPECT_STREQ(now.m_paths.m_szPath[1], "\\\\.\\F:");
    EXPECT_STREQ(now.m_paths.m_szPath[0], "\\\\.\\F:"); // was empty
    EXPECT_STREQ(now.vendorString(), "Q-Trn");
    EXPECT_EQ(now.m_firmwareVersion, zyk::CVersion("4.52"));
    EXPECT_EQ(now.m_nKind, 0);
    EXPECT_EQ(impl.getAPI(kDeposit), deposit);
    bool ready = false;
    EXPECT_EQ(impl.waitReady(ready, 0), ZYK_OK);
    EXPECT_TRUE(ready);
}

TEST(DeviceObjectTest, HandleIdentityAndDetachedAnswers) {
    zyk::CZYKImpl a(descriptor("0123456789ABCDEF", "4.52"));
    zyk::CZYKImpl b(descriptor("FEDCBA9876543210", "4.52"));
    zyk::CZYK detached, first, second, other;
    EXPECT_EQ(first.attach(&a), &a);
    second.attach(&a);
    other.attach(&b);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first != second);
    EXPECT_TRUE(first != other);
    EXPECT_TRUE(detached != first);
    EXPECT_TRUE(detached != other);
    EXPECT_TRUE(detached == zyk::CZYK());
    zyk::CZYK copy(first);
    EXPECT_TRUE(copy == first);
    copy.detach();
    EXPECT_TRUE(copy == detached);
    EXPECT_EQ(first.getStatus(), ZYK_OK);

    char buffer[32];
    unsigned length = sizeof buffer;
    uint64_t size = 7;
    int flags = 0, kind = 9;
    bool flag = false;
    EXPECT_EQ(detached.getStatus(), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getDeviceSize(size), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getSerialNumber(buffer, length), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getFirmwareVersion(buffer, length), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getMountPoints(buffer, length), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getVolumeState(flags), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getProductName(buffer, length), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getVendorName(buffer, length), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getKind(kind), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.getWriteProtection(flag), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.configureWriteProtection(true, false), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.configureWriteProtectionAsync(true, nullptr, false), ZYK_NOT_CONNECTED);
    EXPECT_EQ(detached.eject(flag), ZYK_NOT_CONNECTED);
    EXPECT_FALSE(detached.reconnect(true, false, nullptr));
    EXPECT_FALSE(detached.pulse());
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(kind, 9);
    // Attached, the same getters reach the object.
    EXPECT_EQ(first.getKind(kind), ZYK_OK);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(first.getSerialNumber(buffer, length), ZYK_OK);
    EXPECT_STREQ(buffer, "0123456789ABCDEF");
}

TEST(DeviceObjectTest, OnlyTheDefaultKindCanBeReconnected) {
    for (int kind : {1, 2}) {
        zyk::CZYKImpl impl(descriptor("SPECIAL", "4.52", kind));
        EXPECT_FALSE(impl.reconnect(true, false, nullptr)) << kind;
    }
}

} // namespace
