/*
 * Runs the settings page: it shows the drive's size figures and a gauge, and lets the user choose
 * shortcuts, login and logout confirmation, the drive's autorun entry and the language.
 * OnInitDialog fills the controls from the system, the language strings and the shared CXWOp
 * object, and UpdateSizeInfo caches the sizes that OnPaint later turns into the gauge. Choices
 * stay in the controls until Apply reads them back and writes them out; before that, changing the
 * language only refreshes a sample text. CXWOp::Instance may answer null, so each use of it is
 * guarded.
 */
#include "XWSettingsDesktop.h"

#include "AppOperations.h"
#include "LangStrings.h"
#include "OffscreenDC.h"
#include "QJLanguageSelect.h"
#include "QJMessageBoxDlg.h"
#include "ResourceSymbols.h"
#include "SystemUtils.h"
#include "XWOp.h"
#include "XWSettingsDlg.h"

#include <cstdint>

namespace {
constexpr UINT kTemplate = 153;
constexpr UINT kBackground = 178;
constexpr UINT kEmptyGauge = 187;
constexpr UINT kFilledGauge = 188;
// 100 % of the capacity fills 100/107 of the gauge, the device page's slider scale.
constexpr double kGaugeScale = 93.45794392523364;

constexpr WORD kGauge = 1022;
constexpr WORD kQuickLaunch = 1045;
constexpr WORD kDesktop = 1014;
constexpr WORD kNoLogout = 1015;
constexpr WORD kNoLogin = 1016;
constexpr WORD kAutoStart = 1017;
// The message map names this control by the literal 1095, so the two must be changed together.
constexpr WORD kLanguages = 1095;

// The hover help is process-wide: the last mouse point seen, the hovered item and the item
// whose help is shown (-1: none).
CPoint s_lastPoint(0, 0);
// Both numbers are positions in the item table inside OnMouseMove, not control ids.
int s_hoveredItem = -1;
int s_shownItem = -1;
} // namespace

// The combo sends its selection notice only when the user picks an entry, not when code selects
// one, which is why OnInitDialog sets the sample text itself.
BEGIN_MESSAGE_MAP(CXWSettingsDesktop, CSkinDialog)
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_CBN_SELCHANGE(1095, OnLanguageChange)
END_MESSAGE_MAP()

CXWSettingsDesktop::CXWSettingsDesktop(CWnd* parent) : CSkinDialog(kTemplate, parent) {}

CXWSettingsDesktop::~CXWSettingsDesktop() = default;

void CXWSettingsDesktop::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, kGauge, m_gaugeLocation);
    DDX_Control(dx, 1041, m_totalSize);
    DDX_Control(dx, 1042, m_zoneSize);
    DDX_Control(dx, 1053, m_totalCaption);
    DDX_Control(dx, 1054, m_zoneCaption);
    DDX_Control(dx, 1089, m_title);
    DDX_Control(dx, 1094, m_subtitle);
    DDX_Control(dx, 1097, m_languageSample);
    DDX_Control(dx, kLanguages, m_languages);
    DDX_Control(dx, kQuickLaunch, m_quickLaunch);
    DDX_Control(dx, kDesktop, m_desktop);
    DDX_Control(dx, kNoLogout, m_noLogoutConfirm);
    DDX_Control(dx, kNoLogin, m_noLoginConfirm);
    DDX_Control(dx, kAutoStart, m_autoStart);
}

void CXWSettingsDesktop::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CXWSettingsDesktop::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches the control members to their windows. The
    // SetText and SetCheck calls below depend on that.
    CDialog::OnInitDialog();
    SetControlInfo(1089, "IDC_SETTINGS_TITLE", 16, 53, 21, 486);
    SetControlInfo(1094, "IDC_SETTINGS_SUB_TITLE", 62, 88, 21, 486);
    SetResizableControlInfo(kLanguages, "IDC_LANGUAGE_COMBO", 222, 243, 26, 190);
    SetControlInfo(1097, "IDC_LANGUAGE_SAMPLE", 248, 277, 27, 257);
    SetControlInfo(kNoLogout, "IDC_LOGOUT_CONFIRM", 171, 184, 27, 39);
    SetControlInfo(kNoLogin, "IDC_LOGIN_CONFIRM", 150, 163, 27, 39);
    SetControlInfo(kAutoStart, "IDC_AUTORUN_CONFIRM", 192, 215, 27, 39);
    SetControlInfo(kDesktop, "IDC_CREATE_DESKTOP_SHORTCUT", 130, 143, 27, 39);
    SetControlInfo(kGauge, "IDC_SIZE_LOCATION", 99, 323, 318, 386);
    SetControlInfo(kQuickLaunch, "IDC_CREATE_QUICKLAUNCH_SHORTCUT", 112, 125, 27, 100);
    SetControlInfo(1042, "IDC_PRIVACY_SIZE", 141, 154, 527, 592);
    SetControlInfo(1041, "IDC_TOTAL_SIZE", 101, 114, 527, 592);
    SetControlInfo(1054, "IDC_PRIVACY_LABEL", 141, 182, 407, 524);
    SetControlInfo(1053, "IDC_TOTAL_LABEL", 98, 137, 405, 521);

    InitSkin();

    m_emptyGauge.LoadFromResource(kEmptyGauge, "GIF");
    m_filledGauge.LoadFromResource(kFilledGauge, "GIF");

    m_quickLaunch.SetText(CLangStrings::Text(21));
    m_desktop.SetText(CLangStrings::Text(22));
    m_noLogoutConfirm.SetText(CLangStrings::Text(23));
    m_noLoginConfirm.SetText(CLangStrings::Text(24));
    m_autoStart.SetText(CLangStrings::Text(92));
    m_totalCaption.SetText(CLangStrings::Text(15));
    m_zoneCaption.SetText(CLangStrings::Text(16));
    m_title.SetText(CLangStrings::Text(30));
    m_subtitle.SetText(CLangStrings::Text(31));

    // A new page has a new, hidden balloon: no item's help is shown yet, whatever an earlier
    // page of the process last showed.
    m_balloon.Create(this);
    s_hoveredItem = -1;
    s_shownItem = -1;

    CSkinLabel* transparent[] = {&m_gaugeLocation, &m_totalSize, &m_zoneSize, &m_totalCaption,
                                 &m_zoneCaption,   &m_title,     &m_subtitle, &m_languageSample};
    for (CSkinLabel* l : transparent)
        l->SetTransparent(true);
    StyleSettingsHeadings(m_title, m_subtitle);

    CXWOp* op = CXWOp::Instance();
    // The boxes show what is really in place at this moment, not a remembered choice. Without a
    // CXWOp object the three drive settings start unchecked.
    m_quickLaunch.SetCheck(CSystemUtils::HasQuickLaunchShortcut() ? BST_CHECKED : BST_UNCHECKED);
    m_desktop.SetCheck(CSystemUtils::HasDesktopShortcut() ? BST_CHECKED : BST_UNCHECKED);
    m_noLogoutConfirm.SetCheck(op && op->GetLogoutConfirmation() ? BST_CHECKED : BST_UNCHECKED);
    m_noLoginConfirm.SetCheck(op && op->GetLoginConfirmation() ? BST_CHECKED : BST_UNCHECKED);
    m_autoStart.SetCheck(op && op->IsLauncherPcSet() ? BST_CHECKED : BST_UNCHECKED);
    // A hidden box keeps the state just read, so ApplyAutoStart finds no difference and writes
    // nothing, unless the entry has changed in the meantime.
    if (!op || !op->HasAnyConfigFlag())
        m_autoStart.ShowWindow(SW_HIDE);

    CString sample;
    CQJLanguageSelect::FillLanguageCombo(m_languages, sample);
    m_languageSample.SetText(sample);

    UpdateSizeInfo();
    return TRUE;
}

CString CXWSettingsDesktop::SizeText(UINT value) const {
    return SettingsSizeText(value, m_nCapacity);
}

// Reads the sizes afresh and updates both labels and the gauge. Without a CXWOp object the old
// figures stay.
void CXWSettingsDesktop::UpdateSizeInfo() {
    CXWOp* op = CXWOp::Instance();
    if (!op)
        return;
    // GetZoneSizes leaves its outputs alone when there is no device, so the zeros are what the
    // page then uses.
    uint64_t publicSize = 0, zoneSize = 0, third = 0;
    op->GetZoneSizes(publicSize, zoneSize, third);
    // Must be set before the labels are filled, because SizeText passes the capacity along with
    // each value.
    m_nCapacity = op->GetCapacity();
    m_nZoneSize = zoneSize;
    m_totalSize.SetText(SizeText(UINT(m_nCapacity & 0xFFFFFFFFu)));
    m_zoneSize.SetText(SizeText(UINT(m_nZoneSize & 0xFFFFFFFFu)));
    if (m_hWnd) {
        CRect gauge = GaugeRect();
        // No background erase is asked for, as OnPaint draws the whole background again anyway.
        InvalidateRect(&gauge, FALSE);
    }
}

// Answers the gauge's place in client coordinates, taken from the placeholder label and moved 15
// right and 5 down. The size stays that of the label, and both painting and invalidating use this
// one rectangle.
CRect CXWSettingsDesktop::GaugeRect() const {
    CRect r;
    m_gaugeLocation.GetWindowRect(&r);
    ScreenToClient(&r);
    r.OffsetRect(15, 5);
    return r;
}

void CXWSettingsDesktop::OnPaint() {
    CPaintDC paint(this);
    COffscreenDC dc(&paint);
    m_background.Draw(&dc);
    CRect r = GaugeRect();
    m_emptyGauge.Draw(&dc, r.left, r.top);
    // Avoids a division by zero; with no capacity known the gauge simply stays empty.
    if (m_nCapacity == 0)
        return;
    const double share = double(m_nZoneSize) / double(m_nCapacity);
    // The filled part grows downward from the top edge. With a height of 224, a zone of half the
    // capacity gives 0.5 * 93.458 * 224 * 0.01 = 104.67, cut to 104 pixels; a zone of the full
    // capacity gives 209, not 224.
    CRect fill(r.left, r.top, r.right, r.top + int(share * kGaugeScale * double(r.Height()) * 0.01));
    m_filledGauge.Draw(&dc, r.left, r.top, &fill);
}

void CXWSettingsDesktop::OnMouseMove(UINT flags, CPoint point) {
    (void)flags;
    // Windows can send a move without the pointer having moved; such repeats must not disturb the
    // balloon.
    if (point.x == s_lastPoint.x && point.y == s_lastPoint.y) {
        Default();
        return;
    }
    // The first entry containing the point wins. Only the autorun box is tested for visibility,
    // since OnInitDialog may hide it and its area must then give no help.
    struct Item {
        CWnd* control;
        UINT text;
        bool onlyVisible;
    } items[] = {{&m_quickLaunch, 68, false},     {&m_desktop, 69, false},
                 {&m_noLogoutConfirm, 70, false}, {&m_gaugeLocation, 72, false},
                 {&m_noLoginConfirm, 71, false},  {&m_autoStart, 93, true}};
    int hit = -1;
    for (int i = 0; i < int(sizeof items / sizeof items[0]); ++i) {
        CWnd* c = items[i].control;
        if (!c->GetSafeHwnd() || (items[i].onlyVisible && !c->IsWindowVisible()))
            continue;
        CRect r;
        c->GetWindowRect(&r);
        ScreenToClient(&r);
        if (::PtInRect(&r, point)) {
            hit = i;
            break;
        }
    }
    s_hoveredItem = hit;
    if (hit < 0) {
        s_shownItem = -1;
        m_balloon.SetText("");
        m_balloon.Hide();
    }
    s_lastPoint = point;
    // The balloon is rebuilt only when the item changes. Going from the desktop box (1) to the
    // gauge (3) hides it, swaps the text and shows it again; further moves inside the gauge find 3
    // equal to 3 and leave it alone.
    if (hit >= 0 && s_hoveredItem != s_shownItem) {
        CWnd* control = items[hit].control;
        m_balloon.Hide();
        m_balloon.SetText(CLangStrings::Text(items[hit].text));
        CRect client;
        control->GetClientRect(&client);
        m_balloon.Show(control, 5 - client.Width() / 2, 5, -1);
        s_shownItem = s_hoveredItem;
    }
    Default();
}

void CXWSettingsDesktop::OnLanguageChange() {
    int sel = m_languages.GetCurSel();
    if (sel < 0)
        return;
    // A preview only: the text is loaded in the selected language, the current one stays.
    WORD remembered = CLangStrings::GetLanguage();
    // CLangStrings has one current language for all its callers, so it must be put back right
    // after the sample is loaded. Apply is what makes the choice last.
    CLangStrings::SetLanguage(WORD(m_languages.GetItemData(sel)));
    m_languageSample.SetText(CLangStrings::Text(33));
    CLangStrings::SetLanguage(remembered);
}

// Return goes to the focused control's own handling, bypassing the dialog's default-button
// treatment. Escape and the system close command are swallowed, so neither can end this page.
BOOL CXWSettingsDesktop::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) {
        if (msg->wParam == VK_RETURN) {
            CWnd* focus = CWnd::GetFocus();
            if (focus && focus != this)
                return focus->PreTranslateMessage(msg);
            return FALSE;
        }
        if (msg->wParam == VK_ESCAPE || msg->wParam == SC_CLOSE)
            return TRUE;
    }
    return CSkinDialog::PreTranslateMessage(msg);
}

// Writes the autorun entry only if the box differs from the drive's present state. On a
// write-protected drive the user is asked first; declining leaves both the protection and the
// entry untouched.
void CXWSettingsDesktop::ApplyAutoStart() {
    CXWOp* op = CXWOp::Instance();
    if (!op)
        return;
    const BOOL wish = m_autoStart.GetCheck() == BST_CHECKED;
    if (bool(wish) == op->IsLauncherPcSet())
        return;
    if (!op->GetWriteProtection()) {
        op->SetLauncherPc(wish);
        return;
    }
    if (CQJMessageBoxDlg::Show(98, 34, 17, 177) != IDOK)
        return;
    if (op->DisableWriteProtection())
        op->SetLauncherPc(wish);
    else
        CQJMessageBoxDlg::Show(99, 35, 1, 190);
}

// Stores every choice and ends the dialog. Shortcuts and language are applied even without a CXWOp
// object; only the settings kept on the drive are then skipped.
void CXWSettingsDesktop::Apply() {
    // Comes before the language switch below, so its message boxes still appear in the language
    // the page was shown in.
    ApplyAutoStart();
    CXWOp* op = CXWOp::Instance();
    if (op) {
        op->SetLogoutConfirmation(m_noLogoutConfirm.GetCheck() == BST_CHECKED ? 1 : 0);
        op->SetLoginConfirmation(m_noLoginConfirm.GetCheck() == BST_CHECKED ? 1 : 0);
    }
    const CString program = CAppOperations::GetAppPath();
    if (m_desktop.GetCheck() == BST_CHECKED)
        CSystemUtils::CreateDesktopShortcut(program);
    else
        CSystemUtils::DeleteDesktopShortcut();
    if (m_quickLaunch.GetCheck() == BST_CHECKED)
        CSystemUtils::CreateQuickLaunchShortcut(program);
    else
        CSystemUtils::DeleteQuickLaunchShortcut();
    int sel = m_languages.GetCurSel();
    // With nothing selected the index is negative and the current language stays. Otherwise the
    // program switches at once, and the drive stores the same id.
    if (sel >= 0) {
        WORD language = WORD(m_languages.GetItemData(sel));
        CLangStrings::SetLanguage(language);
        if (op)
            op->SetLanguage(language);
    }
    EndDialog(IDOK);
}
