// Tests of the format, password and settings dialogs over a temporary machine: a simulated drive
// plugged and handed to the device-operations object as its kept drive, the program's strings
// in English, and a tear-down that dispatches what the dialogs left in the queue and gives the
// drive back.
#pragma once

#include "CaseNames.h"
#include "ScriptedUser.h"
#include "XWOpDriveFixture.h"

#include "LangStrings.h"
#include "WrongPasswordMsgDlg.h"
#include "XWOp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace dlgtest {

constexpr const char* kPassword = "s3cret";

class DialogsMachineTest : public xwoptest::AppMachineTest {
protected:
    void SetUp() override {
        AppMachineTest::SetUp();
        CLangStrings::InitLanguages(CLangStrings::kLanguageNameId);
        CLangStrings::SetLanguage(0x0409);
        CWrongPasswordMsgDlg::ResetCounter();
        m_listener.startListening();
    }
    void TearDown() override {
        dispatchPending();
        releaseDrive();
        m_listener.stopListening();
        dispatchPending();
        AppMachineTest::TearDown();
    }

    // Makes, optionally gives a zone of `zone` (qmsim size text) with kPassword, plugs the drive
    // and makes it the device-operations object's kept drive.
    void attachDrive(const qmsim::DriveProfile& profile, const std::string& zone = "") {
        makeDrive("stick", profile);
        if (!zone.empty())
            makeZone("stick", zone, kPassword);
        m_device = xwoptest::plugAndWait(m_listener, "stick");
        ASSERT_NE(m_device, zyk::CZYK()) << "the drive was not reported";
        CXWOp* op = CXWOp::Instance();
        ASSERT_NE(op, nullptr);
        op->deviceConnected(m_device);
        ASSERT_EQ(op->GetDevice().getStatus(), ZYK_OK) << "another drive is still kept";
        m_attached = true;
    }
    void releaseDrive() {
        if (!m_attached)
            return;
        CXWOp* op = CXWOp::Instance();
        for (int i = 0; i < 8 && op->GetDevice().getStatus() == ZYK_OK; ++i)
            op->deviceDisconnected(m_device);
        m_attached = false;
    }
    CXWOp* op() { return CXWOp::Instance(); }

    // The Privacy Zone's size in bytes as the drive reports it (0: none).
    uint64_t zoneBytes() {
        uint64_t pub = 0, zone = 0, third = 0;
        EXPECT_TRUE(op()->GetZoneSizes(pub, zone, third));
        return zone;
    }
    bool hasZone() {
        bool present = false;
        EXPECT_EQ(zyk::CDeposit(op()->GetDevice()).hasPrivacyZone(present), ZYK_OK);
        return present;
    }
    // Whether the drive opens its Privacy Zone with `password` (logged out again after).
    bool opensWith(const char* password) {
        zyk::CDeposit deposit(op()->GetDevice());
        if (deposit.enterSafePartition(password, true) != ZYK_OK)
            return false;
        deposit.exitSafePartition(true);
        return true;
    }

    zyktest::RecordingListener m_listener;
    zyk::CZYK m_device;
    bool m_attached = false;
};

} // namespace dlgtest
