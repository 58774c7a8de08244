// The monitor's question before a log-off or shut-down while files of the Privacy Zone are
// open: "OK" (close them and try again, IDOK) or "Ignore" (IDCANCEL).
#pragma once

#include "QJMessageBoxDlg.h"

class CCloseFilesMsgDlg : public CQJMessageBoxDlg {
public:
    static constexpr UINT kTextId = 100;
    static constexpr UINT kCaptionId = 34;
    static constexpr WORD kIgnoreTextId = 101;

    explicit CCloseFilesMsgDlg(CWnd* parent) : CQJMessageBoxDlg(parent) {}

    BOOL OnInitDialog() override;
};
