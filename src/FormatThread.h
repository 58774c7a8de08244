// The worker that runs a zone configuration or a whole-drive format for the progress dialog.
// It talks to the dialog only by posted messages: WM_USER+218 when the job failed and
// WM_USER+219 always, as its last message; progress (WM_USER+216) is posted by the device
// operations while the job runs.
#pragma once

#include "mfc/afxwin.h"

// Messages the progress dialog receives (all posted, lParam 0).
#define WM_FORMAT_PROGRESS (WM_USER + 216) // wParam: percent (low 16 bits)
#define WM_FORMAT_FAILED (WM_USER + 218)
#define WM_FORMAT_END (WM_USER + 219)

class CFormatThread {
public:
    CFormatThread();
    // Closes the thread handle when it is valid.
    virtual ~CFormatThread();
    CFormatThread(const CFormatThread&) = delete;
    CFormatThread& operator=(const CFormatThread&) = delete;

    // Stores the job (password, hint, zone size in bytes, 0 = no Privacy Zone), the dialog
    // that gets its messages and the lock flag, then starts the thread. Answers whether the
    // thread runs. A previous thread of this object must have ended (its handle is closed).
    BOOL Start(LPCTSTR password, LPCTSTR hint, UINT size, CWnd* dialog, BOOL lock);
    // The thread's exit code: 0 on success, the job's status otherwise, STILL_ACTIVE while it
    // runs; -1 when it cannot be read.
    int GetExitCode() const;
    // Wipes the stored password (the worker does it itself once the job has run).
    void WipePassword();

    static DWORD WINAPI ThreadProc(LPVOID param);

    volatile LONG m_bRunning = 0; // set by Start, cleared by the thread as its last step
    volatile LONG m_bReady = 0;   // set by the dialog at the end of its initialisation
    DWORD m_dwThreadId = 0;
    HANDLE m_hThread = INVALID_HANDLE_VALUE;
    CString m_strPassword;
    CString m_strHint;
    UINT m_nSize = 0;
    CWnd* m_pDialog = nullptr;
    BOOL m_bLock = FALSE;

private:
    DWORD Run();
};
