/*
 * Checks the compiled dialog templates and the text format they come from. A small reader,
 * separate from the encoder, turns template bytes back into structures; the program's own
 * templates are decoded once, kept by id and searched for single controls. On these rest the
 * checks of ids, classes, styles and positions. The later tests feed short sources to the parser,
 * comparing its error messages, the symbol table and an encoded template that is decoded again.
 */
#include "DialogTemplates.h"
#include "EmbeddedResource.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qmsim {
EmbeddedResourceTable programDialogs();
}

namespace {

// An independent reader of extended templates, as the dialog manager reads them.
struct Item {
    uint32_t style = 0, id = 0;
    std::u16string cls; // ordinal classes as "#128"
    std::u16string text;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
};
struct Template {
    uint32_t style = 0, exStyle = 0;
    std::u16string caption, face;
    uint16_t points = 0;
    std::vector<Item> items;
};

// A cursor over bytes it does not own, so the buffer must outlive it. Callers may also move `at`
// themselves to skip or align; if that carries it past the end, the next u16 throws instead of
// reading there.
struct Reader {
    const uint8_t* p;
    size_t size, at = 0;
    uint16_t u16() {
        if (at + 2 > size)
            throw std::runtime_error("template ends early");
        const uint16_t v = uint16_t(p[at] | (p[at + 1] << 8));
        at += 2;
        return v;
    }
    uint32_t u32() {
        // The low half is read in a statement of its own, because C++ does not fix the order in
        // which the two operands of | are evaluated.
        const uint32_t lo = u16();
        return lo | (uint32_t(u16()) << 16);
    }
    std::u16string text() {
        std::u16string s;
        for (uint16_t c; (c = u16()) != 0;)
            s.push_back(char16_t(c));
        return s;
    }
    // Handles the three forms of such a field. 0xFFFF announces an ordinal in the next word, a
    // zero word means empty, and other values are the first character of a zero-terminated string.
    // An ordinal comes back as '#' and one character with that value, so FFFF 0080 becomes
    // u"#\x80", not digits.
    std::u16string nameOrOrdinal() {
        const uint16_t first = u16();
        if (first == 0xFFFF)
            return u"#" + std::u16string(1, char16_t(u16()));
        std::u16string s(1, char16_t(first));
        if (first == 0)
            return u"";
        for (uint16_t c; (c = u16()) != 0;)
            s.push_back(char16_t(c));
        return s;
    }
};

// Reads header, optional font and items strictly in sequence, since the fields have varying
// lengths and none can be found without reading those before it. Fields that no test looks at are
// still read, to keep the cursor in step.
Template decode(const uint8_t* data, size_t size) {
    Reader r{data, size};
    Template t;
    // The left operand of || runs first, so the version word is taken before the 0xFFFF signature.
    if (r.u16() != 1 || r.u16() != 0xFFFF)
        throw std::runtime_error("not an extended template");
    r.u32();
    t.exStyle = r.u32();
    t.style = r.u32();
    const uint16_t count = r.u16();
    // Position and size of the dialog itself, four words, are passed over.
    for (int i = 0; i < 4; ++i)
        r.u16();
    // Menu and window class must both be empty in these templates; one that names either is
    // rejected.
    if (!r.nameOrOrdinal().empty())
        throw std::runtime_error("menu");
    if (!r.nameOrOrdinal().empty())
        throw std::runtime_error("class");
    t.caption = r.text();
    // 0x40 is DS_SETFONT. The font fields exist only when it is set; reading them without it would
    // eat into the first item.
    if (t.style & 0x40) {
        t.points = r.u16();
        r.u16();
        // Skips the italic and character set bytes, which follow the weight.
        r.at += 2;
        t.face = r.text();
    }
    for (uint16_t i = 0; i < count; ++i) {
        // Each item starts on a 4-byte boundary counted from the start of the template: offset 50
        // becomes 52, and 52 stays as it is.
        r.at = (r.at + 3) & ~size_t(3);
        Item it;
        r.u32();
        r.u32();
        it.style = r.u32();
        it.x = int16_t(r.u16());
        it.y = int16_t(r.u16());
        it.cx = int16_t(r.u16());
        it.cy = int16_t(r.u16());
        it.id = r.u32();
        it.cls = r.nameOrOrdinal();
        it.text = r.nameOrOrdinal();
        // Length in bytes of the item's creation data, which is skipped unread.
        const uint16_t extra = r.u16();
        r.at += extra;
        t.items.push_back(it);
    }
    // Skipping the last item's creation data is not followed by a read that would notice the end,
    // so the position is checked here.
    if (r.at > size)
        throw std::runtime_error("items past the end");
    return t;
}

// Decodes the linked table on first use and keeps it for the run. A wrong type is reported in
// whichever test calls first. If decode throws, the static stays uninitialised and the next caller
// tries again.
const std::map<uint16_t, Template>& programTemplates() {
    static const auto all = [] {
        std::map<uint16_t, Template> m;
        const auto table = qmsim::programDialogs();
        for (size_t i = 0; i < table.count; ++i) {
            const auto& r = table.items[i];
            EXPECT_STREQ(r.type, "#5");
            m[r.id] = decode(r.data, r.size);
        }
        return m;
    }();
    return all;
}

// Returns the first control with this id, or null when the dialog or the control is missing. The
// pointer leads into the cached templates and stays valid for the run.
const Item* item(uint16_t dialog, uint32_t id) {
    const auto& all = programTemplates();
    const auto it = all.find(dialog);
    if (it == all.end())
        return nullptr;
    for (const auto& i : it->second.items)
        if (i.id == id)
            return &i;
    return nullptr;
}

constexpr uint32_t WS_SYSMENU_ = 0x00080000, WS_CHILD_ = 0x40000000, WS_VISIBLE_ = 0x10000000;
constexpr uint32_t ES_PASSWORD_ = 0x20, ES_MULTILINE_ = 0x4;

TEST(ProgramDialogs, EveryTemplateTheProgramNames) {
    std::set<uint16_t> ids;
    for (const auto& [id, t] : programTemplates())
        ids.insert(id);
    // Comparing whole sets makes an added dialog fail as well as a lost one.
    EXPECT_EQ(ids, (std::set<uint16_t>{137, 138, 142, 147, 153, 156, 164, 165, 167, 170, 171, 261, 262}));
}

// The controls each dialog's code attaches to, with their classes.
TEST(ProgramDialogs, ControlsHaveTheirIdsAndClasses) {
    // The predefined classes are stored as ordinals, written here in the form nameOrOrdinal
    // returns. Common controls such as the progress bar have no ordinal and appear by name.
    const std::u16string button = u"#\x80", edit = u"#\x81", label = u"#\x82", combo = u"#\x85";
    const struct {
        uint16_t dialog;
        std::vector<uint32_t> ids;
        std::u16string cls;
    } cases[] = {
        {138, {1112, 1004, 1003, 2, 1}, button},
        {138, {1091}, label},
        {138, {1002}, edit},
        {142, {1004}, label},
        {147, {1072}, label},
        {147, {1012}, u"msctls_progress32"},
        {153, {1045, 1014, 1015, 1016, 1017}, button},
        {153, {1022, 1041, 1042, 1053, 1054, 1089, 1094, 1097}, label},
        {153, {1095}, combo},
        {156, {1066}, label},
        {156, {2, 1, 1076}, button},
        {164, {1083, 1043, 1041, 1042, 1064, 1022, 1055, 1054, 1053, 1073, 1075, 1074, 1090, 1093}, label},
        {164, {1019, 1004, 1018}, edit},
        {164, {1056}, u"msctls_trackbar32"},
        {165, {1045, 1044, 1, 2}, button},
        {165, {1080}, label},
        {167, {1078}, label},
        {167, {1, 1076}, button},
        {170, {1086}, label},
        {170, {1, 2}, button},
        {171, {1096, 1097}, label},
        {171, {1, 1076}, button},
        {171, {1095}, combo},
        {261, {1, 2}, button},
        {261, {1103, 1108, 1109, 1110, 1111}, label},
        {261, {1104, 1105, 1106, 1107}, edit},
        {262, {1113, 1005}, edit},
        {262, {1, 2, 1004}, button},
        {262, {1091, 1092}, label},
    };
    for (const auto& c : cases)
        for (uint32_t id : c.ids) {
            SCOPED_TRACE(std::to_string(c.dialog) + "/" + std::to_string(id));
            const Item* i = item(c.dialog, id);
            // Must stop the test, as the next line reads through the pointer.
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(i->cls, c.cls);
        }
}

// Every password field hides its text, the login's and the password change's included.
TEST(ProgramDialogs, PasswordEditsHideTheirText) {
    const std::pair<uint16_t, uint32_t> passwords[] = {{138, 1002}, {164, 1018}, {164, 1019}, {261, 1104},
                                                       {261, 1105}, {261, 1106}, {262, 1113}, {262, 1005}};
    for (const auto& [d, id] : passwords) {
        const Item* i = item(d, id);
        ASSERT_NE(i, nullptr) << d << "/" << id;
        EXPECT_TRUE(i->style & ES_PASSWORD_) << d << "/" << id;
    }
    // The counterpart: hints are meant to be read, so these two edits must not have the password
    // style.
    for (const auto& [d, id] : {std::pair<uint16_t, uint32_t>{164, 1004}, {261, 1107}}) {
        const Item* i = item(d, id);
        ASSERT_NE(i, nullptr);
        EXPECT_FALSE(i->style & ES_PASSWORD_);
        EXPECT_TRUE(i->style & ES_MULTILINE_) << "hint edits are multi-line";
    }
}

TEST(ProgramDialogs, CloseBoxesAndChildPages) {
    const auto& all = programTemplates();
    // at() throws for an id that has no template, so a lost dialog fails the test here too.
    for (uint16_t noClose : {137, 147, 170, 171})
        EXPECT_FALSE(all.at(noClose).style & WS_SYSMENU_) << noClose;
    EXPECT_TRUE(all.at(262).style & WS_SYSMENU_);
    for (uint16_t child : {142, 153, 164})
        EXPECT_TRUE(all.at(child).style & WS_CHILD_) << child;
    EXPECT_TRUE(all.at(137).style & WS_VISIBLE_) << "the main dialog is a visible pop-up";
    EXPECT_FALSE(item(153, 1022)->style & WS_VISIBLE_) << "the gauge's location is a hidden static";
    EXPECT_EQ(all.at(138).face, u"MS Shell Dlg");
    EXPECT_EQ(all.at(138).points, 8);
}

TEST(ProgramDialogs, RecoveryConfirmationKeepsItsTemplatePlaces) {
    const struct {
        uint32_t id;
        int16_t x, y, cx, cy;
        std::u16string text;
    } places[] = {{1113, 68, 16, 95, 13, u""},
                  {1005, 68, 37, 95, 12, u""},
                  {1, 140, 56, 36, 14, u"Ok"},
                  {2, 82, 56, 50, 14, u"Cancel"},
                  {1004, 6, 73, 33, 11, u"Hint"},
                  {1091, 12, 16, 49, 13, u"password:"},
                  {1092, 12, 34, 49, 23, u"retype\npassword:"}};
    for (const auto& p : places) {
        const Item* i = item(262, p.id);
        ASSERT_NE(i, nullptr) << p.id;
        // Packing the four numbers into vectors makes a failure print both rectangles whole.
        EXPECT_EQ(std::vector<int>({i->x, i->y, i->cx, i->cy}), std::vector<int>({p.x, p.y, p.cx, p.cy}))
            << p.id;
        EXPECT_EQ(i->text, p.text) << p.id;
    }
    // The low four bits of a button's style hold its kind, and 1 is BS_DEFPUSHBUTTON.
    EXPECT_EQ(item(262, 1)->style & 0xF, 1u) << "OK is the default push button";
}

TEST(DialogSource, ErrorsNameTheLine) {
    const struct {
        const char* name;
        const char* source;
        const char* error;
    } cases[] = {
        {"no_dialog", "style WS_POPUP\n", "must start with dialog"},
        {"unknown_style", "dialog 5 IDD_X\n  style WS_POPUP WS_BOGUS\n  place 0 0 1 1\n",
         "x.dlg:2: unknown style WS_BOGUS"},
        {"bad_number", "dialog 5 IDD_X\n  place 0 0 1 big\n", "'big' is not a number"},
        {"negative_size", "dialog 5 IDD_X\n  place 0 0 -1 1\n", "outside 0..32767"},
        {"no_place", "dialog 5 IDD_X\n", "has no place"},
        {"twice",
         "dialog 5 IDD_X\n  place 0 0 1 1\ncontrol IDC_A 7 Static \"\" place 0 0 1 1\ncontrol IDC_B 7 Static "
         "\"\" place 0 0 1 1\n",
         "x.dlg:4: control id 7 used twice"},
        {"unclosed_text", "dialog 5 IDD_X\n  caption \"abc\n", "no closing quote"},
        {"font_missing", "dialog 5 IDD_X\n  style DS_SETFONT\n  place 0 0 1 1\n",
         "DS_SETFONT without a font"},
        {"bad_symbol", "dialog 5 lower\n", "expected dialog ID SYMBOL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            qmsim::parseDialogSource("x.dlg", c.source);
            // Records the failure without leaving the test, so the remaining cases still run. Only
            // a runtime_error counts as a refusal; other exceptions escape the catch.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(DialogSource, ASymbolWithTwoValuesIsRefused) {
    const auto a = qmsim::parseDialogSource(
        "a.dlg", "dialog 5 IDD_A\n place 0 0 1 1\ncontrol IDC_X 7 Static \"\" place 0 0 1 1\n");
    const auto b = qmsim::parseDialogSource(
        "b.dlg", "dialog 6 IDD_B\n place 0 0 1 1\ncontrol IDC_X 8 Static \"\" place 0 0 1 1\n");
    const auto c = qmsim::parseDialogSource(
        "c.dlg", "dialog 7 IDD_C\n place 0 0 1 1\ncontrol IDC_X 7 Edit \"\" place 0 0 1 1\n");
    // One symbol may appear in several dialogs, even on controls of different classes, as long as
    // its number is the same.
    EXPECT_EQ(qmsim::dialogSymbols({a, c}).at("IDC_X"), 7u);
    try {
        qmsim::dialogSymbols({a, b});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // The message has to give both values and the file that set the first one, which depends
        // on the order of the list.
        EXPECT_NE(std::string(e.what()).find("IDC_X is 8, but 7 in a.dlg"), std::string::npos) << e.what();
    }
}

// A round trip through the encoder and the independent reader above. The non-ASCII caption shows
// that text is converted to UTF-16 rather than copied byte by byte.
TEST(DialogSource, EncodesCaptionFontAndItemsInOrder) {
    const auto d = qmsim::parseDialogSource(
        "x.dlg", "dialog 9 IDD_X\n style WS_POPUP\n place 1 2 30 40\n caption \"Zoné\"\n font 9 \"Face\"\n"
                 "control IDC_A 5 Button \"Go\" WS_CHILD BS_DEFPUSHBUTTON place 3 4 5 6\n"
                 "control IDC_B 6 msctls_trackbar32 \"\" WS_CHILD TBS_VERT place 7 8 9 10\n");
    const auto bytes = qmsim::encodeDialogTemplate(d);
    const Template t = decode(bytes.data(), bytes.size());
    EXPECT_EQ(t.caption, u"Zoné");
    EXPECT_EQ(t.face, u"Face");
    EXPECT_EQ(t.points, 9);
    // The source's style line names only WS_POPUP, so the bit can only come from the font line.
    EXPECT_TRUE(t.style & 0x40) << "a font line sets DS_SETFONT";
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].cls, u"#\x80");
    EXPECT_EQ(t.items[0].text, u"Go");
    // WS_CHILD (0x40000000) plus BS_DEFPUSHBUTTON (1). The exact comparison also shows that no
    // style is added that the source does not name, WS_VISIBLE included.
    EXPECT_EQ(t.items[0].style, 0x40000001u);
    EXPECT_EQ(t.items[1].cls, u"msctls_trackbar32");
    EXPECT_EQ(t.items[1].style, 0x40000002u);
    EXPECT_EQ(t.items[1].x, 7);
    EXPECT_EQ(t.items[1].cy, 10);
}

} // namespace
