// The hidden dialog of the monitor instance: answers the session and power events for the
// watched drive (logs the Privacy Zone out before log-off, shut-down, suspend and a console
// switch; starts the user interface again on resume and reconnection) and checks every five
// seconds that the zone is still open.
#pragma once

#include "FastUserSwitchNotify.h"
#include "ZYKMonitor.h"

#include "mfc/afxwin.h"

class CZYKProxy;

class CZykLogMonDlg : public CDialog, public IZYKMonitor {
public:
    static constexpr UINT kTemplateId = 137;
    static constexpr UINT_PTR kCheckTimer = 1026;
    static constexpr UINT kCheckMs = 5000;

    // `hostPath`: the program copy on the computer, opened again by Relaunch.
    explicit CZykLogMonDlg(LPCSTR hostPath = "");
    ~CZykLogMonDlg() override;

    // IZYKMonitor: the modeless dialog without parent; the watched serial (timer or quit);
    // the timer stopped.
    void Create() override;
    void SetSerial(LPCSTR serial) override;
    void Stop() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // 1 when the session may end (or nothing had to be done), 0 when the logout failed or the
    // user chose to close the open files first.
    BOOL LogoutForEvent(bool force, bool ask);
    // Starts the user interface again when the zone is closed.
    void Relaunch();
    void ReleaseDriveWindows();
    bool FlushVolume();
    bool IsVolumeInUse();

    bool IsRelaunched() const { return m_bRelaunched != 0; }
    BOOL GetLastLogoutResult() const { return m_bLastLogout; }
    const CString& GetHostPath() const { return m_strHostPath; }

protected:
    // The proxy of the watched drive; null when the container has none.
    CZYKProxy* GetProxy() const;
    // Answers the close-files question: IDOK (close them first) or IDCANCEL (ignore).
    virtual INT_PTR AskCloseFiles();

    void OnWindowPosChanging(WINDOWPOS* pos);
    void OnDestroy();
    void OnTimer(UINT_PTR id);

    DECLARE_MESSAGE_MAP()

private:
    void OnResume();
    // Opens "\\.\X:" of the watched drive for reading and writing; INVALID_HANDLE_VALUE on
    // failure.
    HANDLE OpenVolume() const;

    CFastUserSwitchNotify m_notify;
    CString m_strHostPath;
    BOOL m_bRelaunched;
    BOOL m_bLastLogout;
};
