// The resource directory a program carries, and a writer of extended dialog templates. Used by
// the generated resource code, the platform's own modules and tests; not part of win32.h.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qmplat {

// A resource type or name: an integer id (text empty) or a text (compared without case).
struct ResourceName {
    WORD id = 0;
    std::string text;

    static ResourceName fromWin32(LPCSTR name); // MAKEINTRESOURCEA, "#123" or a text
    bool operator==(const ResourceName& other) const;
};

struct ResourceData {
    ResourceName type;
    ResourceName name;
    WORD language = 0;
    std::vector<uint8_t> bytes;
};

// Adds (or replaces: same type, name and language) a resource of the program's own module.
// Earlier handles of a replaced resource stay readable but are no longer found.
void addProgramResource(ResourceData resource);
// Removes every resource of the program's module (tests).
void clearProgramResources();

// Writes an extended dialog template (version 1, signature 0xFFFF) with the font "MS Shell Dlg"
// at 8 points unless another is set.
class DialogTemplateWriter {
public:
    DialogTemplateWriter(DWORD style, DWORD exStyle, short x, short y, short cx, short cy,
                         const std::string& caption);
    DialogTemplateWriter& font(WORD points, const std::string& face);
    DialogTemplateWriter& windowClass(const std::string& name);
    // Class ordinals: 0x80 "Button", 0x81 "Edit", 0x82 "Static", 0x85 "ComboBox"; other
    // classes by name.
    DialogTemplateWriter& item(const std::string& className, const std::string& text, DWORD id, DWORD style,
                               short x, short y, short cx, short cy, DWORD exStyle = 0);
    std::vector<uint8_t> bytes() const;

private:
    struct Item {
        std::string cls, text;
        DWORD id, style, exStyle;
        short x, y, cx, cy;
    };
    DWORD m_style, m_exStyle;
    short m_x, m_y, m_cx, m_cy;
    std::string m_caption, m_class, m_face = "MS Shell Dlg";
    WORD m_points = 8;
    std::vector<Item> m_items;
};

} // namespace qmplat
