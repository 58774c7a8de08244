// The settings page on which the user chooses the Privacy Zone's size with a vertical slider
// (0 to 107; 100 is the whole drive), types the new password twice and a hint, and starts the
// reformat that creates (or, at size 0, removes) the zone.
#pragma once

#include "GifPicture.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

#include "mfc/afxcmn.h"

class CXWSettingsDevice : public CSkinDialog {
public:
    explicit CXWSettingsDevice(CWnd* parent = nullptr);
    ~CXWSettingsDevice() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Validates, confirms and runs the reformat: 0 when the page is done (reformat finished,
    // or the format warning declined), -1 when the settings dialog must stay.
    int Apply();
    // Reads the sizes and sets slider, edits and size values.
    void InitSliderPosition();
    // The page's own Cancel only ends the page.
    void OnCancel() override;
    // Empties the password, confirmation and hint edits.
    void ClearEdits();
    // The text of a size: MB with two decimals above 8 MiB of capacity, else KB.
    CString SizeText(UINT value) const;

    CSkinLabel m_maxSizeText;     // 1083
    CSkinLabel m_newSize;         // 1043
    CSkinLabel m_totalSize;       // 1041
    CSkinLabel m_zoneSize;        // 1042
    CSkinLabel m_explain;         // 1064
    CEdit m_confirmEdit;          // 1019
    CEdit m_hintEdit;             // 1004
    CEdit m_passwordEdit;         // 1018
    CSkinLabel m_gaugeLocation;   // 1022
    CSkinLabel m_newCaption;      // 1055
    CSkinLabel m_zoneCaption;     // 1054
    CSkinLabel m_totalCaption;    // 1053
    CSliderCtrl m_slider;         // 1056
    CSkinLabel m_passwordCaption; // 1073
    CSkinLabel m_confirmCaption;  // 1075
    CSkinLabel m_hintCaption;     // 1074
    CSkinLabel m_title;           // 1090
    CSkinLabel m_subtitle;        // 1093
    CBrush m_sliderBrush;
    CGifPicture m_emptyGauge;
    CGifPicture m_filledGauge;
    int m_nZoneState = 2; // 2: a Privacy Zone exists, 1: none
    UINT m_nCapacity = 0;
    UINT m_nZoneSize = 0;
    UINT m_nMaxPos = 0;
    UINT m_nMaxSize = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    // Reads capacity and Privacy Zone size (low 32 bits of each).
    void ReadSizes();
    // Slider position, edits, maximum-size text and size values from the sizes read.
    void UpdateSliderFromSizes();
    BOOL Validate(int pos, const CString& password, const CString& confirmation);
    void EnableEdits(BOOL enable);
    // Brings the settings window (the page's top-level parent) to the foreground.
    void BringToForeground();
    CRect GaugeRect() const;
    // A message box of the application (text id, caption id, button flags, picture id).
    static int Message(UINT textId, UINT captionId, UINT flags, UINT picture);

    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnDestroy();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);

    DECLARE_MESSAGE_MAP()
};
