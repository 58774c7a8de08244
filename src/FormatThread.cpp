#include "FormatThread.h"

#include "AppLog.h"
#include "XWOp.h"

namespace {
// The worker waits for the dialog in steps of 300 ms. The wait is bounded so that a dialog that
// is never shown cannot leave the thread behind for ever (about 8 hours of waiting).
constexpr int kReadyStepMs = 300;
constexpr int kReadySteps = 100000;
} // namespace

CFormatThread::CFormatThread() = default;

CFormatThread::~CFormatThread() {
    if (m_hThread != INVALID_HANDLE_VALUE && m_hThread != nullptr)
        ::CloseHandle(m_hThread);
    m_hThread = INVALID_HANDLE_VALUE;
    WipePassword();
}

void CFormatThread::WipePassword() {
    m_strPassword.Empty();
}

BOOL CFormatThread::Start(LPCTSTR password, LPCTSTR hint, UINT size, CWnd* dialog, BOOL lock) {
    // A previous job's handle is closed first; its thread has ended (the dialog waited for it).
    if (m_hThread != INVALID_HANDLE_VALUE && m_hThread != nullptr) {
        ::CloseHandle(m_hThread);
        m_hThread = INVALID_HANDLE_VALUE;
    }
    m_strPassword = password ? password : "";
    m_strHint = hint ? hint : "";
    m_nSize = size;
    m_pDialog = dialog;
    m_bLock = lock;
    // The dialog of a new job must initialise again before the job may post to it: a ready
    // flag left from a previous showing would let the worker post to a window not yet made.
    m_bReady = 0;
    m_bRunning = 0;
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, 0, &CFormatThread::ThreadProc, this, 0, &id);
    if (thread != nullptr && thread != INVALID_HANDLE_VALUE) {
        m_hThread = thread;
        m_dwThreadId = id;
        m_bRunning = 1;
    } else {
        WipePassword();
    }
    return m_bRunning ? TRUE : FALSE;
}

int CFormatThread::GetExitCode() const {
    DWORD code = 0;
    if (m_hThread == INVALID_HANDLE_VALUE || m_hThread == nullptr || !::GetExitCodeThread(m_hThread, &code))
        return -1;
    return int(code);
}

DWORD WINAPI CFormatThread::ThreadProc(LPVOID param) {
    return static_cast<CFormatThread*>(param)->Run();
}

DWORD CFormatThread::Run() {
    if (::CoInitialize(nullptr) != S_OK)
        APP_LOG_ERROR("Fail to CoInitialize");

    int result = -1; // no device-operations object: nothing was done, which is no success
    bool failed = true;
    if (CXWOp* op = CXWOp::Instance()) {
        int steps = 0;
        while (!(m_bReady && m_bRunning) && steps < kReadySteps) {
            ::Sleep(kReadyStepMs);
            ++steps;
        }
        if (m_bReady && m_bRunning) {
            if (m_nSize != 0)
                result = op->ConfigureZone(m_strPassword, m_strHint, m_nSize, m_pDialog, m_bLock);
            else
                result = op->FormatDevice(m_pDialog, m_bLock);
        }
        WipePassword();
        failed = result != 0;
        // The job is done but the drive shows no removable letter: reopen it.
        if (result == 0 && op->GetDriveLetter() == 0) {
            result = op->Reattach();
            failed = result != 0;
        }
    }
    WipePassword();

    HWND dialog = m_pDialog ? m_pDialog->GetSafeHwnd() : nullptr;
    if (failed && dialog)
        ::PostMessageA(dialog, WM_FORMAT_FAILED, 0, 0);
    if (dialog)
        ::PostMessageA(dialog, WM_FORMAT_END, 0, 0);

    m_bRunning = 0;
    ::CoUninitialize();
    return DWORD(result);
}
