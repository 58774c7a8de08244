// The modal progress dialog of a zone creation or reformat. The job runs on a CFormatThread;
// DoModal answers the worker's exit code (0 success, the job's status, -1 unreadable). The user
// cannot close it: it ends on the worker's failure or end message only.
#pragma once

#include "FormatThread.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

#include "mfc/afxcmn.h"

class CXWFormatProgress : public CSkinDialog {
public:
    explicit CXWFormatProgress(CWnd* parent = nullptr);
    ~CXWFormatProgress() override;

    // Starts the worker for this dialog (before DoModal). Answers whether it runs; when it does
    // not, no message will ever come and the dialog must not be shown.
    BOOL Start(LPCTSTR password, LPCTSTR hint, UINT size, BOOL lock);

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Neither Enter nor a cancel command ends the dialog: only the worker's messages do.
    void OnOK() override {}
    void OnCancel() override {}

    CSkinLabel m_text;
    CProgressCtrl m_progress;
    CFormatThread m_thread;
    WORD m_nRange = 100;
    WORD m_nPhase = 0;
    WORD m_nEnds = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    LRESULT OnProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnEnd(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
