// Application tests over a temporary machine with the toolkit started: simulated drives made
// from a profile, given a Privacy Zone by qmsim, plugged, and raw sector access to them through
// the direct-communication facade.
#pragma once

#include "../integration/DiscoverySupport.h"
#include "../integration/ToolkitMachine.h"

#include "DirectCommunication.h"
#include "SCSICommands.h"
#include "SDK.h"
#include "ZYKSDKPublic.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace xwoptest {

constexpr uint32_t kSector = 512;

// A drive of the family without a CD area (so its removable letter is reported at once) and
// without a HID interface.
inline qmsim::DriveProfile driveProfile(const std::string& serial, const std::string& firmware,
                                        uint64_t capacity = 64ull << 20) {
    qmsim::DriveProfile p = qmtest::testDriveProfile(serial, 0);
    p.firmware = firmware;
    p.capacityBytes = capacity;
    p.hid = false;
    return p;
}

class AppMachineTest : public zyktest::ToolkitMachineTest {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        unsigned int flags = 0;
        zyktest::adoptMachine(flags);
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }

    void makeDrive(const std::string& name, const qmsim::DriveProfile& profile) {
        qmtest::makeDrive(machine(), name, profile);
    }
    // Gives the unplugged drive a Privacy Zone of `size` (qmsim size text) with the password,
    // both zones formatted.
    void makeZone(const std::string& name, const std::string& size, const std::string& password) {
        std::filesystem::path file = machine().root() / "zone-password";
        std::ofstream(file) << password << "\n";
        qmtest::ToolResult r = qmtest::runTool(std::string(QMSIM_BINARY) + " drive zone " + name + " " + size +
                                               " < '" + file.string() + "' 2>&1");
        std::filesystem::remove(file);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(r.output.find(password), std::string::npos) << "the password is never printed";
    }
    std::shared_ptr<qmsim::DriveFirmware> firmware(const std::string& name) {
        return machine().pluggedFirmware(name);
    }
    std::string stateRow(const std::string& name, const std::string& key) {
        return zyktest::driveStateRow(name, key);
    }
    // How often the plugged drive answered the command since its log was last cleared.
    size_t answered(const std::string& name, qmsim::CommandId id) {
        std::shared_ptr<qmsim::DriveFirmware> fw = firmware(name);
        return fw ? fw->commandLog().count(id) : 0;
    }
};

// The toolkit's handle of a drive plugged while `listener` listens; detached when it was not
// reported in time.
inline zyk::CZYK plugAndWait(zyktest::RecordingListener& listener, const std::string& name) {
    zyk::CZYK device;
    size_t before = listener.count(0);
    if (qmtest::plugDrive(name).empty() || !listener.waitFor(0, before + 1))
        return device;
    for (const zyktest::Heard& heard : listener.heard())
        if (heard.kind == 0)
            device.attach(heard.device);
    return device;
}

// Raw sectors of a drive's visible side.
inline bool writeSectors(const zyk::CZYK& device, DWORD first, std::vector<BYTE> data) {
    zyk::CDirectCommunication direct(device);
    for (size_t done = 0; done < data.size(); done += 128 * kSector) {
        size_t n = std::min<size_t>(128 * kSector, data.size() - done) / kSector;
        zyk::CSCSIWrite10 write(data.data() + done, first + DWORD(done / kSector), BYTE(n));
        if (direct.executeSCSI(write) != ZYK_OK)
            return false;
    }
    return true;
}

inline std::vector<BYTE> readSector(const zyk::CZYK& device, DWORD sector) {
    std::vector<BYTE> data(kSector, 0);
    zyk::CSCSIRead10 read(data.data(), sector, 1);
    if (zyk::CDirectCommunication(device).executeSCSI(read) != ZYK_OK)
        data.clear();
    return data;
}

inline void putLE32(std::vector<BYTE>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = BYTE(v >> (8 * i));
}

// A partition table whose first entry covers [start, start + count).
inline std::vector<BYTE> partitionTable(uint32_t start, uint32_t count) {
    std::vector<BYTE> s(kSector, 0);
    s[0] = 0x33;
    s[1] = 0xC0;
    s[2] = 0x8E;
    s[450] = 0x06;
    putLE32(s, 454, start);
    putLE32(s, 458, count);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

} // namespace xwoptest
