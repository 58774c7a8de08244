// A sample program of the framework layer, driven from outside by qmsim: a main dialog with one
// of every control (push, check and owner-drawn buttons, statics, a plain and a password edit, a
// sorted drop-down list, a vertical slider, a progress bar), a child page shown and hidden, a
// modeless options dialog run in a modal loop of its own, a message box and a worker thread
// posting its progress.
//
// Every handled input ends with one line "sample: ..." through OutputDebugStringA, written after
// the windows it changed were invalidated: a driver that saw the line may take a screenshot, which
// waits for the pending paints. The worker moves one step each time the machine's named event
// "e2e-sample-step" is set, so its progress is whatever the driver made it.
#include "E2eSymbols.h"
#include "EmbeddedResource.h"
#include "mfc/afxcmn.h"
#include "mfc/afxwin.h"
#include "qmplatform/resources.h"

#include <cstdio>
#include <string>

namespace qmsim {
EmbeddedResourceTable sampleDialogs();
}

namespace {

constexpr UINT WM_SAMPLE_PROGRESS = WM_APP + 1; // wParam: percent
constexpr UINT WM_SAMPLE_DONE = WM_APP + 2;     // wParam: 0 all steps made, 1 stopped, 2 failed
constexpr int kStepPercent = 25;
const char* const kStepEvent = "e2e-sample-step";

void report(const std::string& line) {
    OutputDebugStringA(("sample: " + line + "\n").c_str());
}

// The colours of the drop-down list, added unsorted: the list sorts them without case.
struct NamedColour {
    const char* name;
    COLORREF colour;
};
const NamedColour kColours[] = {
    {"Red", RGB(200, 40, 40)},
    {"green", RGB(40, 160, 60)},
    {"Blue", RGB(40, 70, 200)},
    {"amber", RGB(230, 160, 20)},
};

// The owner-drawn button: a swatch of the chosen colour, its text in white, sunk while pressed.
class CSwatchButton : public CButton {
public:
    COLORREF m_colour = RGB(128, 128, 128);

    void DrawItem(LPDRAWITEMSTRUCT item) override {
        CDC* dc = CDC::FromHandle(item->hDC);
        CRect rc(item->rcItem);
        const bool pressed = (item->itemState & ODS_SELECTED) != 0;
        dc->FillSolidRect(&rc, RGB(0, 0, 0));
        CRect inner = rc;
        inner.DeflateRect(1, 1);
        dc->FillSolidRect(&inner, m_colour);
        CString text;
        GetWindowText(text);
        CRect textRect = inner;
        if (pressed)
            textRect.OffsetRect(1, 1);
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(255, 255, 255));
        dc->DrawText(text, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (item->itemState & ODS_FOCUS) {
            CRect focus = inner;
            focus.DeflateRect(2, 2);
            dc->DrawFocusRect(&focus);
        }
    }
};

// The page: a child dialog inside the main one, reached by Tab (WS_EX_CONTROLPARENT).
class CSamplePage : public CDialog {
public:
    CSamplePage() = default;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == IDC_PAGE_SOUND && HIWORD(wParam) == BN_CLICKED) {
            report("sound " + std::to_string(IsDlgButtonChecked(m_hWnd, IDC_PAGE_SOUND)));
            return TRUE;
        }
        return CDialog::OnCommand(wParam, lParam);
    }
    // Enter and Escape inside the page belong to the main dialog, not to the page.
    void OnOK() override {}
    void OnCancel() override {}
};

// The options dialog: modeless, its owner's handler runs it in RunModalLoop.
class CSampleOptions : public CDialog {
public:
    BOOL m_grid = FALSE;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == IDC_OPTIONS_GRID && HIWORD(wParam) == BN_CLICKED) {
            report("grid " + std::to_string(IsDlgButtonChecked(m_hWnd, IDC_OPTIONS_GRID)));
            return TRUE;
        }
        return CDialog::OnCommand(wParam, lParam);
    }
    void OnOK() override {
        m_grid = IsDlgButtonChecked(m_hWnd, IDC_OPTIONS_GRID) == BST_CHECKED;
        EndModalLoop(IDOK);
    }
    void OnCancel() override { EndModalLoop(IDCANCEL); }
};

class CSampleDlg : public CDialog {
public:
    CSampleDlg() : CDialog(IDD_SAMPLE_MAIN) {}
    ~CSampleDlg() override { stopWorker(); }

    CString m_name;
    CString m_secretText;
    int m_remember = 0;

protected:
    CSwatchButton m_swatch;
    CComboBox m_colour;
    CSliderCtrl m_level;
    CProgressCtrl m_progress;
    CEdit m_secret;
    CSamplePage m_page;
    HANDLE m_worker = nullptr;
    HANDLE m_step = nullptr;
    HANDLE m_stop = nullptr;

    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_SWATCH, m_swatch);
        DDX_Control(dx, IDC_COLOUR, m_colour);
        DDX_Control(dx, IDC_LEVEL, m_level);
        DDX_Control(dx, IDC_PROGRESS, m_progress);
        DDX_Control(dx, IDC_SECRET, m_secret);
        DDX_Text(dx, IDC_NAME, m_name);
        DDV_MaxChars(dx, m_name, 16);
        DDX_Text(dx, IDC_SECRET, m_secretText);
        DDX_Check(dx, IDC_REMEMBER, m_remember);
    }

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        for (const auto& c : kColours)
            m_colour.AddString(c.name);
        m_colour.SetCurSel(0);
        showColour();
        m_level.SetRange(0, 10, TRUE);
        m_level.SetPos(5);
        m_progress.SetRange(0, 100);
        m_progress.SetStep(kStepPercent);
        m_secret.SetLimitText(32);
        if (!m_page.Create(IDD_SAMPLE_PAGE, this)) {
            report("error: the page was not created");
            EndDialog(IDABORT);
            return TRUE;
        }
        m_step = CreateEventA(nullptr, FALSE, FALSE, kStepEvent);
        m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!m_step || !m_stop) {
            report("error: events not created (" + std::to_string(GetLastError()) + ")");
            EndDialog(IDABORT);
            return TRUE;
        }
        report("ready");
        return TRUE;
    }

    // The swatch shows the list's current colour.
    void showColour() {
        int sel = m_colour.GetCurSel();
        CString name;
        if (sel >= 0)
            m_colour.GetLBText(sel, name);
        for (const auto& c : kColours)
            if (name == c.name)
                m_swatch.m_colour = c.colour;
        m_swatch.Invalidate(FALSE);
    }

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (code == EN_CHANGE && id == IDC_NAME) {
            CString text;
            GetDlgItem(IDC_NAME)->GetWindowText(text);
            report("name " + std::string(static_cast<LPCTSTR>(text)));
            return TRUE;
        }
        if (code == EN_CHANGE && id == IDC_SECRET) {
            // Only the length: the password itself never leaves the process.
            report("secret length " + std::to_string(m_secret.GetWindowTextLength()));
            return TRUE;
        }
        if (code == CBN_SELCHANGE && id == IDC_COLOUR) {
            showColour();
            CString name;
            m_colour.GetLBText(m_colour.GetCurSel(), name);
            report("colour " + std::string(static_cast<LPCTSTR>(name)));
            return TRUE;
        }
        if (code == BN_CLICKED) {
            switch (id) {
            case IDC_REMEMBER:
                report("remember " + std::to_string(IsDlgButtonChecked(m_hWnd, IDC_REMEMBER)));
                return TRUE;
            case IDC_SWATCH:
                report("swatch clicked");
                return TRUE;
            case IDC_PAGE_TOGGLE:
                togglePage();
                return TRUE;
            case IDC_OPTIONS:
                runOptions();
                return TRUE;
            case IDC_MESSAGE: {
                int answer =
                    MessageBoxA(m_hWnd, "The sample says hello.", "E2E Notice", MB_OK | MB_ICONINFORMATION);
                report("message " + std::to_string(answer));
                return TRUE;
            }
            case IDC_START:
                startWorker();
                return TRUE;
            default:
                break;
            }
        }
        return CDialog::OnCommand(wParam, lParam);
    }

    void togglePage() {
        const bool show = !m_page.IsWindowVisible();
        m_page.ShowWindow(show ? SW_SHOW : SW_HIDE);
        report(show ? "page shown" : "page hidden");
    }

    void runOptions() {
        CSampleOptions options;
        if (!options.Create(IDD_SAMPLE_OPTIONS, this)) {
            report("error: the options dialog was not created");
            return;
        }
        report("options shown");
        int result = options.RunModalLoop(0);
        const BOOL grid = options.m_grid;
        options.DestroyWindow();
        report("options " + std::to_string(result) + " grid " + std::to_string(grid));
    }

    static DWORD WINAPI workerMain(LPVOID param) {
        auto* self = static_cast<CSampleDlg*>(param);
        HANDLE waits[2] = {self->m_step, self->m_stop};
        const HWND dlg = self->m_hWnd;
        for (int percent = kStepPercent; percent <= 100; percent += kStepPercent) {
            DWORD got = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (got == WAIT_OBJECT_0 + 1) {
                PostMessageA(dlg, WM_SAMPLE_DONE, 1, 0);
                return 1;
            }
            if (got != WAIT_OBJECT_0) {
                PostMessageA(dlg, WM_SAMPLE_DONE, 2, GetLastError());
                return 2;
            }
            if (!PostMessageA(dlg, WM_SAMPLE_PROGRESS, WPARAM(percent), 0))
                return 2;
        }
        PostMessageA(dlg, WM_SAMPLE_DONE, 0, 0);
        return 0;
    }

    void startWorker() {
        if (m_worker) {
            report("worker already running");
            return;
        }
        m_progress.SetPos(0);
        m_worker = CreateThread(nullptr, 0, &CSampleDlg::workerMain, this, 0, nullptr);
        report(m_worker ? "worker started" : "error: no worker (" + std::to_string(GetLastError()) + ")");
    }

    // Ends the worker when it still waits for steps.
    void stopWorker() {
        if (!m_worker)
            return;
        SetEvent(m_stop);
        if (WaitForSingleObject(m_worker, INFINITE) != WAIT_OBJECT_0)
            report("error: the worker did not end (" + std::to_string(GetLastError()) + ")");
        CloseHandle(m_worker);
        m_worker = nullptr;
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_SAMPLE_PROGRESS) {
            m_progress.SetPos(int(wParam));
            report("progress " + std::to_string(m_progress.GetPos()));
            return 0;
        }
        if (message == WM_SAMPLE_DONE) {
            if (m_worker) {
                WaitForSingleObject(m_worker, INFINITE);
                CloseHandle(m_worker);
                m_worker = nullptr;
            }
            report(wParam == 0 ? "worker done" : "worker ended early " + std::to_string(wParam));
            return 0;
        }
        if (message == WM_VSCROLL && reinterpret_cast<HWND>(lParam) == m_level.m_hWnd &&
            LOWORD(wParam) == TB_ENDTRACK) {
            CString text;
            text.Format("Level %d", m_level.GetPos());
            SetDlgItemText(IDC_LEVEL_TEXT, text);
            report("level " + std::to_string(m_level.GetPos()));
            return 0;
        }
        if (message == WM_CTLCOLORSTATIC &&
            reinterpret_cast<HWND>(lParam) == ::GetDlgItem(m_hWnd, IDC_LEVEL_TEXT)) {
            // The level's text in dark blue over the dialog's own background.
            LRESULT brush = CDialog::WindowProc(message, wParam, lParam);
            ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 140));
            return brush;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }

    void OnOK() override {
        if (!UpdateData(TRUE)) {
            report("error: the form does not validate");
            return;
        }
        stopWorker();
        // The password read back by the exchange, shown only by its length.
        report("saved name=" + std::string(static_cast<LPCTSTR>(m_name)) + " secret=" +
               std::to_string(m_secretText.GetLength()) + " remember=" + std::to_string(m_remember));
        EndDialog(IDOK);
    }
};

class CSampleApp : public CWinApp {
public:
    BOOL InitInstance() override {
        Enable3dControlsStatic();
        // The program's templates go into its own module's resources.
        const qmsim::EmbeddedResourceTable table = qmsim::sampleDialogs();
        for (size_t i = 0; i < table.count; ++i) {
            const qmsim::EmbeddedResource& r = table.items[i];
            if (!r.data || r.id == 0)
                continue; // an empty table's placeholder
            qmplat::ResourceData data;
            data.type = qmplat::ResourceName::fromWin32(r.type);
            data.name.id = r.id;
            data.language = r.language;
            data.bytes.assign(r.data, r.data + r.size);
            qmplat::addProgramResource(std::move(data));
        }
        CSampleDlg dlg;
        m_pMainWnd = &dlg;
        INT_PTR result = dlg.DoModal();
        m_pMainWnd = nullptr;
        report("ended " + std::to_string(result));
        // Not ended by its Close button: the process says so by its exit code.
        if (result != IDOK)
            PostQuitMessage(result == IDCANCEL ? 3 : 4);
        return FALSE;
    }
};

CSampleApp theApp;

} // namespace
