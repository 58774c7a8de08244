// CDialog: modal and modeless dialogs from the program's templates, and dialog data exchange.
#include "MfcInternal.h"
#include "mfc/afxwin.h"

#include <cstring>
#include <vector>

namespace {

// The dialog whose command is going on to the application's map.
thread_local CDialog* t_routingDialog = nullptr;

// The dialog procedure of every framework dialog: the object is already attached (the
// creation hook) and sees every message first; here only WM_INITDIALOG is answered.
INT_PTR CALLBACK afxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG)
        return FALSE;
    auto* dlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    return dlg ? dlg->OnInitDialog() : TRUE;
}

// A copy of a template without WS_VISIBLE: a modal dialog is shown on its first idle time.
std::vector<BYTE> hiddenCopy(LPCDLGTEMPLATEA dialogTemplate, size_t size) {
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(dialogTemplate),
                            reinterpret_cast<const BYTE*>(dialogTemplate) + size);
    // The style is at offset 12 in an extended template (signature 0xFFFF at 2), else at 0.
    const bool extended = size >= 16 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    const size_t at = extended ? 12 : 0;
    if (size >= at + 4) {
        DWORD style;
        std::memcpy(&style, &bytes[at], 4);
        style &= ~DWORD(WS_VISIBLE);
        std::memcpy(&bytes[at], &style, 4);
    }
    return bytes;
}

} // namespace

// CDialog's own map: the OK, Cancel and Help commands.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCEA(templateId)), m_pParentWnd(parent) {}
CDialog::CDialog(LPCTSTR templateName, CWnd* parent)
    : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}
CDialog::~CDialog() {
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
}

LPCDLGTEMPLATEA CDialog::findTemplate() const {
    if (!m_lpszTemplateName)
        return nullptr;
    HINSTANCE instance = AfxGetResourceHandle();
    HRSRC found = ::FindResourceA(instance, m_lpszTemplateName, RT_DIALOG);
    if (!found)
        return nullptr;
    HGLOBAL loaded = ::LoadResource(instance, found);
    return loaded ? static_cast<LPCDLGTEMPLATEA>(::LockResource(loaded)) : nullptr;
}

INT_PTR CDialog::DoModal() {
    LPCDLGTEMPLATEA dialogTemplate = findTemplate();
    if (!dialogTemplate)
        return -1;
    HRSRC found = ::FindResourceA(AfxGetResourceHandle(), m_lpszTemplateName, RT_DIALOG);
    const DWORD size = ::SizeofResource(AfxGetResourceHandle(), found);
    // The dialog manager reads templates only from memory whose size it knows: a global block.
    const std::vector<BYTE> hiddenBytes = hiddenCopy(dialogTemplate, size);
    HGLOBAL hidden = ::GlobalAlloc(GMEM_FIXED, hiddenBytes.size());
    if (!hidden)
        return -1;
    std::memcpy(reinterpret_cast<void*>(hidden), hiddenBytes.data(), hiddenBytes.size());

    // The owner: the given parent's top-level window, else the main window; disabled while the
    // dialog runs.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!owner && AfxGetMainWnd() && AfxGetMainWnd() != this)
        owner = AfxGetMainWnd()->m_hWnd;
    while (owner && (::GetWindowLongA(owner, GWL_STYLE) & WS_CHILD))
        owner = ::GetParent(owner);
    const bool disabledOwner = owner && ::IsWindowEnabled(owner) && owner != m_hWnd;
    if (disabledOwner)
        ::EnableWindow(owner, FALSE);

    m_bModal = TRUE;
    m_bEndedEarly = FALSE;
    m_bShownOnIdle = FALSE;
    m_nModalResult = -1;
    const bool created = CreateIndirect(reinterpret_cast<LPCDLGTEMPLATEA>(hidden), CWnd::FromHandle(owner));
    if (created && !m_bEndedEarly && m_hWnd)
        RunModalLoop(0);
    // Give the owner back before the dialog goes, so that it gets the activation.
    if (disabledOwner)
        ::EnableWindow(owner, TRUE);
    if (m_hWnd) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        if (disabledOwner)
            ::SetForegroundWindow(owner);
        ::DestroyWindow(m_hWnd);
    }
    m_bModal = FALSE;
    ::GlobalFree(hidden);
    return created ? m_nModalResult : -1;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_lpszTemplateName = MAKEINTRESOURCEA(templateId);
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    LPCDLGTEMPLATEA dialogTemplate = findTemplate();
    return dialogTemplate ? CreateIndirect(dialogTemplate, parent) : FALSE;
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEA dialogTemplate, CWnd* parent) {
    if (m_hWnd)
        return FALSE;
    // The dialog window is the first window the dialog manager creates: the hook gives it to
    // this object before it sees WM_NCCREATE.
    if (!afxHookNextCreation(this))
        return FALSE;
    HWND hWnd = ::CreateDialogIndirectParamA(AfxGetInstanceHandle(), dialogTemplate,
                                             parent ? parent->m_hWnd : nullptr, &afxDlgProc, 0);
    afxCancelCreationHook();
    if (!hWnd) {
        if (m_hWnd)
            Detach();
        return FALSE;
    }
    return TRUE;
}

void CDialog::OnModalIdle() {
    if (m_bShownOnIdle || m_bEndedEarly || !m_hWnd)
        return;
    m_bShownOnIdle = TRUE;
    // Shown through SetWindowPos so that a WM_WINDOWPOSCHANGING handler may keep it hidden.
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
}

void CDialog::EndDialog(int result) {
    if (!m_bModal) {
        ::EndDialog(m_hWnd, result);
        return;
    }
    m_nModalResult = result;
    if (m_bModalRunning)
        EndModalLoop(result);
    else
        m_bEndedEarly = TRUE; // ended in OnInitDialog: never shown
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    // A command no entry of the dialog takes goes on to the application's map (the help
    // command F1 sends, among others).
    CWinApp* app = AfxGetApp();
    if (!app)
        return FALSE;
    CDialog* outer = t_routingDialog;
    t_routingDialog = this;
    const BOOL taken = app->OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
    t_routingDialog = outer;
    return taken;
}

CDialog* afxRoutingDialog() {
    return t_routingDialog;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1) {
        SendMessage(WM_COMMAND, ID_HELP, 0);
        return TRUE;
    }
    // Keys go to the dialog manager: Tab, Enter, Escape, the default button.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return ::IsDialogMessageA(m_hWnd, msg);
    return FALSE;
}

void CDialog::NextDlgCtrl() const {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}
void CDialog::PrevDlgCtrl() const {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}
void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control)
        ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
}
DWORD CDialog::GetDefID() const {
    return DWORD(::SendMessageA(m_hWnd, DM_GETDEFID, 0, 0));
}
void CDialog::SetDefID(UINT id) {
    ::SendMessageA(m_hWnd, DM_SETDEFID, id, 0);
}

// ---- data exchange ------------------------------------------------------------------------

namespace {
struct DataExchangeFailed {};
} // namespace

void CDataExchange::Fail() {
    if (m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl)
            ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw DataExchangeFailed{};
}

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    m_hWndLastControl = control;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    m_bEditLastControl = TRUE;
    return control;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailed&) {
        return FALSE;
    }
    return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd)
        return; // attached already
    HWND hWnd = dx->PrepareCtrl(id);
    if (!hWnd || !control.SubclassWindow(hWnd))
        dx->Fail();
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND hWnd = dx->PrepareEditCtrl(id);
    if (!hWnd)
        dx->Fail();
    if (dx->m_bSaveAndValidate) {
        const int n = ::GetWindowTextLengthA(hWnd);
        char* buf = value.GetBuffer(n);
        ::GetWindowTextA(hWnd, buf, n + 1);
        value.ReleaseBuffer();
    } else {
        ::SetWindowTextA(hWnd, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    CString text;
    if (!dx->m_bSaveAndValidate)
        text.Format("%d", value);
    DDX_Text(dx, id, text);
    if (dx->m_bSaveAndValidate) {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        if (text.IsEmpty() || (end && *end) || v < INT32_MIN || v > INT32_MAX)
            dx->Fail();
        value = int(v);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND hWnd = dx->PrepareCtrl(id);
    if (!hWnd)
        dx->Fail();
    if (dx->m_bSaveAndValidate)
        value = int(::SendMessageA(hWnd, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(hWnd, BM_SETCHECK, WPARAM(value), 0);
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxBytes) {
    if (maxBytes < 0)
        maxBytes = 0;
    if (dx->m_bSaveAndValidate) {
        if (value.GetLength() > maxBytes)
            dx->Fail();
        return;
    }
    if (dx->m_hWndLastControl && dx->m_bEditLastControl)
        ::SendMessageA(dx->m_hWndLastControl, EM_LIMITTEXT, WPARAM(maxBytes), 0);
}
