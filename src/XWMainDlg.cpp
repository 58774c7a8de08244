/*
 * Waits for a drive and then steers the whole session from the handler of one window message.
 * OnInitDialog starts the device listener and a timer; whichever comes first, OnDeviceArrived or
 * OnTimer, decides how the dialog ends. An arrival passes several checks and then enters RunFlow,
 * which picks reformat, first use, login or logout from the drive's state. The flow's dialogs run
 * nested message loops inside that handler, so further arrivals and removals are handled while it
 * is still active; m_nArrivals, m_bFlowStarted and m_bEnded keep these re-entrant calls apart.
 */
#include "XWMainDlg.h"

#include "AppLog.h"
#include "AppOperations.h"
#include "IniSettings.h"
#include "LangStrings.h"
#include "QJLanguageSelect.h"
#include "QJMessageBoxDlg.h"
#include "SystemUtils.h"
#include "XWLogin.h"
#include "XWLogout.h"
#include "XWOp.h"
#include "XWSettingsDlg.h"

#include "ResourceSymbols.h"

#include <algorithm>

namespace {

// Resources of the main dialog.
constexpr UINT kTemplateId = 137;
constexpr UINT kBackgroundGif = 179;
constexpr UINT kIconId = 128;
constexpr UINT kLogoutTemplateId = 156;

// Message-box buttons and pictures.
constexpr UINT kButtonsOk = 1;
constexpr UINT kButtonsOkCancel = 17;
constexpr UINT kGifSuccess = 176;
constexpr UINT kGifQuestion = 177;
constexpr UINT kGifError = 190;

// String ids.
constexpr UINT IDS_APP_NAME = 9;
constexpr UINT IDS_WARNING = 34;
constexpr UINT IDS_ERROR = 35;
constexpr UINT IDS_NO_DRIVE = 45;
constexpr UINT IDS_NOT_ENABLED = 47;
constexpr UINT IDS_REMOVED = 65;
constexpr UINT IDS_LANGUAGE_PROBE = 76;
constexpr UINT IDS_UNSUPPORTED_SYSTEM = 77;
constexpr UINT IDS_ONE_DRIVE_ONLY = 79;
constexpr UINT IDS_LOCKED_REFORMAT = 88;
constexpr UINT IDS_UNSUPPORTED_CONFIG = 89;

constexpr WORD kEnglish = 1033;
constexpr DWORD kMaxArrivalPauseMs = 1000;
const char* const kNoLanguageDialogKey = "DoNotDisplayLangDlg";

} // namespace

BEGIN_MESSAGE_MAP(CXWMainDlg, CSkinDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_DESTROY()
ON_WM_TIMER()
ON_MESSAGE(WM_XW_IGNORED, OnIgnored)
ON_MESSAGE(WM_XW_DEVICE_ARRIVED, OnDeviceArrived)
ON_MESSAGE(WM_XW_DEVICE_REMOVED, OnDeviceRemoved)
ON_MESSAGE(WM_XW_NOT_ENABLED, OnNotEnabled)
END_MESSAGE_MAP()

CXWMainDlg::CXWMainDlg(CWnd* parent) : CSkinDialog(kTemplateId, parent) {
    CLangStrings::InitLanguages(IDS_LANGUAGE_PROBE);
}

CXWMainDlg::~CXWMainDlg() = default;

BOOL CXWMainDlg::IsSafeSerial(const CString& serial) {
    if (serial.IsEmpty())
        return FALSE;
    for (int i = 0; i < serial.GetLength(); ++i) {
        // The unsigned cast puts bytes from 0x80 up above the 0x7F limit instead of making them
        // negative. "AB12" passes, while "AB 12" fails at the blank, 0x20.
        const unsigned char c = static_cast<unsigned char>(serial.GetAt(i));
        if (c <= 0x20 || c >= 0x7F || c == '"')
            return FALSE;
    }
    return TRUE;
}

// For example, 200 ms after the start 14800 ms remain and the pause is capped at 1000; after 14600
// ms it is 400; from 15000 ms on it is 0. The first test also keeps the unsigned subtraction from
// wrapping.
DWORD CXWMainDlg::GetArrivalPause(DWORD elapsed) {
    if (elapsed >= kWaitPeriodMs)
        return 0;
    return std::min<DWORD>(kWaitPeriodMs - elapsed, kMaxArrivalPauseMs);
}

BOOL CXWMainDlg::IsSupportedSystem(int code) {
    switch (code) {
    case CSystemUtils::OS_WIN98SE:
    case CSystemUtils::OS_WIN2000:
    case CSystemUtils::OS_WINXP:
    case CSystemUtils::OS_WIN2003:
    case CSystemUtils::OS_VISTA:
        return TRUE;
    default:
        return FALSE;
    }
}

void CXWMainDlg::LoadBackground() {
    m_background.LoadFromResource(kBackgroundGif, "GIF");
}

BOOL CXWMainDlg::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    m_bNormalizeFrame = 1;
    InitSkin();

    // Tested before StartListening, so a refused system never starts the device listener from
    // here.
    if (!IsSupportedSystem(CSystemUtils::GetOsVersionCode())) {
        m_bEnded = TRUE;
        ::MessageBoxA(m_hWnd, CLangStrings::Text(IDS_UNSUPPORTED_SYSTEM), CLangStrings::Text(IDS_ERROR), MB_ICONERROR);
        EndDialog(-1);
        return FALSE;
    }

    // Arrivals come as posted messages, so a drive that is found at once waits in the queue while
    // the lines below set the start tick and the timer. OnDestroy stops the listener again.
    if (CXWOp* op = CXWOp::Instance())
        op->StartListening(m_hWnd);

    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CenterWindow();
    m_dwStartTick = ::GetTickCount();
    SetTimer(kWaitTimerId, kWaitPeriodMs);
    return TRUE;
}

void CXWMainDlg::OnSysCommand(UINT, LPARAM) {
    Default();
}

void CXWMainDlg::OnPaint() {
    // The skin's painting: the icon centred when minimised, else the background picture.
    CSkinDialog::OnPaint();
}

HCURSOR CXWMainDlg::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(m_hIcon);
}

void CXWMainDlg::OnDestroy() {
    CSkinDialog::OnDestroy();
    if (CXWOp* op = CXWOp::Instance())
        op->StopListening();
}

void CXWMainDlg::OnTimer(UINT_PTR id) {
    if (id != kWaitTimerId) {
        Default();
        return;
    }
    // The timer would repeat every 15 seconds, also inside the message box's loop, so it is made a
    // one-shot here.
    KillTimer(kWaitTimerId);
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetFocus();
    // Set before the box: an arrival handled inside its loop only ends the dialog.
    m_bEnded = TRUE;
    ShowMessage(IDS_NO_DRIVE, IDS_APP_NAME, kButtonsOk, kGifError, this);
    EndDialog(IDOK);
}

LRESULT CXWMainDlg::OnIgnored(WPARAM, LPARAM) {
    return 0;
}

LRESULT CXWMainDlg::OnNotEnabled(WPARAM, LPARAM) {
    ShowMessage(IDS_NOT_ENABLED, IDS_APP_NAME, kButtonsOk, kGifError);
    QuitWithCode5();
    return 1;
}

INT_PTR CXWMainDlg::ShowMessage(UINT textId, UINT captionId, UINT buttons, UINT pictureId, CWnd* owner) {
    CQJMessageBoxDlg box(owner);
    box.SetMessage(textId, captionId, int(buttons), pictureId);
    return box.DoModal();
}

void CXWMainDlg::Pause(DWORD ms) {
    ::Sleep(ms);
}

void CXWMainDlg::QuitWithCode5() {
    ::PostQuitMessage(kQuitCode);
    EndModalLoop(kQuitCode);
}

LRESULT CXWMainDlg::OnDeviceArrived(WPARAM wParam, LPARAM) {
    // Comes first because each message box below takes its text from the chosen language.
    SelectUILanguage();
    // Unsigned subtraction gives the right span even when the tick count wraps between the two
    // readings.
    const DWORD elapsed = ::GetTickCount() - m_dwStartTick;
    KillTimer(kWaitTimerId);
    // The time-out box is already open and its handler is waiting further up the stack, so no flow
    // may start.
    if (m_bEnded) {
        EndDialog(IDOK);
        return 0;
    }
    if (const DWORD pause = GetArrivalPause(elapsed))
        Pause(pause);

    // A second drive usually arrives while RunFlow is active in an outer call of this handler. The
    // count then reaches 2, and the quit message ends the outer dialogs too.
    ++m_nArrivals;
    if (m_nArrivals > 1) {
        ShowMessage(IDS_ONE_DRIVE_ONLY, IDS_ERROR, kButtonsOk, kGifError);
        QuitWithCode5();
        return 1;
    }
    CXWOp* op = CXWOp::Instance();
    if (!op) {
        EndDialog(IDOK);
        return 0;
    }
    if (op->HasBothConfigFlags()) {
        ShowMessage(IDS_UNSUPPORTED_CONFIG, IDS_ERROR, kButtonsOk, kGifError);
        QuitWithCode5();
        return 1;
    }
    if (!op->IsZoneEnabled()) {
        ShowMessage(IDS_NOT_ENABLED, IDS_ERROR, kButtonsOk, kGifSuccess);
        EndDialog(IDOK);
        return 0;
    }
    // Only hidden, not ended: the window must go on receiving removal messages while the flow
    // runs.
    ShowWindow(SW_HIDE);
    if (!m_bFlowStarted) {
        // Set before RunFlow, since OnDeviceRemoved ends the program only while this flag is set.
        m_bFlowStarted = TRUE;
        // The letter 'E' in the message becomes the root E:\, whose first character
        // OnDeviceRemoved compares later.
        m_strDriveRoot = CString(static_cast<char>(wParam)) + ":\\";
        RunFlow();
    }
    EndDialog(IDOK);
    return 0;
}

LRESULT CXWMainDlg::OnDeviceRemoved(WPARAM wParam, LPARAM) {
    // A removal without a counted arrival leaves the count at 0 instead of wrapping it.
    if (m_nArrivals > 0)
        --m_nArrivals;
    const char root = m_strDriveRoot.IsEmpty() ? '\0' : m_strDriveRoot.GetAt(0);
    if (static_cast<char>(wParam) != root)
        return 0;
    if (!m_bFlowStarted)
        return 1;
    // Cleared before the box opens, so a further removal message handled in its loop returns at
    // the test above instead of opening a second box.
    m_bFlowStarted = FALSE;
    ShowMessage(IDS_REMOVED, IDS_APP_NAME, kButtonsOk, kGifError);
    // The quit message ends every nested modal loop of the flow.
    QuitWithCode5();
    return 1;
}

BOOL CXWMainDlg::PreTranslateMessage(MSG* msg) {
    // Keeps the waiting splash from being closed by the keyboard or the close command.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) &&
        (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == SC_CLOSE))
        return TRUE;
    return CSkinDialog::PreTranslateMessage(msg);
}

void CXWMainDlg::SelectUILanguage() {
    CXWOp* op = CXWOp::Instance();
    const WORD stored = op ? op->GetLanguage() : 0;
    CWordArray offered;
    CLangStrings::FillLanguageList(offered);
    auto isOffered = [&offered](WORD id) {
        for (INT_PTR i = 0; i < offered.GetSize(); ++i)
            if (offered[i] == id)
                return true;
        return false;
    };
    // With English added to the list, the final test accepts 1033 even when the string table did
    // not offer it.
    if (!isOffered(kEnglish))
        offered.Add(kEnglish);
    // Two fallbacks: a stored language that is 0 or not offered gives way to the user's default,
    // and a default that is not offered gives way to English on the next line.
    const WORD candidate =
        (stored != 0 && isOffered(stored)) ? stored : CLangStrings::GetUserDefaultLanguage();
    CLangStrings::SetLanguage(isOffered(candidate) ? candidate : kEnglish);
}

void CXWMainDlg::RunLanguageStep() {
    if (CIniSettings::ReadInt(kNoLanguageDialogKey) != 0)
        return;
    CQJLanguageSelect dlg(nullptr);
    dlg.DoModal();
}

BOOL CXWMainDlg::RunFlow() {
    CXWOp* op = CXWOp::Instance();
    if (!op)
        return FALSE;
    // Only 0 means locked. The negative answers stand for an unknown or unsupported count and go
    // on to the normal flow.
    const int remaining = op->GetRemainingAttempts();
    if (remaining == 0) {
        // The drive has locked the zone: only a reformat brings it back.
        RunLanguageStep();
        if (ShowMessage(IDS_LOCKED_REFORMAT, IDS_WARNING, kButtonsOkCancel, kGifQuestion) == IDOK) {
            CXWSettingsDlg settings(nullptr);
            settings.SetFormatMode(1);
            // IDOK from the settings leads straight to a login with the new zone; either way the
            // answer is TRUE, whatever the login returns.
            if (settings.DoModal() == IDOK)
                RunLogin();
            return TRUE;
        }
        EndModalLoop(IDCANCEL);
        return FALSE;
    }
    // More than a query: it can open the recovery dialog and, after Cancel there, post the quit
    // message and still answer true. That keeps the flow away from first use.
    if (op->IsPrivacyZoneCreated()) {
        // Starting the program while the zone is open is the way to log out.
        if (op->IsLoggedIn())
            return RunLogout();
        RunLanguageStep();
        return RunLogin();
    }
    RunLanguageStep();
    if (RunFirstUse()) {
        RunLogin();
        return TRUE;
    }
    return FALSE;
}

BOOL CXWMainDlg::RunFirstUse() {
    CXWSettingsDlg settings(nullptr);
    settings.SetFirstUse(1);
    settings.SetDevicePage(1);
    if (settings.DoModal() != IDOK)
        return FALSE;
    CXWOp* op = CXWOp::Instance();
    // IDOK alone does not prove that a zone exists, so the drive is asked before RunFlow offers a
    // login.
    return op && op->IsPrivacyZoneCreated();
}

BOOL CXWMainDlg::RunLogin() {
    CXWLogin login(nullptr);
    if (login.DoModal() != IDOK)
        return FALSE;
    CXWOp* op = CXWOp::Instance();
    // Read anew after the login instead of taken from m_strDriveRoot. With no letter the steps
    // that need a path and the monitor are left out, but the login still counts as successful.
    const char letter = op ? op->GetDriveLetter() : '\0';
    if (letter != '\0') {
        CSystemUtils::WriteDesktopIni(letter);
        CSystemUtils::CreateLogoutShortcut(letter, CAppOperations::GetAppPath());
        CSystemUtils::OpenDrive(letter);
        StartMonitor();
    }
    return TRUE;
}

BOOL CXWMainDlg::RunLogout() {
    CXWOp* op = CXWOp::Instance();
    if (!op)
        return FALSE;
    CXWLogout logout(this);
    // Created modeless so that it can stay hidden while it confirms itself. RunModalLoop still
    // gives a result to wait for, and DestroyWindow must follow because Finish only ends the loop.
    if (!logout.Create(kLogoutTemplateId, this))
        return FALSE;
    if (op->GetLogoutConfirmation() == 0)
        logout.ShowWindow(SW_SHOW);
    const int result = logout.RunModalLoop();
    logout.DestroyWindow();
    if (result != 1)
        return FALSE;
    if (const char letter = op->GetDriveLetter())
        CSystemUtils::OpenDrive(letter);
    return TRUE;
}

void CXWMainDlg::StartMonitor() {
    CXWOp* op = CXWOp::Instance();
    if (!op)
        return;
    const CString serial = op->GetSerialNumber();
    if (!IsSafeSerial(serial)) {
        APP_LOG_ERROR("monitor not started: unusable serial number");
        return;
    }
    const CString app = CAppOperations::GetAppPath();
    // For serial AB12 the argument text is "monitor AB12 " followed by the program's own path, so
    // the serial must stay a single word.
    CSystemUtils::ShellOpen(app, "monitor " + serial + " " + app);
}
