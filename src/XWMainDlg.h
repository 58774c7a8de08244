// The main dialog: the first and only top-level window of the user-interface instance. It shows
// the splash picture on top of all windows while it waits up to 15 seconds for one drive of the
// family, then hides itself and runs the whole dialog flow (reformat of a locked zone, first use,
// login or logout) inside its handler of the arrival message. It ends the program when the drive
// goes away during the flow.
#pragma once

#include "SkinDialog.h"

// Window messages the device operations post to the main dialog: arrival carries the removable
// drive letter, removal the kept letter.
#define WM_XW_IGNORED (WM_USER + 20)
#define WM_XW_DEVICE_ARRIVED (WM_USER + 21)
#define WM_XW_DEVICE_REMOVED (WM_USER + 22)
#define WM_XW_NOT_ENABLED (WM_USER + 23)

class CXWMainDlg : public CSkinDialog {
public:
    // The timer of the wait for a drive and its period.
    static constexpr UINT_PTR kWaitTimerId = 1135;
    static constexpr DWORD kWaitPeriodMs = 15000;
    // The exit code of the quit message that ends the program from inside the flow.
    static constexpr int kQuitCode = 5;

    explicit CXWMainDlg(CWnd* parent = nullptr);
    ~CXWMainDlg() override;

    // Sets the current user-interface language from the drive's stored choice, the user's
    // default language and English (only languages offered by the string table and the system).
    void SelectUILanguage();

    // The pause (ms) an arrival handled `elapsed` ms after the start waits before its checks:
    // 15000 - elapsed when positive, at most 1000.
    static DWORD GetArrivalPause(DWORD elapsed);
    // Whether the system code (CSystemUtils::GetOsVersionCode) is one the program supports:
    // 4 (98 SE), 7 (2000), 8 (XP), 9 (Server 2003), 10 (Vista).
    static BOOL IsSupportedSystem(int code);

    // Whether the drive's serial can stand as one argument of the monitor's command line:
    // printable, without blank or quote. The drive supplies it, so nothing else may reach the
    // command line (a blank would shift the host path the monitor starts again).
    static BOOL IsSafeSerial(const CString& serial);

    // State, for the owner and for tests.
    const CString& GetDriveRoot() const { return m_strDriveRoot; }
    BOOL IsEnded() const { return m_bEnded; }
    BOOL IsFlowStarted() const { return m_bFlowStarted; }
    WORD GetArrivalCount() const { return m_nArrivals; }

protected:
    BOOL OnInitDialog() override;
    void LoadBackground() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDestroy();
    void OnTimer(UINT_PTR id);
    LRESULT OnIgnored(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceArrived(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceRemoved(WPARAM wParam, LPARAM lParam);
    LRESULT OnNotEnabled(WPARAM wParam, LPARAM lParam);

    // The flows; each answers whether it went through.
    BOOL RunFlow();
    BOOL RunFirstUse();
    BOOL RunLogin();
    BOOL RunLogout();
    void StartMonitor();
    // The language dialog, unless the INI key "DoNotDisplayLangDlg" is set.
    void RunLanguageStep();

    // Shows one of the application's message boxes (text id, caption id, buttons, picture,
    // owner); its answer.
    virtual INT_PTR ShowMessage(UINT textId, UINT captionId, UINT buttons, UINT pictureId,
                                CWnd* owner = nullptr);
    // Pauses the GUI thread for `ms` machine milliseconds.
    virtual void Pause(DWORD ms);
    // Posts the quit message with exit code 5 and ends the modal loop with 5.
    void QuitWithCode5();

    CString m_strDriveRoot;
    DWORD m_dwStartTick = 0;
    BOOL m_bEnded = FALSE;
    BOOL m_bFlowStarted = FALSE;
    WORD m_nArrivals = 0;

    DECLARE_MESSAGE_MAP()
};
