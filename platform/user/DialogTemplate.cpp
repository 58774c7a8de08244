// Reading and writing extended dialog templates. Every field is read within the template's
// known size; a field that would run past it makes the whole template unreadable.
#include "kernel/Utf8.h"
#include "user/DialogTemplate.h"

#include "qmplatform/resources.h"

#include <cstring>

namespace qmplat {

namespace {

// Converts between the byte form of an extended dialog template and C++ structures, in both
// directions. Reader walks a byte range with a single position that moves forward field by field,
// and parseDialogTemplate chains its calls in exactly the order of the format.
// DialogTemplateWriter gathers a dialog and its items, and its bytes() lays them out through
// Writer in that same order. The two sides must stay in step: a field added, dropped or moved in
// one has to change in the other.
class Reader {
public:
    Reader(const uint8_t* p, size_t size) : m_p(p), m_size(size) {}

    bool u16(WORD* v) {
        // The subtraction wraps if the position lies past the end, and the second test catches
        // that case.
        if (m_size - m_pos < 2 || m_pos > m_size)
            return false;
        *v = static_cast<WORD>(m_p[m_pos] | (m_p[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    // Low word first. A failure may leave the position after the low word, which is harmless
    // because callers give up on the first failure.
    bool u32(DWORD* v) {
        WORD lo, hi;
        if (!u16(&lo) || !u16(&hi))
            return false;
        *v = lo | (static_cast<DWORD>(hi) << 16);
        return true;
    }
    bool s16(short* v) {
        WORD w;
        if (!u16(&w))
            return false;
        *v = static_cast<short>(w);
        return true;
    }
    bool u8(BYTE* v) {
        if (m_pos >= m_size)
            return false;
        *v = m_p[m_pos++];
        return true;
    }
    // A terminated UTF-16 text, converted to UTF-8.
    bool text(std::string* out) {
        // Reading stops at the terminator, and a text that lacks one before the end of the
        // template fails through u16.
        std::u16string units;
        for (;;) {
            WORD c;
            if (!u16(&c))
                return false;
            if (c == 0)
                break;
            units.push_back(static_cast<char16_t>(c));
        }
        *out = utf8(units);
        return true;
    }
    // Empty (0), an ordinal (0xFFFF, id) or a text.
    bool field(TemplateField* out) {
        WORD first;
        if (!u16(&first))
            return false;
        if (first == 0)
            return true;
        if (first == 0xFFFF) {
            out->isOrdinal = true;
            return u16(&out->ordinal);
        }
        // The word just read was the first character of the text, so the position goes back for
        // text() to read it again.
        m_pos -= 2;
        return text(&out->text);
    }
    bool bytes(size_t n, std::vector<uint8_t>* out) {
        // Compares against the bytes left instead of adding n to the position, so a large n cannot
        // wrap the sum.
        if (m_pos > m_size || m_size - m_pos < n)
            return false;
        out->assign(m_p + m_pos, m_p + m_pos + n);
        m_pos += n;
        return true;
    }
    bool alignTo4() {
        // Alignment counts from the start of the template, not from its address in memory:
        // position 26 becomes 28 and 24 stays 24.
        size_t aligned = (m_pos + 3) & ~size_t(3);
        if (aligned > m_size)
            return false;
        m_pos = aligned;
        return true;
    }

private:
    static std::string utf8(const std::u16string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            uint32_t c = s[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
                // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200
                // = 0x1F600. The second half is then skipped.
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD; // a lone surrogate
            }
            appendUtf8(out, c);
        }
        return out;
    }

    const uint8_t* m_p;
    size_t m_size;
    size_t m_pos = 0;
};

class Writer {
public:
    void u16(WORD v) {
        m_out.push_back(static_cast<uint8_t>(v));
        m_out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(DWORD v) {
        u16(static_cast<WORD>(v));
        u16(static_cast<WORD>(v >> 16));
    }
    void text(const std::string& s) {
        // The length is passed explicitly, so the converted text has no terminator and the final
        // u16(0) adds it. An empty string yields the terminator alone.
        int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        std::u16string w(static_cast<size_t>(n > 0 ? n : 0), u'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
        for (char16_t c : w)
            u16(c);
        u16(0);
    }
    void align4() {
        while (m_out.size() % 4)
            m_out.push_back(0);
    }
    std::vector<uint8_t> m_out;
};

// Returns 0 when there is no ordinal, and bytes() then writes the name as text. The match is
// case-sensitive. The array order gives the number, as "ListBox" at index 3 becomes 0x83, and must
// agree with predefinedClassName.
WORD classOrdinal(const std::string& name) {
    static const char* names[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
    for (WORD i = 0; i < 6; ++i)
        if (name == names[i])
            return static_cast<WORD>(0x80 + i);
    return 0;
}

} // namespace

std::string predefinedClassName(WORD ordinal) {
    static const char* names[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
    if (ordinal >= 0x80 && ordinal <= 0x85)
        return names[ordinal - 0x80];
    return {};
}

bool parseDialogTemplate(const uint8_t* bytes, size_t size, DialogTemplateData* out) {
    if (!bytes)
        return false;
    Reader r(bytes, size);
    WORD version, signature, count;
    DialogTemplateData d;
    // These two words tell an extended template from a classic one, which is refused here.
    if (!r.u16(&version) || !r.u16(&signature) || version != 1 || signature != 0xFFFF)
        return false;
    // The || chain evaluates from left to right, so its order is the order of the fields in the
    // data.
    if (!r.u32(&d.helpId) || !r.u32(&d.exStyle) || !r.u32(&d.style) || !r.u16(&count) || !r.s16(&d.x) ||
        !r.s16(&d.y) || !r.s16(&d.cx) || !r.s16(&d.cy) || !r.field(&d.menu) || !r.field(&d.windowClass) ||
        !r.text(&d.title))
        return false;
    // The font block is present only when the style says so. Reading it without the flag would
    // take the first item's bytes for a font.
    if (d.style & DS_SETFONT) {
        d.hasFont = true;
        if (!r.u16(&d.points) || !r.u16(&d.weight) || !r.u8(&d.italic) || !r.u8(&d.charset) ||
            !r.text(&d.face))
            return false;
    }
    // A count larger than the data holds ends in failure when an item's fields run out.
    for (WORD i = 0; i < count; ++i) {
        DialogItemTemplate item;
        WORD extra;
        if (!r.alignTo4() || !r.u32(&item.helpId) || !r.u32(&item.exStyle) || !r.u32(&item.style) ||
            !r.s16(&item.x) || !r.s16(&item.y) || !r.s16(&item.cx) || !r.s16(&item.cy) || !r.u32(&item.id) ||
            !r.field(&item.windowClass) || !r.field(&item.title) || !r.u16(&extra) ||
            !r.bytes(extra, &item.creationData))
            return false;
        if (!item.windowClass.isOrdinal && item.windowClass.text.empty())
            return false; // an item without a class cannot be made
        d.items.push_back(std::move(item));
    }
    *out = std::move(d);
    return true;
}

// DS_SETFONT is forced on because bytes() writes the font block in every case, and the parser
// looks for it only under that flag.
DialogTemplateWriter::DialogTemplateWriter(DWORD style, DWORD exStyle, short x, short y, short cx, short cy,
                                           const std::string& caption)
    : m_style(style | DS_SETFONT), m_exStyle(exStyle), m_x(x), m_y(y), m_cx(cx), m_cy(cy),
      m_caption(caption) {}

DialogTemplateWriter& DialogTemplateWriter::font(WORD points, const std::string& face) {
    m_points = points;
    m_face = face;
    return *this;
}

DialogTemplateWriter& DialogTemplateWriter::windowClass(const std::string& name) {
    m_class = name;
    return *this;
}

DialogTemplateWriter& DialogTemplateWriter::item(const std::string& className, const std::string& text,
                                                 DWORD id, DWORD style, short x, short y, short cx, short cy,
                                                 DWORD exStyle) {
    m_items.push_back(Item{className, text, id, style, exStyle, x, y, cx, cy});
    return *this;
}

std::vector<uint8_t> DialogTemplateWriter::bytes() const {
    Writer w;
    w.u16(1);
    w.u16(0xFFFF);
    w.u32(0);
    w.u32(m_exStyle);
    w.u32(m_style);
    w.u16(static_cast<WORD>(m_items.size()));
    // Negative coordinates keep their bit pattern through the cast, and s16 turns them back when
    // read.
    for (short v : {m_x, m_y, m_cx, m_cy})
        w.u16(static_cast<WORD>(v));
    w.u16(0); // no menu
    if (m_class.empty())
        w.u16(0);
    else
        w.text(m_class);
    w.text(m_caption);
    w.u16(m_points);
    w.u16(FW_NORMAL);
    w.m_out.push_back(0); // not italic
    w.m_out.push_back(DEFAULT_CHARSET);
    w.text(m_face);
    for (const Item& i : m_items) {
        // Mirrors alignTo4 in the parser. The variable-length texts before each item can leave the
        // size off a four-byte boundary.
        w.align4();
        w.u32(0);
        w.u32(i.exStyle);
        w.u32(i.style);
        for (short v : {i.x, i.y, i.cx, i.cy})
            w.u16(static_cast<WORD>(v));
        w.u32(i.id);
        // An empty class name has no ordinal and is written as a lone zero, which makes the parser
        // refuse the whole template.
        if (WORD ordinal = classOrdinal(i.cls)) {
            w.u16(0xFFFF);
            w.u16(ordinal);
        } else {
            w.text(i.cls);
        }
        w.text(i.text);
        w.u16(0); // no creation data
    }
    return w.m_out;
}

} // namespace qmplat
