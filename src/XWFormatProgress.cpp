#include "XWFormatProgress.h"

#include "LangStrings.h"
#include "ResourceSymbols.h"

namespace {
constexpr UINT kTemplate = 147;
constexpr UINT kBackground = 191;
constexpr UINT kTextWait = 61;
constexpr UINT kTextCaption = 38;

// Waits of the end of a job: for the worker's running flag (300 ms steps, at most 100) and for
// its exit code (500 ms steps, at most 100).
constexpr int kRunningStepMs = 300;
constexpr int kRunningSteps = 100;
constexpr int kExitStepMs = 500;
constexpr int kExitSteps = 100;
} // namespace

BEGIN_MESSAGE_MAP(CXWFormatProgress, CSkinDialog)
ON_MESSAGE(WM_FORMAT_PROGRESS, OnProgress)
ON_MESSAGE(WM_FORMAT_FAILED, OnFailed)
ON_MESSAGE(WM_FORMAT_END, OnEnd)
END_MESSAGE_MAP()

CXWFormatProgress::CXWFormatProgress(CWnd* parent) : CSkinDialog(kTemplate, parent) {}

CXWFormatProgress::~CXWFormatProgress() = default;

void CXWFormatProgress::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_TEXT_MSG, m_text);
    DDX_Control(dx, IDC_FORMAT_PROGRESS, m_progress);
}

void CXWFormatProgress::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CXWFormatProgress::Start(LPCTSTR password, LPCTSTR hint, UINT size, BOOL lock) {
    m_nPhase = 0;
    return m_thread.Start(password, hint, size, this, lock);
}

BOOL CXWFormatProgress::OnInitDialog() {
    CDialog::OnInitDialog();
    SetControlInfo(IDC_TEXT_MSG, "IDC_TEXT_MSG", 6, 73, 11, 251);
    SetControlInfo(IDC_FORMAT_PROGRESS, "IDC_FORMAT_PROGRESS", 86, 107, 14, 323);
    m_bNormalizeFrame = 1;
    InitSkin();

    m_text.SetText(CLangStrings::Text(kTextWait));
    m_text.SetTransparent(TRUE);
    SetWindowText(CLangStrings::Text(kTextCaption));

    m_nRange = m_thread.m_nSize != 0 ? 200 : 100;
    m_progress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, m_nRange));
    m_progress.SendMessage(PBM_SETSTEP, 1, 0);

    SetForegroundWindow();
    CenterWindow();
    m_thread.m_bReady = 1; // releases the worker
    return TRUE;
}

LRESULT CXWFormatProgress::OnProgress(WPARAM wParam, LPARAM) {
    WORD percent = LOWORD(wParam);
    int pos = m_nPhase == 0 ? percent : m_nPhase * 100 + percent;
    m_progress.SendMessage(PBM_SETPOS, WPARAM(pos), 0);
    return 0;
}

// The exit code once the worker has ended; STILL_ACTIVE when it outlived the waits.
static int WaitForExitCode(const CFormatThread& thread) {
    for (int i = 0; i < kRunningSteps && thread.m_bRunning; ++i)
        ::Sleep(kRunningStepMs);
    int code = STILL_ACTIVE;
    for (int i = 0; i < kExitSteps; ++i) {
        code = thread.GetExitCode();
        if (code != STILL_ACTIVE)
            break;
        ::Sleep(kExitStepMs);
    }
    return code;
}

LRESULT CXWFormatProgress::OnFailed(WPARAM, LPARAM) {
    // The worker clears its running flag right after posting; its exit code (the job's status)
    // is read only once the thread has ended, so a busy answer is never taken for STILL_ACTIVE.
    EndModalLoop(WaitForExitCode(m_thread));
    return 0;
}

LRESULT CXWFormatProgress::OnEnd(WPARAM, LPARAM) {
    ++m_nEnds;
    ++m_nPhase;
    if (m_nPhase == 1 && m_nEnds == 1) {
        m_progress.SendMessage(PBM_SETPOS, WPARAM(m_nRange), 0);
        EndModalLoop(WaitForExitCode(m_thread));
    }
    return 0;
}

BOOL CXWFormatProgress::PreTranslateMessage(MSG* msg) {
    // The dialog cannot be closed or cancelled by the user.
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCOMMAND)
        return TRUE;
    return CSkinDialog::PreTranslateMessage(msg);
}
