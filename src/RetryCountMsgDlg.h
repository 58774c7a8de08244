// The wrong-password box of drives that count attempts themselves (firmware 4.3 and later):
// the text and buttons follow the drive's remaining attempts.
#pragma once

#include "WrongPasswordMsgDlg.h"

class CRetryCountMsgDlg : public CWrongPasswordMsgDlg {
public:
    explicit CRetryCountMsgDlg(CWnd* parent = nullptr);

    void ShowMessage(BOOL flag) override;
    // True exactly when the drive reports 0 remaining attempts (-1 unlimited, -2 unsupported).
    BOOL IsLocked() override;

    BOOL OnInitDialog() override;

protected:
    // The drive's remaining attempts (CXWOp::GetRemainingAttempts).
    virtual int GetRemainingAttempts();
};
