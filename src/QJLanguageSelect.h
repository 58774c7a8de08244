// The language choice before the first dialog of a flow: a list of the languages both the
// string table and the computer offer, a welcome sentence in the selected one, and the wish
// not to be asked again. Ends only through OK.
#pragma once

#include "SkinButton.h"
#include "SkinCheckBox.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

class CQJLanguageSelect : public CSkinDialog {
public:
    enum { IDD = 171 };

    explicit CQJLanguageSelect(CWnd* parent = nullptr);
    ~CQJLanguageSelect() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Ends with IDOK, writes "DoNotDisplayLangDlg" and stores the language on the drive.
    void OnOK() override;
    // Cancel commands are ignored: the dialog ends only through OK.
    void OnCancel() override;

    // Fills `combo` with the offered languages (English, U.S. always among them), each named
    // in its own language with its id as item data, selects the current language's entry,
    // and sets `sample` to the welcome text in the current language. Also used by the
    // settings' desktop page.
    static void FillLanguageCombo(CComboBox& combo, CString& sample);

    CSkinLabel m_lblInstruction; // 1096
    CSkinLabel m_lblSample;      // 1097
    CSkinButton m_btnOk;         // 1
    CSkinCheckBox m_chkDoNotAsk; // 1076
    CComboBox m_cmbLanguage;     // 1095

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    void OnLanguageChange();

    DECLARE_MESSAGE_MAP()
};
