// The application's message box: a skinned dialog (template 170) with a text, a caption, one
// or two skinned buttons, an optional small picture, and a taller background for long texts.
// DoModal answers IDOK from the OK button and IDCANCEL from the second button, whatever its
// text: a box asked for OK only shows "OK" on the second button and answers IDCANCEL.
#pragma once

#include "mfc/afxwin.h"

#include "GifPicture.h"
#include "SkinButton.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

// Button flags of SetMessage / SetMessageText.
enum : int {
    kMbOk = 0x1,
    kMbCancel = 0x10,
    kMbOkCancel = kMbOk | kMbCancel,
};

// Message pictures (GIF resources, 41 x 44).
enum : UINT {
    kMbPictureSuccess = 176,
    kMbPictureQuestion = 177, // also warnings
    kMbPictureError = 190,
};

class CQJMessageBoxDlg : public CSkinDialog {
public:
    enum { IDD = 170 };

    explicit CQJMessageBoxDlg(CWnd* parent = nullptr);
    ~CQJMessageBoxDlg() override;

    // Stores the text, caption and button flags; a picture id other than 0 loads that GIF.
    void SetMessageText(LPCTSTR text, LPCTSTR caption, int buttons, UINT pictureId);
    // The same with both texts from the string table in the current language.
    void SetMessage(UINT textId, UINT captionId, int buttons, UINT pictureId);
    // Shows a box with both texts from the string table and answers what DoModal answers.
    static int Show(UINT textId, UINT captionId, int buttons, UINT pictureId);
    // True for a text that needs the taller background (many lines or many characters).
    BOOL IsLongText() const;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    CSkinLabel m_text;          // control 1086
    CSkinButton m_okButton;     // control 1, shown only with m_bShowOk
    CSkinButton m_secondButton; // control 2, text from m_nSecondTextId
    BOOL m_bLongText = FALSE;
    BOOL m_bHasPicture = FALSE;
    HICON m_hBoxIcon = nullptr;
    int m_nButtons = 0;
    CString m_strText;
    CString m_strCaption;
    WORD m_nSecondTextId = 2;
    BYTE m_bShowOk = 1;
    CGifPicture m_picture;

protected:
    void OnPaint();

    DECLARE_MESSAGE_MAP()
};
