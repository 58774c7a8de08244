// The application object: decides the role of the process (the user interface or the hidden
// monitor), keeps a single user-interface instance by the named mutex "Brantile", relocates the
// program from the drive to the computer and relaunches the copy, and in the copy runs the main
// dialog as the process's only message loop.
#pragma once

#include "mfc/afxwin.h"

#include <vector>

class CXWApp : public CWinApp {
public:
    CXWApp();
    ~CXWApp() override;

    // Runs the whole life of the user-interface role (or hands over to the monitor role); always
    // answers FALSE so that the framework ends the process.
    BOOL InitInstance() override;
    // Opens the maker's support page (string 10); the arguments are ignored.
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT) override;

    // Initialises COM for this thread; a failure is shown ("CoInitialize" / "error") and ignored.
    void InitCom();
    // Shuts the toolkit down (NT platform), releases the single-instance mutex, uninitialises COM.
    // Runs at most once per start-up; later calls do nothing.
    void Cleanup();
    // Shows the two strings (current language) in a system message box with the error icon.
    virtual void ErrorBox(UINT textId, UINT captionId);
    // Brings the first top-level window captioned with one of the strings 34 to 42 to the front;
    // true when one was found.
    BOOL ActivateRunningInstance();
    // At least 2 arguments and the first is "monitor".
    BOOL IsMonitorMode() const;
    // The monitor role: keeps the serial and the host path, runs the monitor until it ends; 0.
    int RunMonitor();
    CString GetMonitorSerial() const { return m_strMonitorSerial; }
    CString GetMonitorHostPath() const { return m_strMonitorHostPath; }

    // The argument vector the roles read (argument 0 is the program path). Until set, it is the
    // process's own (__argc, __argv).
    void SetArguments(const std::vector<CString>& args);
    const std::vector<CString>& GetArguments() const;

    // The parameters of the relaunched copy: arguments 1 to the last, each followed by one blank,
    // then the first character of argument 0 (the letter of the drive started from).
    static CString BuildRelaunchParameters(const std::vector<CString>& args);
    // Arguments 3 to the last, each followed by one blank: the host program path of the monitor
    // command line "monitor SERIAL PATH...", which arrives unquoted and split at its blanks.
    static CString BuildMonitorHostPath(const std::vector<CString>& args);

    // The handle of the single-instance mutex (null when none was created).
    HANDLE GetMutexHandle() const { return m_hMutex; }
    // Whether Cleanup ran.
    BOOL IsCleanedUp() const { return m_bCleanedUp; }

protected:
    // Runs the main dialog modally; its answer.
    virtual INT_PTR RunMainDialog();
    // Starts the program copy with the parameters (the shell's "open"); true when it started.
    virtual BOOL StartProgram(const CString& path, const CString& parameters);
    // Shows a system message box without owner; its answer.
    virtual int SystemMessageBox(const CString& text, const CString& caption, UINT type);

    HANDLE m_hMutex = nullptr;
    CWnd* m_pMonitorWnd = nullptr;
    CString m_strMonitorSerial;
    CString m_strMonitorHostPath;

    DECLARE_MESSAGE_MAP()

private:
    void RunUserInterface();

    std::vector<CString> m_args;
    BOOL m_bArgsSet = FALSE;
    BOOL m_bComInitialised = FALSE;
    BOOL m_bCleanedUp = FALSE;
    BOOL m_bSdkStarted = FALSE;
};
