// The base of every skinned dialog: a GIF picture painted as the whole client area, the window
// sized to it, and the template's controls moved to pixel positions chosen for the picture.
//
// A dialog's OnInitDialog: CSkinDialog::OnInitDialog (or CDialog's); its layout records
// (SetControlInfo ...); its texts; m_bNormalizeFrame = 1 (all but the settings pages);
// InitSkin, which calls LoadBackground, sets the icons, sizes the window and applies the layout.
#pragma once

#include "mfc/afxwin.h"

#include "ControlInfo.h"
#include "GifPicture.h"

class CSkinDialog : public CDialog {
public:
    CSkinDialog(UINT templateId, CWnd* parent = nullptr);
    ~CSkinDialog() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Loads the dialog's background picture into m_background (each dialog its own GIF).
    virtual void LoadBackground() = 0;

    // Escape or an arrow key, pressed or as a system command: the keys the password dialogs
    // swallow so that they neither cancel nor move between their controls.
    static bool IsEscapeOrArrowKey(const MSG* msg);

    // A fixed-size record for child `id` (nothing when the dialog has no such child); the
    // rectangle is in pixels of the client area, given as top, bottom, left, right.
    void SetControlInfo(WORD id, LPCTSTR name, int top, int bottom, int left, int right,
                        bool keepLeft = false);
    // The same for a control that keeps its own current width (see ApplyLayout).
    void SetResizableControlInfo(WORD id, LPCTSTR name, int top, int bottom, int left, int right,
                                 bool keepLeft = false);
    // Anchors a resizable record to the window's edges (kAnchor* flags); replaces an earlier one.
    void SetControlAnchor(WORD id, int flags, int distance);
    // Places `followerId` `gap` pixels beside the resizable record of `leaderId`.
    void SetControlFollower(WORD followerId, WORD leaderId, int gap);
    // Deletes every record.
    void ClearLayout();
    // The record of `id`, or null.
    CControlInfo* GetControlInfo(WORD id) const;

    // Moves the controls: records, then anchors, then follower chains.
    void ApplyLayout();
    // Makes the client area the picture's size (see m_bNormalizeFrame), at (0, 0), then
    // ApplyLayout.
    void SizeToBackground();
    // LoadBackground, the big and small icon, SizeToBackground.
    void InitSkin();

    HICON m_hIcon = nullptr;    // the program's icon 128 (shared, never destroyed)
    CGifPicture m_background;   // the background picture
    CMapWordToPtr m_layout;     // control id -> CControlInfo*
    BYTE m_bNormalizeFrame = 0; // measure the frame from the window's own client origin

protected:
    void OnPaint();
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnSize(UINT type, int cx, int cy);
    HCURSOR OnQueryDragIcon();
    // Draws the background picture at (0, 0). A subclass that paints more does, in its own
    // OnPaint: CPaintDC, COffscreenDC over it, PaintBackground, its own drawing.
    void PaintBackground(CDC* dc);

    DECLARE_MESSAGE_MAP()
};
