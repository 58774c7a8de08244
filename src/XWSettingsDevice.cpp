/*
 * Lets the user choose the Privacy Zone's size as a percentage of the drive's capacity, checks the
 * password typed twice and runs the reformat through a progress dialog. OnInitDialog reads the
 * sizes and fixes the slider's limits once; after that the slider's position is the record of the
 * choice, and the size in bytes is worked out from it again wherever it is needed. CXWOp::Instance
 * may give null, and the page then shows sizes of 0. The settings dialog drives the page: it calls
 * InitSliderPosition when it shows the page, and Apply or OnCancel for its own OK and Cancel.
 */
#include "XWSettingsDevice.h"

#include "AppOperations.h"
#include "LangStrings.h"
#include "OffscreenDC.h"
#include "WrongPasswordMsgDlg.h"
#include "ResourceSymbols.h"
#include "SystemUtils.h"
#include "XWFormatProgress.h"
#include "XWOp.h"
#include "XWSettingsDlg.h"

#include <cstring>

namespace {
constexpr UINT kTemplate = 164;
constexpr UINT kBackground = 178;
constexpr UINT kEmptyGauge = 187;
constexpr UINT kFilledGauge = 188;
// Reaches beyond 100 percent, so the thumb can be dragged past the largest allowed size; OnVScroll
// then sets it back to m_nMaxPos.
constexpr int kSliderMax = 107;
constexpr UINT kReserve = 2097152; // 2 MiB the Privacy Zone always leaves to the public zone
constexpr UINT kLargeCapacity = 4000000000u;
constexpr int kPasswordLimit = 16;
constexpr int kHintLimit = 32;
constexpr int kBusy = 202; // the volumes could not be locked

} // namespace

BEGIN_MESSAGE_MAP(CXWSettingsDevice, CSkinDialog)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_DESTROY()
ON_WM_CTLCOLOR()
ON_WM_VSCROLL()
END_MESSAGE_MAP()

CXWSettingsDevice::CXWSettingsDevice(CWnd* parent) : CSkinDialog(kTemplate, parent) {}

CXWSettingsDevice::~CXWSettingsDevice() = default;

int CXWSettingsDevice::Message(UINT textId, UINT captionId, UINT flags, UINT picture) {
    CQJMessageBoxDlg box;
    box.SetMessage(textId, captionId, flags, picture);
    return int(box.DoModal());
}

void CXWSettingsDevice::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, 1083, m_maxSizeText);
    DDX_Control(dx, 1043, m_newSize);
    DDX_Control(dx, 1041, m_totalSize);
    DDX_Control(dx, 1042, m_zoneSize);
    DDX_Control(dx, 1064, m_explain);
    DDX_Control(dx, 1019, m_confirmEdit);
    DDX_Control(dx, 1004, m_hintEdit);
    DDX_Control(dx, 1018, m_passwordEdit);
    DDX_Control(dx, 1022, m_gaugeLocation);
    DDX_Control(dx, 1055, m_newCaption);
    DDX_Control(dx, 1054, m_zoneCaption);
    DDX_Control(dx, 1053, m_totalCaption);
    DDX_Control(dx, 1056, m_slider);
    DDX_Control(dx, 1073, m_passwordCaption);
    DDX_Control(dx, 1075, m_confirmCaption);
    DDX_Control(dx, 1074, m_hintCaption);
    DDX_Control(dx, 1090, m_title);
    DDX_Control(dx, 1093, m_subtitle);
}

void CXWSettingsDevice::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CXWSettingsDevice::OnInitDialog() {
    CDialog::OnInitDialog();
    SetControlInfo(1090, "IDC_FORMAT_TITLE", 16, 53, 21, 486);
    SetControlInfo(1093, "IDC_FORMAT_SUB_TITLE", 62, 88, 21, 486);
    SetControlInfo(1004, "IDC_HINT", 286, 351, 123, 284);
    SetControlInfo(1018, "IDC_PASSWORD", 192, 212, 123, 284);
    SetControlInfo(1019, "IDC_PASSWORD_CONFIRM", 232, 252, 123, 284);
    SetControlInfo(1022, "IDC_SIZE_LOCATION", 98, 322, 315, 383);
    SetControlInfo(1053, "IDC_TOTAL_LABEL", 102, 144, 425, 526);
    SetControlInfo(1054, "IDC_PRIVACY_LABEL", 146, 192, 425, 526);
    SetControlInfo(1055, "IDC_NEW_LABEL", 197, 233, 425, 526);
    SetControlInfo(1041, "IDC_TOTAL_SIZE", 102, 115, 527, 592);
    SetControlInfo(1042, "IDC_PRIVACY_SIZE", 146, 159, 527, 592);
    SetControlInfo(1043, "IDC_NEW_SIZE", 197, 210, 527, 592);
    SetControlInfo(1064, "IDC_EXPLAIN_TEXT", 88, 176, 21, 281);
    SetControlInfo(1056, "IDC_SLIDER", 98, 322, 398, 421);
    SetControlInfo(1073, "IDC_PASSWORD_TEXT", 192, 213, 21, 107);
    SetControlInfo(1075, "IDC_CONFIRM_PASS_TEXT", 232, 281, 21, 108);
    SetControlInfo(1074, "IDC_HINT_TEXT", 286, 307, 21, 108);
    SetControlInfo(1083, "IDC_MAX_SIZE_LIMIT", 288, 351, 425, 589);

    m_emptyGauge.LoadFromResource(kEmptyGauge, "GIF");
    m_filledGauge.LoadFromResource(kFilledGauge, "GIF");
    struct {
        CSkinLabel* label;
        UINT text;
    } captions[] = {{&m_newCaption, 17},  {&m_zoneCaption, 16},     {&m_totalCaption, 15},
                    {&m_explain, 26},     {&m_passwordCaption, 18}, {&m_confirmCaption, 19},
                    {&m_hintCaption, 20}, {&m_title, 28},           {&m_subtitle, 29}};
    for (auto& c : captions)
        c.label->SetText(CLangStrings::Text(c.text));
    CSkinLabel* transparent[] = {&m_gaugeLocation,   &m_newSize,        &m_totalSize,    &m_zoneSize,
                                 &m_newCaption,      &m_zoneCaption,    &m_totalCaption, &m_explain,
                                 &m_passwordCaption, &m_confirmCaption, &m_hintCaption,  &m_title,
                                 &m_subtitle};
    for (CSkinLabel* l : transparent)
        l->SetTransparent(TRUE);
    StyleSettingsHeadings(m_title, m_subtitle);

    m_hintEdit.SetLimitText(kHintLimit);
    m_confirmEdit.SetLimitText(kPasswordLimit);
    m_passwordEdit.SetLimitText(kPasswordLimit);
    m_maxSizeText.SetText(CLangStrings::Text(27));
    m_maxSizeText.SetTransparent(TRUE);

    // OnCtlColor hands this brush out for the slider, so it has to live as long as the window;
    // OnDestroy deletes it.
    m_sliderBrush.CreateSolidBrush(RGB(214, 215, 214));
    // The range has to be set before UpdateSliderFromSizes sends a position, because the slider
    // confines positions to its range.
    m_slider.SetRange(0, kSliderMax, FALSE);

    InitSkin();

    // The member starts as 2. It becomes 1 when there is no drive object or no zone, and Validate
    // then refuses position 0 because there is nothing to remove.
    CXWOp* op = CXWOp::Instance();
    if (!op || !op->IsPrivacyZoneCreated())
        m_nZoneState = 1;

    // The order matters: the limits are derived from the capacity read here, and
    // UpdateSliderFromSizes compares the position with m_nMaxPos.
    ReadSizes();
    if (m_nCapacity > kReserve) {
        m_nMaxSize = m_nCapacity - kReserve;
        // The calculation is done in double because the product times 100 would overflow a UINT
        // from about 43 million bytes on. The cast rounds down: with 67108864 bytes, 65011712
        // remain after the reserve, which is 96.875 percent, so the limit is 96.
        m_nMaxPos = UINT(double(m_nCapacity - kReserve) * 100.0 / double(m_nCapacity));
    } else {
        // A drive too small for any Privacy Zone: the slider cannot leave 0.
        m_nMaxSize = 0;
        m_nMaxPos = 0;
    }
    // Above 4000000000 bytes the top position is 98. With 4100000000 bytes the calculation gives
    // 99.9, cut to 99 and lowered here to 98, so the slider offers at most 4018000000 bytes.
    if (m_nCapacity > kLargeCapacity && m_nMaxPos == 99)
        m_nMaxPos = 98;
    UpdateSliderFromSizes();
    return TRUE;
}

// Without a drive object both sizes become 0, which leads to a limit of 0 in OnInitDialog and to
// position 0 in UpdateSliderFromSizes.
void CXWSettingsDevice::ReadSizes() {
    uint64_t publicSize = 0, zoneSize = 0, third = 0;
    uint64_t capacity = 0;
    if (CXWOp* op = CXWOp::Instance()) {
        op->GetZoneSizes(publicSize, zoneSize, third);
        capacity = op->GetCapacity();
    }
    m_nCapacity = UINT(capacity & 0xFFFFFFFFu);
    m_nZoneSize = UINT(zoneSize & 0xFFFFFFFFu);
}

// Called each time the settings dialog switches to this page, so the slider returns to the zone's
// present size. m_nMaxPos and m_nMaxSize are not recomputed; they rely on the capacity staying as
// it was in OnInitDialog.
void CXWSettingsDevice::InitSliderPosition() {
    ReadSizes();
    UpdateSliderFromSizes();
}

void CXWSettingsDevice::UpdateSliderFromSizes() {
    int pos = 0;
    // The test avoids dividing by 0, and adding 0.5 rounds to the nearest percent. A zone of
    // 10485760 bytes on a drive of 67108864 is 15.625 percent and gives position 16.
    if (m_nCapacity != 0)
        pos = int(double(m_nZoneSize) / double(m_nCapacity) * 100.0 + 0.5);
    // The same lowering as for m_nMaxPos, so that a zone of 99 percent lands on the limit and not
    // past it.
    if (m_nCapacity > kLargeCapacity && pos == 99)
        pos = 98;
    m_slider.SendMessage(TBM_SETPOS, TRUE, pos);
    EnableEdits(m_slider.GetPos() != 0);
    m_maxSizeText.ShowWindow(UINT(pos) < m_nMaxPos ? SW_HIDE : SW_SHOW);
    CXWOp* op = CXWOp::Instance();
    // Derived from the whole percent, not from the zone's real size, so the new size can differ
    // from the current one even before the slider is moved: position 16 of 67108864 bytes is
    // 10737418, not 10485760, before RoundZoneSize adjusts it.
    UINT newSize = UINT(double(pos) * 0.01 * double(m_nCapacity));
    if (op)
        newSize = UINT(op->RoundZoneSize(newSize));
    m_totalSize.SetText(SizeText(m_nCapacity));
    m_zoneSize.SetText(SizeText(m_nZoneSize));
    m_newSize.SetText(SizeText(newSize));
}

CString CXWSettingsDevice::SizeText(UINT value) const {
    return SettingsSizeText(value, m_nCapacity);
}

void CXWSettingsDevice::EnableEdits(BOOL enable) {
    m_passwordEdit.EnableWindow(enable);
    m_confirmEdit.EnableWindow(enable);
    m_hintEdit.EnableWindow(enable);
}

void CXWSettingsDevice::ClearEdits() {
    m_passwordEdit.SetWindowText("");
    m_confirmEdit.SetWindowText("");
    m_hintEdit.SetWindowText("");
}

CRect CXWSettingsDevice::GaugeRect() const {
    CRect r;
    m_gaugeLocation.GetWindowRect(&r);
    ScreenToClient(&r);
    // The label 1022 only marks the place; the pictures are drawn at this offset from it. OnPaint
    // and OnVScroll both use this rectangle, so the area invalidated matches the area drawn.
    r.OffsetRect(15, 5);
    return r;
}

void CXWSettingsDevice::OnVScroll(UINT code, UINT pos, CScrollBar* bar) {
    (void)pos;
    // Scroll messages from anything but the page's slider go on to the default handling.
    if (!bar || bar->GetSafeHwnd() != m_slider.GetSafeHwnd()) {
        Default();
        return;
    }
    int p = m_slider.GetPos();
    bool clamped = false;
    // At or past the limit the thumb is set back. Default is then skipped at the end, so the
    // original message is not processed after the correction.
    if (p >= int(m_nMaxPos)) {
        m_maxSizeText.ShowWindow(SW_SHOW);
        m_slider.SendMessage(TBM_SETPOS, TRUE, LPARAM(m_nMaxPos));
        p = int(m_nMaxPos);
        clamped = true;
    } else if (p == 0) {
        EnableEdits(FALSE);
    } else {
        EnableEdits(TRUE);
        m_maxSizeText.ShowWindow(SW_HIDE);
    }
    UINT size = UINT(double(p) * 0.01 * double(m_nCapacity));
    if (size > m_nMaxSize)
        size = m_nMaxSize;
    // While the thumb moves, the text follows the plain percentage; the drive object's rounding is
    // applied once the scrolling ends. Apply rounds again for itself, so the reformat does not
    // depend on this text.
    if (size > 0 && code == SB_ENDSCROLL)
        if (CXWOp* op = CXWOp::Instance())
            size = UINT(op->RoundZoneSize(size));
    m_newSize.SetText(SizeText(size));
    m_newSize.SetTransparent(TRUE);
    CRect gauge = GaugeRect();
    // No erase is requested because OnPaint redraws the background and both gauge pictures.
    InvalidateRect(&gauge, FALSE);
    if (!clamped)
        Default();
}

void CXWSettingsDevice::OnPaint() {
    CPaintDC paint(this);
    COffscreenDC dc(&paint, nullptr);
    m_background.Draw(&dc);
    CRect r = GaugeRect();
    m_emptyGauge.Draw(&dc, r.left, r.top);
    // The filled picture covers the empty one from the top down to the slider's position.
    // Multiplying before dividing matters in whole numbers: a height of 214 at position 50 gives
    // 10700 / 107 = 100 rows, while 50 / 107 alone would be 0.
    CRect fill(r.left, r.top, r.right, r.top + r.Height() * m_slider.GetPos() / kSliderMax);
    m_filledGauge.Draw(&dc, r.left, r.top, &fill);
}

// Reports the background as erased, since OnPaint draws it off screen together with the gauge;
// erasing first would flicker.
BOOL CXWSettingsDevice::OnEraseBkgnd(CDC*) {
    return TRUE;
}

void CXWSettingsDevice::OnDestroy() {
    Default();
    m_sliderBrush.DeleteObject();
}

HBRUSH CXWSettingsDevice::OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
    HBRUSH brush = CSkinDialog::OnCtlColor(dc, control, kind);
    // The handle test covers messages that arrive before the brush is created or after OnDestroy
    // has deleted it; the base class's brush is used then.
    if (control && control->GetSafeHwnd() == m_slider.GetSafeHwnd() && m_sliderBrush.GetSafeHandle())
        return m_sliderBrush;
    return brush;
}

BOOL CXWSettingsDevice::PreTranslateMessage(MSG* msg) {
    // Both messages share one switch because key codes fit in a byte and so cannot equal SC_CLOSE.
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) {
        CWnd* settings = GetParent();
        switch (msg->wParam) {
        case VK_RETURN:
            // Enter goes to the settings dialog (Enter in the hint edit runs its OK).
            return settings ? settings->PreTranslateMessage(msg) : TRUE;
        case VK_TAB:
            if (msg->hwnd == m_slider.GetSafeHwnd()) {
                if (settings)
                    settings->PreTranslateMessage(msg);
                return TRUE;
            }
            break;
        case VK_ESCAPE:
        case SC_CLOSE:
            // Swallowed, so that neither Escape nor a close command ends the embedded page while
            // the settings dialog around it stays open.
            return TRUE;
        default:
            break;
        }
    }
    return CSkinDialog::PreTranslateMessage(msg);
}

// The page is modeless, so ending it hides the window without destroying it, and the settings
// dialog can show it again later.
void CXWSettingsDevice::OnCancel() {
    CDialog::OnCancel();
}

BOOL CXWSettingsDevice::Validate(int pos, const CString& password, const CString& confirmation) {
    if (pos == 0) {
        if (m_nZoneState == 1) {
            Message(78, 35, 1, 190);
            return FALSE;
        }
        // The zone is to be removed: the whole drive becomes the public zone.
        return Message(63, 34, 17, 177) == IDOK;
    }
    if (password.IsEmpty()) {
        Message(50, 35, 1, 190);
        m_passwordEdit.SetFocus();
        return FALSE;
    }
    // The comparison is exact, including upper and lower case. It runs after the empty test, so
    // two empty edits are reported as a missing password.
    if (std::strcmp(password, confirmation) != 0) {
        Message(51, 35, 1, 190);
        m_confirmEdit.SetFocus();
        return FALSE;
    }
    return TRUE;
}

int CXWSettingsDevice::Apply() {
    CString password, confirmation, hint;
    m_passwordEdit.GetWindowText(password);
    m_confirmEdit.GetWindowText(confirmation);
    m_hintEdit.GetWindowText(hint);
    const int pos = m_slider.GetPos();
    const BOOL valid = Validate(pos, password, confirmation);
    confirmation.Empty();
    if (!valid)
        return -1;
    if (pos == 0)
        password.Empty(); // the zone goes: no password is sent

    // Asked for every reformat; removing a zone therefore takes two confirmations, this one and
    // the one in Validate.
    if (Message(62, 40, 17, 177) != IDOK) {
        EndDialog(IDCANCEL);
        return 0;
    }

    CXWOp* op = CXWOp::Instance();
    CXWFormatProgress progress(this);
    CSystemUtils::RefreshExplorerWindows();
    UINT size = UINT(double(pos) * 0.01 * double(m_nCapacity));
    if (size > 0 && op)
        size = UINT(op->RoundZoneSize(size));

    // Read before the reformat and written back after CopyToDrive, so the launcher setting
    // survives it.
    bool autorun = false;
    if (op && op->HasAnyConfigFlag())
        autorun = op->IsLauncherPcSet();

    // A worker that cannot be started sends no message: the dialog is not shown then.
    int r = -1;
    if (progress.Start(password, hint, size, TRUE))
        r = int(progress.DoModal());
    BringToForeground();

    if (r == kBusy) {
        if (Message(90, 38, 17, 177) != IDOK)
            return -1;
        // Reset so that a second Start that fails ends in the failure message and does not carry
        // the old kBusy along.
        r = -1;
        if (progress.Start(password, hint, size, FALSE))
            r = int(progress.DoModal());
    }
    password.Empty();
    progress.m_thread.WipePassword();

    if (r == 0 && op) {
        op->RemoveTrust(); // the old trust token no longer matches
        CWrongPasswordMsgDlg::ResetCounter();
        Message(64, 36, 1, 176);
        // Applies only when the zone was removed. The firmware version is compared as text,
        // character by character: "4.31" passes and "4.29" does not.
        if (CSystemUtils::GetOsVersionCode() == 5 && size == 0 &&
            std::strcmp(op->GetFirmwareVersion(), "4.30") >= 0)
            op->PulseIsOne();
        char letter = op->GetDriveLetter();
        if (letter != 0) {
            CAppOperations::CopyToDrive(CString(letter));
            if (op->HasAnyConfigFlag())
                op->SetLauncherPc(autorun);
        }
        EndDialog(IDOK);
        return 0;
    }
    Message(56, 38, 1, 190);
    return -1;
}

// Climbs from the page through its parents until a window without WS_CHILD is found, because only
// a top-level window can be brought to the foreground.
void CXWSettingsDevice::BringToForeground() {
    HWND top = m_hWnd;
    while (top && (::GetWindowLongA(top, GWL_STYLE) & WS_CHILD) && ::GetParent(top))
        top = ::GetParent(top);
    if (top)
        ::SetForegroundWindow(top);
}
