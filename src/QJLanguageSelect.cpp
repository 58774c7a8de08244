/*
 * Fills a combo box with languages and previews the welcome text in the one selected. A selection
 * switches the string table's language at once, so OnOK has only to save the "do not ask" wish and
 * pass the current language to the drive. Cancel, Escape and close commands are swallowed, which
 * leaves OK as the way out. FillLanguageCombo touches no member and can therefore serve another
 * window's combo too.
 */
#include "QJLanguageSelect.h"

#include "IniSettings.h"
#include "LangStrings.h"
#include "ResourceSymbols.h"
#include "XWOp.h"

namespace {

const UINT kBackground = 175;
// The Windows language id 0x0409.
const WORD kEnglishUs = 1033;
const UINT kWelcomeTextId = 33;

} // namespace

BEGIN_MESSAGE_MAP(CQJLanguageSelect, CSkinDialog)
ON_CBN_SELCHANGE(IDC_LANGUAGE_COMBO, OnLanguageChange)
END_MESSAGE_MAP()

CQJLanguageSelect::CQJLanguageSelect(CWnd* parent) : CSkinDialog(IDD, parent) {}

CQJLanguageSelect::~CQJLanguageSelect() = default;

void CQJLanguageSelect::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CTL_LANGUAGE_TXT, m_lblInstruction);
    DDX_Control(dx, IDC_LANGUAGE_SAMPLE, m_lblSample);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDC_SHOW_NEXT_TIME, m_chkDoNotAsk);
    DDX_Control(dx, IDC_LANGUAGE_COMBO, m_cmbLanguage);
}

void CQJLanguageSelect::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CQJLanguageSelect::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetControlInfo(IDC_CTL_LANGUAGE_TXT, "IDC_CTL_LANGUAGE_TXT", 31, 103, 11, 247);
    SetResizableControlInfo(IDC_LANGUAGE_COMBO, "IDC_LANGUAGE_COMBO", 99, 120, 11, 178);
    SetControlInfo(IDC_LANGUAGE_SAMPLE, "IDC_LANGUAGE_SAMPLE", 3, 18, 11, 244);
    SetResizableControlInfo(IDOK, "IDS_OK", 135, 158, 267, 324);

    // Padded to 8 characters and centred, "OK" gets three spaces on either side. The skin follows
    // because its bitmaps take the width that SetText gives the window.
    m_btnOk.SetText(CLangStrings::Text(1), 8, 0);
    m_btnOk.ApplyStandardSkin();
    m_btnOk.EnableWindow(TRUE);

    m_chkDoNotAsk.SetText(CLangStrings::Text(25));
    m_lblSample.SetText(CLangStrings::Text(kWelcomeTextId));
    m_lblInstruction.SetText(CLangStrings::Text(32));
    SetWindowText(CLangStrings::Text(43));
    m_lblInstruction.SetTransparent(true);
    m_lblSample.SetTransparent(true);

    m_bNormalizeFrame = 1;
    InitSkin();

    CString sample;
    FillLanguageCombo(m_cmbLanguage, sample);
    m_lblSample.SetText(sample);

    Invalidate(FALSE);
    // Brings the dialog to the front; the call after it takes the window out of the topmost group
    // without moving or resizing it.
    SetForegroundWindow();
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CenterWindow();
    return TRUE;
}

// Works in three steps: collect the ids, adding English if the list lacks it; add the names with
// their ids; then search for the current id. If that id is not in the list, nothing is selected.
void CQJLanguageSelect::FillLanguageCombo(CComboBox& combo, CString& sample) {
    CWordArray languages;
    CLangStrings::FillLanguageList(languages);
    bool hasEnglish = false;
    for (INT_PTR i = 0; i < languages.GetSize(); ++i)
        if (languages[i] == kEnglishUs)
            hasEnglish = true;
    if (!hasEnglish)
        languages.Add(kEnglishUs);

    // Makes a repeated call refill the list instead of doubling its entries.
    combo.ResetContent();
    const WORD current = CLangStrings::GetLanguage();
    for (INT_PTR i = 0; i < languages.GetSize(); ++i) {
        CString name;
        CLangStrings::GetLanguageName(languages[i], name);
        // AddString answers the position after sorting, or a negative value on failure; a failed
        // entry gets no data.
        const int index = combo.AddString(name);
        if (index >= 0)
            combo.SetItemData(index, languages[i]);
    }
    // The list sorts its entries, so a later entry can move an earlier one: the current
    // language's entry is found by its data once the list is complete.
    for (int i = 0; i < combo.GetCount(); ++i) {
        if (WORD(combo.GetItemData(i)) == current) {
            // Selecting from code sends no CBN_SELCHANGE, so OnLanguageChange does not run here.
            combo.SetCurSel(i);
            break;
        }
    }
    sample.Empty();
    CLangStrings::LoadString(kWelcomeTextId, sample);
}

void CQJLanguageSelect::OnLanguageChange() {
    const int index = m_cmbLanguage.GetCurSel();
    // GetCurSel answers -1 when nothing is selected.
    if (index < 0)
        return;
    // The language must change before Text is called, or the sample would show the old one. The
    // other labels keep the texts they were given in OnInitDialog.
    CLangStrings::SetLanguage(WORD(m_cmbLanguage.GetItemData(index)));
    m_lblSample.SetText(CLangStrings::Text(kWelcomeTextId));
}

void CQJLanguageSelect::OnOK() {
    // EndDialog only marks the modal loop to end; the window still exists, so the check box can be
    // read afterwards.
    EndDialog(IDOK);
    CIniSettings::WriteInt("DoNotDisplayLangDlg", m_chkDoNotAsk.GetCheck() ? 1 : 0);
    if (CXWOp* op = CXWOp::Instance())
        op->SetLanguage(CLangStrings::GetLanguage());
}

// The base would end the dialog with IDCANCEL; the empty body keeps it open.
void CQJLanguageSelect::OnCancel() {}

BOOL CQJLanguageSelect::PreTranslateMessage(MSG* msg) {
    // The dialog answers only through OK.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) &&
        (msg->wParam == VK_ESCAPE || msg->wParam == SC_CLOSE))
        return TRUE;
    return CSkinDialog::PreTranslateMessage(msg);
}
