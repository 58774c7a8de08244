// The MFC-shaped layer: strings that wipe what they give up, message maps and their base-class
// chain, objects seeing their window's creation, reflection to controls, the PreTranslateMessage
// walk, modal loops and WM_QUIT, dialogs from the program's templates and data exchange.
#include "MachineFixture.h"

#include "mfc/afxcmn.h"
#include "mfc/afxwin.h"
#include "qmplatform/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// ---- CString --------------------------------------------------------------------------------

TEST(MfcString, EditingOperationsTable) {
    // Each row's lambda captures nothing, so it converts to a plain function pointer, and each
    // call builds a fresh string.
    struct Case {
        const char* name;
        CString (*make)();
        const char* expected;
    } cases[] = {
        {"format",
         [] {
             CString s;
             s.Format("%ld KB", 42L);
             return s;
         },
         "42 KB"},
        {"mid_left_right",
         [] {
             CString s("abcdef");
             // Mid(1, 2) is "bc", Left(1) is "a" and Right(2) is "ef", which join to "bcaef".
             return s.Mid(1, 2) + s.Left(1) + s.Right(2);
         },
         "bcaef"},
        {"mid_past_end", [] { return CString("abc").Mid(5); }, ""},
        {"replace_text",
         [] {
             CString s("a&b&c");
             // The new text contains the text sought, so the search must go on after what it
             // inserted; looking at it again would never end.
             s.Replace("&", "&&");
             return s;
         },
         "a&&b&&c"},
        {"trim",
         [] {
             CString s("  x y \t");
             // Blanks and tabs go from both ends, while the space between x and y stays.
             s.Trim();
             return s;
         },
         "x y"},
        {"insert_delete",
         [] {
             CString s("ace");
             // "ace" becomes "abce", then Delete(3, 1) drops the "e" at index 3.
             s.Insert(1, "b");
             s.Delete(3, 1);
             return s;
         },
         "abc"},
        {"remove",
         [] {
             CString s("a-b-c");
             s.Remove('-');
             return s;
         },
         "abc"},
        {"self_append",
         [] {
             CString s("ab");
             // The source is the string's own buffer, which growing may move or overwrite, so the
             // append has to cope with reading from itself.
             s += s;
             return s;
         },
         "abab"},
        {"upper",
         [] {
             CString s("Zone");
             return s.MakeUpper();
         },
         "ZONE"},
    };
    // The temporary string lives to the end of the full expression, so the pointer is still valid
    // while the macro compares it.
    for (const auto& c : cases)
        EXPECT_STREQ(static_cast<LPCTSTR>(c.make()), c.expected) << c.name;
    CString s("Hello");
    // Positions count from zero and -1 means not found. In "Hello" the first l is at 2, while the
    // last l and "lo" are both at 3.
    EXPECT_EQ(s.Find('l'), 2);
    EXPECT_EQ(s.Find("lo"), 3);
    EXPECT_EQ(s.ReverseFind('l'), 3);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.CompareNoCase("hello"), 0);
    EXPECT_TRUE(s == "Hello");
    // Index 5 equals the length, so it is already one past the last character.
    EXPECT_THROW(s.GetAt(5), std::out_of_range);
}

TEST(MfcString, GivenUpTextIsWiped) {
    CString secret("s3cret-password");
    // This points into the string's own storage. Looking through it later works because Empty and
    // ReleaseBuffer keep that storage.
    char* buffer = secret.GetBuffer(0);
    secret.Empty(); // the buffer stays the string's: its old bytes must be gone
    EXPECT_EQ(std::string(buffer, 15), std::string(15, '\0'));
    CString shorter("0123456789");
    char* b = shorter.GetBuffer(0);
    // The length becomes 3, so the seven old characters from index 3 to 9 are the tail that must
    // read as zeros.
    shorter.ReleaseBuffer(3);
    EXPECT_EQ(std::string(b + 3, 7), std::string(7, '\0')) << "the cut tail is wiped";
    EXPECT_STREQ(static_cast<LPCTSTR>(shorter), "012");
}

TEST(MfcCollections, MapsAndArrays) {
    CMapWordToPtr words;
    int a = 1, b = 2;
    words.SetAt(7, &a);
    // Indexing with a key that is not there yet adds it, so this works as an insertion.
    words[3] = &b;
    void* found = nullptr;
    EXPECT_TRUE(words.Lookup(7, found));
    EXPECT_EQ(found, &a);
    EXPECT_FALSE(words.Lookup(8, found));
    std::vector<WORD> keys;
    // GetNextAssoc hands out one pair and moves `pos` on; a null `pos` after the last pair ends
    // the loop.
    for (POSITION pos = words.GetStartPosition(); pos;) {
        WORD k = 0;
        void* v = nullptr;
        words.GetNextAssoc(pos, k, v);
        keys.push_back(k);
    }
    // Keys come back in ascending order, although 7 was put in first.
    EXPECT_EQ(keys, (std::vector<WORD>{3, 7}));
    CMapStringToPtr names;
    names.SetAt("IDC_MB_TEXT", &a);
    EXPECT_TRUE(names.Lookup("IDC_MB_TEXT", found));
    EXPECT_FALSE(names.Lookup("idc_mb_text", found)) << "keys keep their case";
    CWordArray list;
    list.Add(5);
    list.InsertAt(0, 4);
    EXPECT_EQ(list.GetSize(), 2);
    EXPECT_EQ(list[0], 4);
    // The list holds two items, so index 2 is just past the end and must throw.
    EXPECT_THROW(list.RemoveAt(2), std::out_of_range);
}

// ---- windows and message maps ----------------------------------------------------------

class MfcWindowTest : public qmtest::MachineTest {
protected:
    // Registers a class with the default procedure, so whatever the objects do beyond it comes
    // from their message maps.
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MfcPlain";
        RegisterClassA(&wc);
    }
};

class CBase : public CWnd {
public:
    // Handlers of both classes append here, so the order across the base and the derived map can
    // be checked.
    std::vector<std::string> seen;

protected:
    // Returning 0 lets the creation go on; CRefusing below shows what -1 does.
    int OnCreate(LPCREATESTRUCTA) {
        seen.push_back("create");
        return 0;
    }
    // Answers w + 1 while the derived handler answers w * 10, so for 4 the result 5 or 40 tells
    // which one ran.
    LRESULT OnPing(WPARAM w, LPARAM) {
        seen.push_back("base ping");
        return LRESULT(w + 1);
    }
    LRESULT OnOther(WPARAM, LPARAM) {
        seen.push_back("base other");
        return 7;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBase, CWnd)
ON_WM_CREATE()
ON_MESSAGE(WM_USER + 1, OnPing)
ON_MESSAGE(WM_USER + 2, OnOther)
END_MESSAGE_MAP()

class CDerived : public CBase {
protected:
    // This hides the base function and does not override it, since OnPing is not virtual. The map
    // entry is what puts it first.
    LRESULT OnPing(WPARAM w, LPARAM) {
        seen.push_back("derived ping");
        return LRESULT(w * 10);
    }
    void OnClicked() { seen.push_back("clicked"); }
    DECLARE_MESSAGE_MAP()
};

// Naming CBase as the second argument links the two maps. Messages that CDerived does not list are
// looked up there next.
BEGIN_MESSAGE_MAP(CDerived, CBase)
ON_MESSAGE(WM_USER + 1, OnPing)
ON_BN_CLICKED(1001, OnClicked)
END_MESSAGE_MAP()

TEST_F(MfcWindowTest, MapsDispatchDerivedFirstThenTheBaseAndTheObjectSeesItsCreation) {
    CDerived w;
    ASSERT_TRUE(w.CreateEx(0, "MfcPlain", "maps", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    ASSERT_EQ(w.seen, std::vector<std::string>{"create"}) << "WM_CREATE reached the object";
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);
    EXPECT_EQ(w.SendMessage(WM_USER + 1, 4), 40) << "the derived map wins";
    EXPECT_EQ(w.SendMessage(WM_USER + 2), 7) << "an unmapped message of the derived class finds the base map";
    // Both WM_COMMAND sends answer 0, so the single "clicked" in `seen` is what shows that only
    // BN_CLICKED ran the handler.
    EXPECT_EQ(w.SendMessage(WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED)), 0);
    EXPECT_EQ(w.SendMessage(WM_COMMAND, MAKEWPARAM(1001, 5)), 0) << "other codes are not mapped";
    EXPECT_EQ(w.seen, (std::vector<std::string>{"create", "derived ping", "base other", "clicked"}));
    // Kept aside because destroying the window clears m_hWnd, and the old handle is needed to
    // check that the permanent map forgot it.
    HWND h = w.m_hWnd;
    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_EQ(w.m_hWnd, nullptr) << "the object lets go of its window at WM_NCDESTROY";
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

class CRefusing : public CWnd {
protected:
    int OnCreate(LPCREATESTRUCTA) { return -1; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRefusing, CWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

TEST_F(MfcWindowTest, ARefusedCreationLeavesTheObjectWithoutAWindow) {
    CRefusing w;
    EXPECT_FALSE(w.CreateEx(0, "MfcPlain", "no", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(w.m_hWnd, nullptr);
    // The next creation is not taken by the refused object.
    CBase other;
    // A creation hook left over from the refused attempt would tie this window to `w`, and `other`
    // would miss its WM_CREATE.
    ASSERT_TRUE(other.CreateEx(0, "MfcPlain", "yes", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(other.seen, std::vector<std::string>{"create"});
}

class CDrawnButton : public CButton {
public:
    int drawn = 0;
    UINT lastAction = 0;
    void DrawItem(LPDRAWITEMSTRUCT item) override {
        ++drawn;
        lastAction = item->itemAction;
    }
};

TEST_F(MfcWindowTest, DrawItemIsReflectedToTheSubclassedControl) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "MfcPlain", "parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
    // Made through the plain API, so the button has no C++ object until SubclassDlgItem finds it
    // by its id 5.
    HWND raw = CreateWindowExA(0, "Button", "b", WS_CHILD | BS_OWNERDRAW, 0, 0, 40, 20, parent.m_hWnd,
                               reinterpret_cast<HMENU>(5), nullptr, nullptr);
    ASSERT_NE(raw, nullptr);
    CDrawnButton button;
    ASSERT_TRUE(button.SubclassDlgItem(5, &parent));
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = 5;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.hwndItem = raw;
    // Sent by hand to the parent, so the test needs no real painting. The parent has no handler of
    // its own and passes the message to the button's object.
    EXPECT_EQ(parent.SendMessage(WM_DRAWITEM, 5, reinterpret_cast<LPARAM>(&dis)), TRUE);
    EXPECT_EQ(button.drawn, 1);
    EXPECT_EQ(button.lastAction, UINT(ODA_DRAWENTIRE));
    // Gives the window its former procedure back before the parent is destroyed along with its
    // child, so the object is already detached by then.
    button.UnsubclassWindow();
    parent.DestroyWindow();
}

class CDragIcon : public CWnd {
public:
    int colourChanges = 0;
    // An arbitrary value that is compared and never used as a cursor; it shows that the handler's
    // answer becomes the message result.
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(INT_PTR(0x5A5A)); }
    void OnSysColorChange() { ++colourChanges; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDragIcon, CWnd)
ON_WM_QUERYDRAGICON()
ON_WM_SYSCOLORCHANGE()
END_MESSAGE_MAP()

TEST_F(MfcWindowTest, QueryDragIconReachesItsHandlerAndDefaultsToNone) {
    CDragIcon w;
    ASSERT_TRUE(w.CreateEx(0, "MfcPlain", "drag", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(w.SendMessage(WM_QUERYDRAGICON), 0x5A5A);
    w.SendMessage(WM_SYSCOLORCHANGE);
    EXPECT_EQ(w.colourChanges, 1);
    CWnd plain;
    ASSERT_TRUE(plain.CreateEx(0, "MfcPlain", "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    // With no map entry the default procedure answers, and its 0 means no icon.
    EXPECT_EQ(plain.SendMessage(WM_QUERYDRAGICON), 0);
    w.DestroyWindow();
    plain.DestroyWindow();
}

// Records, in PreSubclassWindow, whether its own procedure already runs and sets a style bit.
class CPreSubclassed : public CButton {
public:
    int calls = 0;
    bool attachedThen = false;
    bool procTakenThen = false;
    void PreSubclassWindow() override {
        ++calls;
        // Both halves are needed: the object knows its window, and the permanent map leads from
        // that window back to this object.
        attachedThen = m_hWnd != nullptr && CWnd::FromHandlePermanent(m_hWnd) == this;
        // At this moment the window should still have the Button class's own procedure; AfxWndProc
        // goes in afterwards.
        procTakenThen = ::GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&AfxWndProc);
        // Clears the low five bits, which hold the button type, before setting the new one, so the
        // old type cannot mix into it.
        ModifyStyle(0x1F, BS_OWNERDRAW);
    }
};

TEST_F(MfcWindowTest, PreSubclassWindowRunsOnceAttachedBeforeTheProcedureIsTaken) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "MfcPlain", "parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
    HWND raw = CreateWindowExA(0, "Button", "b", WS_CHILD | BS_PUSHBUTTON, 0, 0, 40, 20, parent.m_hWnd,
                               reinterpret_cast<HMENU>(6), nullptr, nullptr);
    ASSERT_NE(raw, nullptr);
    CPreSubclassed button;
    ASSERT_TRUE(button.SubclassDlgItem(6, &parent));
    EXPECT_EQ(button.calls, 1);
    EXPECT_TRUE(button.attachedThen);
    EXPECT_FALSE(button.procTakenThen);
    // Read through the raw handle, so the change is seen on the window and not just in the object.
    EXPECT_EQ(::GetWindowLongA(raw, GWL_STYLE) & 0x1F, BS_OWNERDRAW);
    button.UnsubclassWindow();
    parent.DestroyWindow();
}

class CTranslating : public CWnd {
public:
    std::vector<std::string>* log = nullptr;
    std::string name;
    bool swallow = false;
    // Logs key presses only. `log` has to be set before the first WM_KEYDOWN reaches the object,
    // as it starts out null.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN)
            log->push_back(name);
        return swallow && msg->message == WM_KEYDOWN;
    }
};

TEST_F(MfcWindowTest, PreTranslateWalksFromTheMessagesWindowUpToTheStop) {
    std::vector<std::string> log;
    CTranslating top, middle, leaf;
    top.log = middle.log = leaf.log = &log;
    top.name = "top";
    middle.name = "middle";
    leaf.name = "leaf";
    ASSERT_TRUE(top.CreateEx(0, "MfcPlain", "top", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
    ASSERT_TRUE(
        middle.CreateEx(0, "MfcPlain", "", WS_CHILD, 0, 0, 50, 50, top.m_hWnd, reinterpret_cast<HMENU>(1)));
    ASSERT_TRUE(
        leaf.CreateEx(0, "MfcPlain", "", WS_CHILD, 0, 0, 20, 20, middle.m_hWnd, reinterpret_cast<HMENU>(2)));
    MSG msg{leaf.m_hWnd, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
    // The walk starts at the message's window, the leaf, and ends after middle, so top is not
    // asked even though it is an ancestor.
    EXPECT_FALSE(CWinThread::WalkPreTranslateTree(middle.m_hWnd, &msg));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf", "middle"})) << "the stop is the last window asked";
    log.clear();
    middle.swallow = true;
    // The stop is now top, but middle answers TRUE first, so the walk ends with the same two names
    // for another reason.
    EXPECT_TRUE(CWinThread::WalkPreTranslateTree(top.m_hWnd, &msg));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf", "middle"})) << "a window that translates ends the walk";
    top.DestroyWindow();
}

// Three nested modal loops, the innermost ended by WM_QUIT: each returns, and the quit message
// keeps its code for the loop around it and for the process.
class CLooping : public CWnd {
public:
    int depth = 0;
    std::vector<int> results;

protected:
    // Each entry starts a loop that dispatches the message posted just before it. Depth 1 and 2
    // post another nest message, and depth 3 posts the quit, so the three loops stand inside one
    // another when it arrives.
    LRESULT OnNest(WPARAM, LPARAM) {
        if (++depth < 3) {
            PostMessage(WM_USER + 10);
        } else {
            ::PostQuitMessage(5);
        }
        // The result is stored after the loop returns, so the innermost loop writes first. A loop
        // ended by the quit gives -1.
        results.push_back(RunModalLoop());
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CLooping, CWnd)
ON_MESSAGE(WM_USER + 10, OnNest)
END_MESSAGE_MAP()

TEST_F(MfcWindowTest, QuitEndsEveryNestedModalLoopAndKeepsItsCode) {
    CLooping w;
    ASSERT_TRUE(w.CreateEx(0, "MfcPlain", "loops", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    w.PostMessage(WM_USER + 10);
    MSG msg;
    // The first nest message is taken and dispatched by hand, so no outer loop in the test can
    // swallow the quit.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 10, WM_USER + 10, PM_REMOVE));
    DispatchMessageA(&msg);
    EXPECT_EQ(w.results, (std::vector<int>{-1, -1, -1}));
    // The filter lets through just WM_QUIT, which shows that it is still pending once all three
    // loops have returned.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, WPARAM(5)) << "the quit code is kept, not posted again as 0";
    w.DestroyWindow();
}

// ---- dialogs and data exchange ------------------------------------------------------------

constexpr UINT kTemplate = 9001;

// The caller adds WS_VISIBLE or nothing; the other styles and the control ids are fixed, and
// CTestDialog relies on the ids 1002 and 1076.
void addTemplate(DWORD style) {
    qmplat::DialogTemplateWriter t(style | WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 0, 0, 200, 100,
                                   "Mfc dialog");
    t.item("Edit", "", 1002, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10, 10, 100, 12);
    t.item("Button", "Check", 1076, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 30, 100, 12);
    t.item("Button", "OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 60, 40, 14);
    t.item("Button", "Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 60, 60, 40, 14);
    qmplat::ResourceData r;
    r.type = qmplat::ResourceName::fromWin32(RT_DIALOG);
    r.name = qmplat::ResourceName::fromWin32(MAKEINTRESOURCEA(kTemplate));
    r.language = 0x0409;
    r.bytes = t.bytes();
    qmplat::addProgramResource(std::move(r));
}

class CTestDialog : public CDialog {
public:
    CTestDialog() : CDialog(kTemplate) {}
    CString m_text;
    int m_check = 0;
    int m_maxBytes = 16;
    bool endInInit = false;
    bool sawVisibleInInit = false;
    std::vector<std::string> events;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Stored before anything else can happen, to show that a template with WS_VISIBLE still
        // gives a hidden window at this point.
        sawVisibleInInit = IsWindowVisible();
        events.push_back("init");
        // When the dialog ends here, WM_USER + 3 is not posted, so OnStep does not run and no
        // watcher thread starts.
        if (endInInit)
            EndDialog(IDCANCEL);
        else
            PostMessage(WM_USER + 3);
        return TRUE;
    }
    // The same code runs both ways: UpdateData(FALSE) fills the controls and UpdateData(TRUE)
    // reads them. The check follows its DDX_Text directly, because a failed check goes back to the
    // control exchanged last.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 1002, m_text);
        DDV_MaxChars(dx, m_text, m_maxBytes);
        DDX_Check(dx, 1076, m_check);
    }

protected:
    // A message posted in OnInitDialog runs before the first idle time, so before the dialog
    // shows; then a watcher thread waits for the dialog to show and posts the next step.
    LRESULT OnStep(WPARAM, LPARAM) {
        events.push_back(IsWindowVisible() ? "visible" : "hidden");
        // The thread gets a copy of the handle and does not touch the dialog object, which belongs
        // to the other thread.
        HWND self = m_hWnd;
        watcher = std::thread([self] {
            // Waits at least ten seconds in all, 10000 rounds of 1 ms, then posts anyway. If the
            // dialog never shows, the test fails on "hidden" and does not hang.
            for (int i = 0; i < 10000 && !::IsWindowVisible(self); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::PostMessageA(self, WM_USER + 4, 0, 0);
        });
        return 0;
    }
    // Changes the controls through their handles and leaves the members alone, so the new values
    // can reach m_text and m_check only through the exchange on OK.
    LRESULT OnShown(WPARAM, LPARAM) {
        events.push_back(IsWindowVisible() ? "visible" : "hidden");
        ::SetWindowTextA(::GetDlgItem(m_hWnd, 1002), "typed");
        ::SendMessageA(::GetDlgItem(m_hWnd, 1076), BM_SETCHECK, BST_CHECKED, 0);
        // Posted, not sent, so this handler returns before the OK command ends the dialog.
        PostMessage(WM_COMMAND, IDOK);
        return 0;
    }

public:
    // Public so that the test can join it: destroying a std::thread that is still joinable
    // terminates the process.
    std::thread watcher;

protected:
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestDialog, CDialog)
ON_MESSAGE(WM_USER + 3, OnStep)
ON_MESSAGE(WM_USER + 4, OnShown)
END_MESSAGE_MAP()

TEST_F(MfcWindowTest, ModalDialogShowsOnIdleAndExchangesItsDataOnOk) {
    addTemplate(WS_VISIBLE);
    CTestDialog dlg;
    dlg.m_text = "start";
    EXPECT_EQ(dlg.DoModal(), IDOK);
    if (dlg.watcher.joinable())
        dlg.watcher.join();
    EXPECT_FALSE(dlg.sawVisibleInInit) << "created hidden";
    // "hidden" comes from OnStep, before the first idle time, and "visible" from OnShown, after
    // the watcher saw the window.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"init", "hidden", "visible"}));
    EXPECT_STREQ(static_cast<LPCTSTR>(dlg.m_text), "typed");
    EXPECT_EQ(dlg.m_check, 1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(MfcWindowTest, DialogEndedInInitDialogIsNeverShown) {
    addTemplate(WS_VISIBLE);
    CTestDialog dlg;
    dlg.endInInit = true;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Neither step left an entry, and with no watcher started there is nothing to join.
    EXPECT_EQ(dlg.events, std::vector<std::string>{"init"});
}

// DDV_MaxChars limits the edit in bytes of UTF-8 and refuses a longer text on saving.
TEST_F(MfcWindowTest, MaxCharsLimitsTheEditInBytesAndRefusesLongerText) {
    addTemplate(0);
    CTestDialog dlg;
    // Created without a modal loop. The test dispatches no posted messages, so the WM_USER + 3
    // from OnInitDialog does not start the watcher.
    ASSERT_TRUE(dlg.Create(kTemplate));
    HWND edit = ::GetDlgItem(dlg.m_hWnd, 1002);
    ASSERT_NE(edit, nullptr);
    dlg.m_text = "";
    // Filling the controls is also what hands the 16-byte limit to the edit, so it must come
    // before the text is inserted.
    ASSERT_TRUE(dlg.UpdateData(FALSE));
    // "é" is two bytes: sixteen bytes hold eight of them, never half of a ninth.
    ::SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("ééééééééé"));
    char text[64] = {};
    ::GetWindowTextA(edit, text, sizeof text);
    // Nine letters would need 18 bytes; eight fill the limit exactly.
    EXPECT_EQ(std::strlen(text), 16u);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.m_text.GetLength(), 16);
    // Only the member changes, so the edit keeps its 16 bytes. On saving they are checked against
    // 4 and the exchange fails.
    dlg.m_maxBytes = 4;
    EXPECT_FALSE(dlg.UpdateData(TRUE)) << "a text over the limit fails the exchange";
    EXPECT_EQ(::GetFocus(), edit) << "the failing control gets the focus";
    dlg.DestroyWindow();
}

// ---- the application -----------------------------------------------------------------------

class CQuitApp : public CWinApp {
public:
    // The quit is pending when FALSE is returned, and AfxWinMain gives its code as the program's
    // result.
    BOOL InitInstance() override {
        ::PostQuitMessage(5);
        return FALSE;
    }
};

TEST_F(MfcWindowTest, InitInstanceEndingTheApplicationGivesTheQuitCode) {
    CQuitApp app;
    // Constructing the object is enough to make it the current application, which AfxWinMain then
    // uses.
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(0, nullptr), 5);
    EXPECT_GE(__argc, 1) << "the command line is split for the program";
    ASSERT_NE(__argv, nullptr);
    EXPECT_NE(__argv[0], nullptr);
}

class CPlainApp : public CWinApp {
public:
    // No quit is posted, so there is no code to pick up and AfxWinMain gives 0.
    BOOL InitInstance() override { return FALSE; }
};

TEST_F(MfcWindowTest, InitInstanceFalseWithoutQuitGivesZero) {
    CPlainApp app;
    EXPECT_EQ(AfxWinMain(0, nullptr), 0);
}

TEST_F(MfcWindowTest, ResourceLoadersReadTheProgramsStringsBitmapsAndSystemIcons) {
    // A string-table block of ids 16-31 with id 20 "Hint:".
    std::vector<uint8_t> block;
    // The block has sixteen entries in a row, each a 16-bit length followed by that many UTF-16
    // units. An empty entry still takes its two length bytes, or the later ids would shift.
    for (int entry = 0; entry < 16; ++entry) {
        // Entry 4 of a block that starts at id 16 is id 20.
        const std::u16string text = entry == 4 ? u"Hint:" : u"";
        // Low byte first. The high byte can be a fixed zero because these texts are shorter than
        // 256 units.
        block.push_back(uint8_t(text.size()));
        block.push_back(0);
        for (char16_t c : text) {
            block.push_back(uint8_t(c));
            block.push_back(uint8_t(c >> 8));
        }
    }
    qmplat::ResourceData r;
    r.type = qmplat::ResourceName::fromWin32(RT_STRING);
    // A block is named by id / 16 + 1, so id 20 is looked up in block 2.
    r.name = qmplat::ResourceName::fromWin32(MAKEINTRESOURCEA(2));
    r.language = 0x0409;
    r.bytes = block;
    qmplat::addProgramResource(r);
    char text[8];
    // The count leaves out the terminating zero, as the buffer size 3 below shows: two characters
    // and the zero fit.
    EXPECT_EQ(LoadStringA(nullptr, 20, text, sizeof text), 5);
    EXPECT_STREQ(text, "Hint:");
    EXPECT_EQ(LoadStringA(nullptr, 20, text, 3), 2) << "cut to the buffer";
    EXPECT_STREQ(text, "Hi");
    // Id 21 is in the same block with length 0, so the block is found and the answer is still 0.
    EXPECT_EQ(LoadStringA(nullptr, 21, text, sizeof text), 0) << "an empty entry";
    CString s;
    EXPECT_TRUE(s.LoadString(20));
    EXPECT_STREQ(static_cast<LPCTSTR>(s), "Hint:");

    HICON error = LoadIconA(nullptr, IDI_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(LoadIconA(nullptr, IDI_ERROR), error) << "loaded icons are shared";
    // Without a module the number is looked up among the system icons, and 1 is not one of them.
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

} // namespace
