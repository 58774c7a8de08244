// The skinned dialog base: GIF pictures from the program's resources, the window sized to its
// picture, the layout records (fixed, resizable, anchored, following), and the painted
// background.
#include "GifPicture.h"
#include "OffscreenDC.h"
#include "SkinDialog.h"

#include "MachineFixture.h"
#include "SkinTestSupport.h"

#include "qmplatform/screen.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using skintest::Canvas;

// ---- CGifPicture -----------------------------------------------------------------------

class GifPictureTest : public qmtest::MachineTest {};
class OffscreenDCTest : public qmtest::MachineTest {};

TEST_F(GifPictureTest, ResourcesHaveTheirPixelSizes) {
    struct {
        UINT id;
        int cx, cy;
    } cases[] = {{175, 340, 168}, {176, 41, 44},   {177, 41, 44},   {178, 594, 398},
                 {179, 342, 192}, {184, 342, 138}, {187, 67, 223},  {188, 67, 223},
                 {189, 342, 59},  {190, 41, 44},   {191, 342, 121}, {260, 340, 340}};
    // The canvas only supplies a device context to measure in. Its own 4 x 4 size has no bearing
    // on the sizes GetSize reports.
    Canvas canvas(4, 4, RGB(0, 0, 0));
    CDC* dc = CDC::FromHandle(canvas.dc());
    for (const auto& c : cases) {
        // A new picture for each id, so no case can pass on what an earlier one loaded.
        CGifPicture picture;
        ASSERT_TRUE(picture.LoadFromResource(c.id, "GIF")) << c.id;
        EXPECT_FALSE(picture.IsEmpty());
        EXPECT_EQ(picture.GetSize(dc), CSize(c.cx, c.cy)) << c.id;
    }
}

// The picture keeps the physical size it had when it was loaded, and GetSize converts that to the
// pixels of the context it is given. At 120 per inch 41 pixels become 41 * 120 / 96 = 51.25,
// reported as 51, and 44 become exactly 55.
TEST_F(GifPictureTest, SizeFollowsTheContextsPixelsPerInch) {
    CGifPicture picture;
    ASSERT_TRUE(picture.LoadFromResource(176)); // 41 x 44 pixels, loaded at 96 per inch
    // The change has to fall between the two loads: the first picture takes its size at 96 per
    // inch, the second at 120.
    machine().editProfile([](qmsim::Profile& p) {
        p.dpi = 120;
        p.dpiY = 120;
    });
    Canvas canvas(4, 4, RGB(0, 0, 0));
    EXPECT_EQ(picture.GetSize(CDC::FromHandle(canvas.dc())), CSize(51, 55));
    // A picture loaded at 120 per inch measures its own pixels there.
    CGifPicture again;
    ASSERT_TRUE(again.LoadFromResource(176));
    EXPECT_EQ(again.GetSize(CDC::FromHandle(canvas.dc())), CSize(41, 44));
}

TEST_F(GifPictureTest, MissingResourceLeavesThePictureEmptyAndDrawsNothing) {
    CGifPicture picture;
    // A successful load comes first, so that the failing one has an old picture to release.
    ASSERT_TRUE(picture.LoadFromResource(191));
    EXPECT_FALSE(picture.LoadFromResource(999)) << "no GIF 999";
    EXPECT_TRUE(picture.IsEmpty()) << "a failed load still released the old picture";
    EXPECT_FALSE(picture.LoadFromResource(191, "NOSUCHTYPE"));
    Canvas canvas(8, 8, RGB(255, 0, 255));
    CDC* dc = CDC::FromHandle(canvas.dc());
    EXPECT_EQ(picture.GetSize(dc), CSize(0, 0));
    EXPECT_FALSE(picture.Draw(dc));
    // The overload with a position and a clip has to refuse an empty picture as well. The pixel
    // read below, (3, 3), lies inside this clip, so a stray drawing would show there.
    EXPECT_FALSE(picture.Draw(dc, 1, 1, CRect(0, 0, 4, 4)));
    EXPECT_EQ(canvas.at(3, 3), RGB(255, 0, 255));
}

TEST_F(GifPictureTest, DrawsAtNaturalSizeAtItsPosition) {
    Canvas canvas(60, 60, RGB(255, 0, 255));
    CDC* dc = CDC::FromHandle(canvas.dc());
    CGifPicture picture;
    ASSERT_TRUE(picture.LoadFromResource(176)); // the green success disc, 41 x 44
    // Drawn at (5, 6), the 41 x 44 picture covers x from 5 to 45 and y from 6 to 49. The probes
    // sit on the first and last covered pixels and one pixel beyond each edge.
    ASSERT_TRUE(picture.Draw(dc, 5, 6));
    EXPECT_EQ(canvas.at(4, 6), RGB(255, 0, 255));
    EXPECT_EQ(canvas.at(5, 5), RGB(255, 0, 255));
    EXPECT_NE(canvas.at(5, 6), RGB(255, 0, 255));
    EXPECT_NE(canvas.at(45, 49), RGB(255, 0, 255));
    EXPECT_EQ(canvas.at(46, 49), RGB(255, 0, 255)) << "not stretched";
    EXPECT_EQ(canvas.at(45, 50), RGB(255, 0, 255));
    // Inside the disc (centre 20.5, 22 of the picture): green.
    const COLORREF disc = canvas.at(5 + 20, 6 + 10);
    // Compares channels instead of an exact colour, so the check holds for whatever shade of green
    // the decoder yields.
    EXPECT_GT(GetGValue(disc), GetRValue(disc));
    EXPECT_GT(GetGValue(disc), GetBValue(disc));
}

TEST_F(GifPictureTest, DrawingWithAClipLeavesTheClipReduced) {
    Canvas canvas(60, 60, RGB(255, 0, 255));
    CDC* dc = CDC::FromHandle(canvas.dc());
    CGifPicture picture;
    ASSERT_TRUE(picture.LoadFromResource(176));
    // The right and bottom edges are exclusive, so the clip covers pixels 10 to 19 on both axes
    // and (20, 20) is already outside.
    const CRect clip(10, 10, 20, 20);
    // Draw selects the clip into the context and does not restore the old one. A caller that goes
    // on drawing in the same context stays limited to this rectangle until it resets the clip
    // itself.
    ASSERT_TRUE(picture.Draw(dc, 0, 0, &clip));
    EXPECT_NE(canvas.at(10, 10), RGB(255, 0, 255));
    // A later fill is clipped too.
    dc->FillSolidRect(0, 0, 60, 60, RGB(0, 0, 255));
    // A null region removes the clip from the context before pixels on both sides of it are read.
    dc->SelectClipRgn(nullptr);
    EXPECT_EQ(canvas.at(15, 15), RGB(0, 0, 255));
    EXPECT_EQ(canvas.at(9, 10), RGB(255, 0, 255)) << "outside the clip: neither picture nor fill";
    // This point is inside the 41 x 44 picture but outside the clip, so the untouched canvas
    // colour shows that the picture itself was clipped and not just the later fill.
    EXPECT_EQ(canvas.at(25, 25), RGB(255, 0, 255));
    EXPECT_EQ(canvas.at(20, 20), RGB(255, 0, 255));
}

// ---- COffscreenDC ----------------------------------------------------------------------

TEST_F(OffscreenDCTest, CopiesItsRectangleBackOnlyWhenItCloses) {
    Canvas canvas(40, 40, RGB(255, 255, 255));
    CDC* target = CDC::FromHandle(canvas.dc());
    // Set before the offscreen context is built, because that context starts out filled with the
    // target's background colour.
    target->SetBkColor(RGB(0, 255, 0));
    {
        // The inner scope matters: the copy to the target happens in the destructor of the
        // offscreen context, at the closing brace.
        const CRect area(10, 10, 30, 30);
        COffscreenDC offscreen(target, &area);
        EXPECT_TRUE(offscreen.m_bMemDC);
        // Logical coordinates stay the target's.
        offscreen.FillSolidRect(20, 20, 5, 5, RGB(255, 0, 0));
        EXPECT_EQ(canvas.at(21, 21), RGB(255, 255, 255)) << "nothing reaches the target before the end";
    }
    EXPECT_EQ(canvas.at(21, 21), RGB(255, 0, 0));
    EXPECT_EQ(canvas.at(12, 12), RGB(0, 255, 0)) << "filled with the target's background colour";
    EXPECT_EQ(canvas.at(9, 9), RGB(255, 255, 255)) << "outside the rectangle";
    // The corner (30, 30) is the first pixel past the exclusive right and bottom edges, so the
    // copy must leave it white.
    EXPECT_EQ(canvas.at(30, 30), RGB(255, 255, 255));
}

// ---- CSkinDialog -----------------------------------------------------------------------

// A skinned dialog on the message box template (170: static 1086, buttons 1 and 2).
class CProbeSkinDialog : public CSkinDialog {
public:
    explicit CProbeSkinDialog(UINT gif = 191) : CSkinDialog(170), m_gif(gif) {}
    // The result of the load is ignored on purpose of the interface: the hook returns nothing, and
    // an id with no GIF simply leaves m_background empty.
    void LoadBackground() override { m_background.LoadFromResource(m_gif, "GIF"); }
    int loads = 0;
    UINT m_gif;
};

class SkinDialogTest : public qmtest::MachineTest {
protected:
    // The order counts: the window is destroyed while its C++ object still exists, pending
    // messages are pumped, then the object is released, and the base fixture goes last. Tests that
    // use a local dialog leave m_dlg null, hence the first check.
    void TearDown() override {
        if (m_dlg && m_dlg->GetSafeHwnd())
            m_dlg->DestroyWindow();
        skintest::pump();
        m_dlg.reset();
        qmtest::MachineTest::TearDown();
    }
    // Creates the window but does not call InitSkin, so each test can first set the position, the
    // frame flag and the records. The fixture owns the dialog; a second call replaces it and
    // leaves earlier references dangling.
    CProbeSkinDialog& make(UINT gif = 191) {
        m_dlg = std::make_unique<CProbeSkinDialog>(gif);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. A failed creation is therefore reported, but the test runs on.
        EXPECT_TRUE(m_dlg->Create(170, nullptr));
        return *m_dlg;
    }
    // Gives the control's rectangle in the dialog's client coordinates, the same ones the layout
    // records use.
    CRect clientRectOf(int id) const {
        return skintest::rectIn(*m_dlg, m_dlg->GetDlgItem(id)->GetSafeHwnd());
    }
    // Changes the width and keeps position and height. Resizable records keep the width a control
    // already has, so tests set a known one first and do not depend on the template's size in
    // pixels.
    void setWidth(int id, int width) {
        CRect r = clientRectOf(id);
        m_dlg->GetDlgItem(id)->MoveWindow(r.left, r.top, width, r.Height());
    }
    std::unique_ptr<CProbeSkinDialog> m_dlg;
};

TEST_F(SkinDialogTest, TheIconIsTheProgramsIcon128) {
    CProbeSkinDialog& dlg = make();
    EXPECT_NE(dlg.m_hIcon, nullptr);
    // LoadIcon returns the same shared handle each time for one icon resource, so comparing
    // handles is enough.
    EXPECT_EQ(dlg.m_hIcon, ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128)));
    dlg.InitSkin();
    EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_GETICON, ICON_BIG)), dlg.m_hIcon);
    EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_GETICON, ICON_SMALL)), dlg.m_hIcon);
}

TEST_F(SkinDialogTest, NormalisedFrameGivesTheClientAreaThePicturesSize) {
    CProbeSkinDialog& dlg = make();
    dlg.MoveWindow(100, 80, 200, 150);
    // With this flag InitSkin moves the window to (0, 0) and sizes it so that the client area, not
    // the outer frame, matches the picture. The earlier 200 x 150 size has no influence.
    dlg.m_bNormalizeFrame = 1;
    dlg.InitSkin();
    CRect client, window;
    dlg.GetClientRect(&client);
    dlg.GetWindowRect(&window);
    EXPECT_EQ(client.Size(), CSize(342, 121));
    EXPECT_EQ(window.TopLeft(), CPoint(0, 0)) << "moved to the screen's corner";
}

// With the frame flag left alone, the window's distance from the screen's corner ends up in its
// size: 342 + 100 = 442 wide and 121 + 80 = 201 high for a window at (100, 80).
TEST_F(SkinDialogTest, WithoutNormalisingTheScreenOffsetIsAddedToTheWidth) {
    CProbeSkinDialog& dlg = make();
    dlg.MoveWindow(100, 80, 200, 150);
    dlg.InitSkin();
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 342 + 100);
    EXPECT_EQ(client.Height(), 121 + 80);
}

TEST_F(SkinDialogTest, AWindowAtTheLeftEdgeNeedsNoNormalising) {
    CProbeSkinDialog& dlg = make(175);
    // At (0, 0) the offset added to the size is zero, so the client area equals the picture even
    // though the frame flag is not set.
    dlg.MoveWindow(0, 0, 200, 150);
    dlg.InitSkin();
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Size(), CSize(340, 168));
}

TEST_F(SkinDialogTest, AMissingPictureShrinksTheWindowToItsFrame) {
    // No GIF 999 exists, so the picture measures 0 x 0 and InitSkin sizes the client area to that
    // without failing.
    CProbeSkinDialog& dlg = make(999);
    dlg.m_bNormalizeFrame = 1;
    dlg.InitSkin();
    EXPECT_TRUE(dlg.m_background.IsEmpty());
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Size(), CSize(0, 0));
}

TEST_F(SkinDialogTest, RecordsAreMadeOnlyForExistingChildren) {
    CProbeSkinDialog& dlg = make();
    // The edges are passed as top, bottom, left, right, which differs from the order in CRect: 6,
    // 91, 6, 243 is stored as CRect(6, 6, 243, 91).
    dlg.SetControlInfo(1086, "IDC_MB_TEXT", 6, 91, 6, 243);
    dlg.SetControlInfo(4242, "IDC_NONE", 1, 2, 3, 4);
    dlg.SetResizableControlInfo(4243, "IDC_NONE", 1, 2, 3, 4);
    ASSERT_NE(dlg.GetControlInfo(1086), nullptr);
    EXPECT_EQ(dlg.GetControlInfo(4242), nullptr);
    EXPECT_EQ(dlg.GetControlInfo(4243), nullptr);
    // Refers to the first record. Once the second record has replaced it, the checks look the
    // record up again instead of using this reference.
    const CControlInfo& info = *dlg.GetControlInfo(1086);
    EXPECT_EQ(info.m_rect, CRect(6, 6, 243, 91));
    EXPECT_EQ(std::string(info.m_strName), "IDC_MB_TEXT");
    EXPECT_EQ(info.m_pWnd->GetSafeHwnd(), dlg.GetDlgItem(1086)->GetSafeHwnd());
    EXPECT_EQ(info.m_bResizable, 0);
    EXPECT_EQ(info.m_bComboBox, 0);
    EXPECT_EQ(info.m_nAnchorFlags, 0);
    EXPECT_EQ(info.m_nFollowerId, 0);
    // Anchors and followers of ids without a resizable record are ignored.
    dlg.SetControlAnchor(1086, kAnchorRight, 5);
    // The arguments are the follower, its leader and the gap. Id 1 has no record at all here,
    // while 1086 has only a fixed one.
    dlg.SetControlFollower(1, 1086, 8);
    EXPECT_EQ(info.m_nAnchorFlags, 0);
    EXPECT_EQ(info.m_nFollowerId, 0);
    // A second record of the id replaces the first.
    dlg.SetResizableControlInfo(1086, "IDC_MB_TEXT", 1, 2, 3, 4, true);
    ASSERT_NE(dlg.GetControlInfo(1086), nullptr);
    EXPECT_EQ(dlg.GetControlInfo(1086)->m_rect, CRect(3, 1, 4, 2));
    EXPECT_EQ(dlg.GetControlInfo(1086)->m_bResizable, 1);
    EXPECT_EQ(dlg.GetControlInfo(1086)->m_bKeepLeft, 1);
    EXPECT_EQ(dlg.m_layout.GetCount(), 1);
    dlg.ClearLayout();
    EXPECT_EQ(dlg.m_layout.GetCount(), 0);
    EXPECT_EQ(dlg.GetControlInfo(1086), nullptr);
}

TEST_F(SkinDialogTest, FixedRecordsMoveTheirControlsExactly) {
    CProbeSkinDialog& dlg = make();
    dlg.SetControlInfo(1086, "IDC_MB_TEXT", 6, 91, 55, 244);
    dlg.ApplyLayout();
    EXPECT_EQ(clientRectOf(1086), CRect(55, 6, 244, 91));
}

// The record gives the limits and the control keeps its own width, here 47. Right-aligned it
// starts at 268 - 47 = 221, however far left the record begins. In the record 10 to 50 that would
// be 3, left of the record, so it starts at 10 and ends at 57. With keepLeft it starts at 100 and
// ends at 147.
TEST_F(SkinDialogTest, ResizableControlsKeepTheirWidthAtTheRightOrLeftEdge) {
    struct Case {
        const char* name;
        int recordLeft, recordRight;
        bool keepLeft;
        CRect expected;
    } cases[] = {
        {"right_aligned", 221, 268, false, CRect(221, 89, 268, 110)},
        {"right_aligned_wider_record", 100, 268, false, CRect(221, 89, 268, 110)},
        {"too_narrow_goes_left", 10, 50, false, CRect(10, 89, 57, 110)},
        {"keep_left", 100, 268, true, CRect(100, 89, 147, 110)},
    };
    CProbeSkinDialog& dlg = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWidth(1, 47);
        dlg.SetResizableControlInfo(1, "IDS_OK", 89, 110, c.recordLeft, c.recordRight, c.keepLeft);
        dlg.ApplyLayout();
        EXPECT_EQ(clientRectOf(1), c.expected);
        // ApplyLayout writes the placed rectangle back into the record, so a record of 100 to 268
        // reads 221 to 268 afterwards.
        EXPECT_EQ(dlg.GetControlInfo(1)->m_rect, c.expected);
    }
}

TEST_F(SkinDialogTest, AnchorsMeasureFromTheWindowsEdgesAndASecondAnchorReplacesTheFirst) {
    CProbeSkinDialog& dlg = make();
    dlg.m_bNormalizeFrame = 1;
    dlg.InitSkin();
    setWidth(2, 47);
    dlg.SetResizableControlInfo(2, "IDS_CANCEL", 89, 110, 278, 325);
    dlg.SetControlAnchor(2, kAnchorBottom, 30);
    // A control holds one set of anchor flags and one distance. This call drops the bottom anchor;
    // to anchor two edges, combine the flags in a single call.
    dlg.SetControlAnchor(2, kAnchorRight, 15);
    EXPECT_EQ(dlg.GetControlInfo(2)->m_nAnchorFlags, kAnchorRight);
    EXPECT_EQ(dlg.GetControlInfo(2)->m_nAnchorDistance, 15);
    dlg.ApplyLayout();
    // Anchors count from the outer window edge, while the expected rectangles are in client
    // coordinates, so the frame's thickness has to be added.
    const RECT frame = qmplat::frameInsets(dlg.GetStyle());
    // The window's right edge lies the right frame beyond the client area's 342.
    const int right = 342 + frame.right - 15;
    EXPECT_EQ(clientRectOf(2), CRect(right - 47, 89, right, 110)) << "the bottom anchor is gone";

    // One distance serves both edges. The size is kept, 47 wide and 110 - 89 = 21 high, and only
    // the position changes.
    dlg.SetControlAnchor(2, kAnchorRight | kAnchorBottom, 10);
    dlg.ApplyLayout();
    const int right2 = 342 + frame.right - 10;
    const int bottom = 121 + frame.bottom - 10;
    EXPECT_EQ(clientRectOf(2), CRect(right2 - 47, bottom - 21, right2, bottom));
}

TEST_F(SkinDialogTest, AnchoringBothEdgesOfAnAxisStretches) {
    CProbeSkinDialog& dlg = make();
    dlg.m_bNormalizeFrame = 1;
    dlg.InitSkin();
    dlg.SetResizableControlInfo(1086, "IDC_MB_TEXT", 6, 91, 6, 243, true);
    // With both edges of an axis anchored the control's width is no longer kept, and keepLeft does
    // not matter. The vertical axis has no anchor, so top and bottom stay as recorded.
    dlg.SetControlAnchor(1086, kAnchorLeft | kAnchorRight, 20);
    dlg.ApplyLayout();
    const RECT frame = qmplat::frameInsets(dlg.GetStyle());
    const CRect r = clientRectOf(1086);
    // The window's left edge lies the left frame before the client origin, so it is negative in
    // client coordinates.
    EXPECT_EQ(r.left, -frame.left + 20);
    EXPECT_EQ(r.right, 342 + frame.right - 20);
    EXPECT_EQ(r.top, 6);
    EXPECT_EQ(r.bottom, 91);
}

TEST_F(SkinDialogTest, TheOkButtonFollowsTheAnchoredCancelButton) {
    CProbeSkinDialog& dlg = make();
    setWidth(1, 40);
    setWidth(2, 47);
    dlg.SetResizableControlInfo(2, "IDS_CANCEL", 89, 110, 278, 325);
    dlg.SetResizableControlInfo(1, "IDS_OK", 89, 110, 221, 268);
    dlg.SetControlAnchor(2, kAnchorRight | kAnchorBottom, 10);
    // Both ids already have resizable records at this point; without them the anchor and the
    // follower link would be ignored.
    dlg.SetControlFollower(1, 2, 8);
    dlg.m_bNormalizeFrame = 1;
    // There is no ApplyLayout call in this test: InitSkin sizes the window and then lays out the
    // controls itself, so the records must be in place before it.
    dlg.InitSkin();
    const CRect cancel = clientRectOf(2);
    const CRect ok = clientRectOf(1);
    EXPECT_EQ(ok.right, cancel.left - 8);
    EXPECT_EQ(ok.Width(), 40);
    EXPECT_EQ(ok.top, cancel.top);
    EXPECT_EQ(ok.bottom, cancel.bottom);
}

TEST_F(SkinDialogTest, ALeftAnchoredLeaderPutsItsFollowerToItsRight) {
    CProbeSkinDialog& dlg = make();
    setWidth(1, 40);
    setWidth(2, 47);
    dlg.SetResizableControlInfo(1, "IDS_OK", 89, 110, 10, 50, true);
    // The follower's own record has a different top and bottom, 60 and 81, so the checks below
    // show that it takes over the leader's 89 and 110.
    dlg.SetResizableControlInfo(2, "IDS_CANCEL", 60, 81, 200, 247, true);
    dlg.SetControlAnchor(1, kAnchorLeft, 12);
    dlg.SetControlFollower(2, 1, 5);
    dlg.ApplyLayout();
    const CRect ok = clientRectOf(1);
    const CRect cancel = clientRectOf(2);
    // The side depends on the leader's anchor: a right-anchored leader gets its follower on the
    // left, a left-anchored one on the right, away from the anchored edge.
    EXPECT_EQ(cancel.left, ok.right + 5);
    EXPECT_EQ(cancel.Width(), 47);
    EXPECT_EQ(cancel.top, ok.top);
    EXPECT_EQ(cancel.bottom, ok.bottom);
}

TEST_F(SkinDialogTest, AFollowerOfAnUnanchoredLeaderStaysWhereItsRecordPutsIt) {
    CProbeSkinDialog& dlg = make();
    setWidth(1, 40);
    setWidth(2, 47);
    dlg.SetResizableControlInfo(2, "IDS_CANCEL", 89, 110, 278, 325);
    dlg.SetResizableControlInfo(1, "IDS_OK", 60, 81, 221, 268);
    // The leader does have an anchor, but only a vertical one. Without a left or right anchor
    // there is no side to put the follower on, so its own record decides: right-aligned at 268
    // with width 40, it starts at 228.
    dlg.SetControlAnchor(2, kAnchorBottom, 10);
    dlg.SetControlFollower(1, 2, 8);
    dlg.ApplyLayout();
    EXPECT_EQ(clientRectOf(1), CRect(228, 60, 268, 81));
}

TEST_F(SkinDialogTest, AFollowerChainThatLoopsBackEnds) {
    CProbeSkinDialog& dlg = make();
    dlg.SetResizableControlInfo(2, "IDS_CANCEL", 89, 110, 278, 325);
    dlg.SetResizableControlInfo(1, "IDS_OK", 89, 110, 221, 268);
    dlg.SetControlAnchor(2, kAnchorRight, 10);
    dlg.SetControlAnchor(1, kAnchorRight, 10);
    dlg.SetControlFollower(1, 2, 8);
    // Closes the loop: 1 follows 2 and 2 follows 1. A walk along the links with no stop would not
    // come back from ApplyLayout. The resulting positions are left unchecked; what counts is that
    // the call returns.
    dlg.SetControlFollower(2, 1, 8);
    dlg.ApplyLayout(); // returns
    EXPECT_EQ(dlg.GetControlInfo(2)->m_nFollowerId, 1);
}

// A skinned dialog on the language template (171), which holds a drop-down list (1095).
class CComboSkinDialog : public CSkinDialog {
public:
    CComboSkinDialog() : CSkinDialog(171) {}
    void LoadBackground() override { m_background.LoadFromResource(175, "GIF"); }
};

TEST_F(SkinDialogTest, AComboBoxKeepsItsDroppedDownExtentFromTheTemplate) {
    // A local dialog instead of make(), so this test has to destroy the window itself at the end.
    CComboSkinDialog dlg;
    ASSERT_TRUE(dlg.Create(171, nullptr));
    CWnd* combo = dlg.GetDlgItem(1095);
    ASSERT_NE(combo, nullptr);
    CRect dropped;
    // Read before any layout, since the expected rectangle is built from it. The message answers
    // in screen coordinates, which the next step converts to the dialog's.
    combo->SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    dlg.ScreenToClient(&dropped);
    dlg.SetControlInfo(1095, "IDC_LANGUAGE_COMBO", 10, 30, 20, 120);
    ASSERT_NE(dlg.GetControlInfo(1095), nullptr);
    EXPECT_EQ(dlg.GetControlInfo(1095)->m_bComboBox, 1);
    EXPECT_EQ(dlg.GetControlInfo(1097), nullptr);
    dlg.SetControlInfo(1097, "IDC_LANGUAGE_SAMPLE", 1, 2, 3, 4);
    EXPECT_EQ(dlg.GetControlInfo(1097)->m_bComboBox, 0) << "a static";
    dlg.ApplyLayout();
    // Only the left 20 and top 10 come from the record. Right and bottom stay at the dropped-down
    // rectangle's edges, because the height given to a combo box window determines how far its
    // list can drop; the recorded bottom of 30 is not used.
    const CRect expected(20, 10, dropped.right, dropped.bottom);
    EXPECT_EQ(dlg.GetControlInfo(1095)->m_rect, expected);
    CRect now;
    combo->SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&now));
    dlg.ScreenToClient(&now);
    EXPECT_EQ(now.TopLeft(), CPoint(20, 10));
    EXPECT_EQ(now.right, expected.right);
    dlg.DestroyWindow();
}

TEST_F(SkinDialogTest, PaintsItsPictureAsTheClientArea) {
    CProbeSkinDialog& dlg = make(191);
    // Move the controls out of the way of the sampled points.
    dlg.SetControlInfo(1086, "IDC_MB_TEXT", 40, 50, 150, 160);
    dlg.SetControlInfo(1, "IDS_OK", 60, 70, 150, 160);
    dlg.SetControlInfo(2, "IDS_CANCEL", 80, 90, 150, 160);
    dlg.m_bNormalizeFrame = 1;
    dlg.InitSkin();
    skintest::showAndPaint(dlg);

    // The same picture is drawn directly on a canvas of the client area's size, so the dialog is
    // compared with the decoder's own output and no colours need to be written down here.
    Canvas reference(342, 121, RGB(255, 0, 255));
    CGifPicture picture;
    ASSERT_TRUE(picture.LoadFromResource(191));
    ASSERT_TRUE(picture.Draw(CDC::FromHandle(reference.dc())));
    // The first two points are opposite corners of the 342 x 121 area, which would show a shifted
    // or stretched background.
    const POINT points[] = {{0, 0}, {341, 120}, {20, 10}, {300, 15}, {10, 100}, {330, 60}, {170, 119}};
    for (const POINT& p : points)
        EXPECT_EQ(skintest::shownPixel(dlg.GetSafeHwnd(), p.x, p.y), reference.at(p.x, p.y))
            << p.x << "," << p.y;
    // The band at the top is dark, the body light.
    const COLORREF band = skintest::shownPixel(dlg.GetSafeHwnd(), 100, 5);
    const COLORREF body = skintest::shownPixel(dlg.GetSafeHwnd(), 100, 100);
    EXPECT_LT(GetRValue(band) + GetGValue(band), GetRValue(body) + GetGValue(body));
}

TEST_F(SkinDialogTest, DestroyingTheDialogDeletesItsRecords) {
    {
        CProbeSkinDialog dlg;
        ASSERT_TRUE(dlg.Create(170, nullptr));
        dlg.SetControlInfo(1086, "IDC_MB_TEXT", 6, 91, 6, 243);
        // One fixed and one resizable record, so both kinds are still held when the dialog goes
        // away.
        dlg.SetResizableControlInfo(1, "IDS_OK", 89, 110, 221, 268);
        dlg.DestroyWindow();
    }
    // The records went with the object (leaks show under the sanitizers); a new dialog starts
    // empty.
    CProbeSkinDialog& dlg = make();
    EXPECT_EQ(dlg.m_layout.GetCount(), 0);
}

} // namespace
