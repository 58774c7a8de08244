// The settings' desktop page: shortcuts, confirmation settings, automatic start, language and
// the drive's sizes with a gauge picture, with hover help in a balloon.
#pragma once

#include "BalloonWnd.h"
#include "GifPicture.h"
#include "SkinCheckBox.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

class CXWSettingsDesktop : public CSkinDialog {
public:
    explicit CXWSettingsDesktop(CWnd* parent = nullptr);
    ~CXWSettingsDesktop() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Stores the page's settings on the drive and the computer, then ends the page.
    void Apply();
    // Rereads capacity and Privacy Zone size and shows them.
    void UpdateSizeInfo();
    // The text of a size: MB with two decimals above 8 MiB of capacity, else KB.
    CString SizeText(UINT value) const;

    CSkinLabel m_gaugeLocation;      // 1022
    CSkinLabel m_totalSize;          // 1041
    CSkinLabel m_zoneSize;           // 1042
    CSkinLabel m_totalCaption;       // 1053
    CSkinLabel m_zoneCaption;        // 1054
    CSkinLabel m_title;              // 1089
    CSkinLabel m_subtitle;           // 1094
    CSkinLabel m_languageSample;     // 1097
    CComboBox m_languages;           // 1095
    CSkinCheckBox m_quickLaunch;     // 1045
    CSkinCheckBox m_desktop;         // 1014
    CSkinCheckBox m_noLogoutConfirm; // 1015
    CSkinCheckBox m_noLoginConfirm;  // 1016
    CSkinCheckBox m_autoStart;       // 1017
    CBalloonWnd m_balloon;
    ULONGLONG m_nCapacity = 0;
    ULONGLONG m_nZoneSize = 0;
    CGifPicture m_emptyGauge;
    CGifPicture m_filledGauge;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    CRect GaugeRect() const;
    void ApplyAutoStart();

    void OnPaint();
    void OnMouseMove(UINT flags, CPoint point);
    void OnLanguageChange();

    DECLARE_MESSAGE_MAP()
};
