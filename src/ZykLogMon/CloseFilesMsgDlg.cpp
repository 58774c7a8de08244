/*
 * Sets the question's texts, buttons and picture before the base class initialises the dialog.
 */
#include "CloseFilesMsgDlg.h"

BOOL CCloseFilesMsgDlg::OnInitDialog() {
    m_nSecondTextId = kIgnoreTextId;
    SetMessage(kTextId, kCaptionId, kMbOkCancel, kMbPictureQuestion);
    return CQJMessageBoxDlg::OnInitDialog();
}
