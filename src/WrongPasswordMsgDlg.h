// The wrong-password box of drives that do not count attempts themselves: the application
// counts consecutive failures (one counter for the process); the fifth locks.
#pragma once

#include "QJMessageBoxDlg.h"

class CWrongPasswordMsgDlg : public CQJMessageBoxDlg {
public:
    explicit CWrongPasswordMsgDlg(CWnd* parent = nullptr);

    // Sets the text before each showing; `flag` set: the password-change text.
    virtual void ShowMessage(BOOL flag);
    // True once the failures make the zone unusable until the drive is reinserted.
    virtual BOOL IsLocked();

    // Puts the application's counter back to 0 (after a successful reformat).
    static void ResetCounter();
    static WORD GetCounter();

    BOOL OnInitDialog() override;
    void OnCancel() override;

protected:
    // Counts the failure and chooses the buttons, then the base initialisation.
    BOOL initWithCounter();
};
