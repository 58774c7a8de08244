// Extended dialog templates: the reader behind CreateDialogIndirectParamA.
#pragma once

#include "win32/dialogs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmplat {

// A class, menu or text field: empty, an ordinal, or a text.
struct TemplateField {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::string text; // UTF-8
};

struct DialogItemTemplate {
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    TemplateField windowClass, title;
    std::vector<uint8_t> creationData;
};

struct DialogTemplateData {
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    TemplateField menu, windowClass;
    std::string title;
    bool hasFont = false;
    WORD points = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::string face;
    std::vector<DialogItemTemplate> items;
};

// Reads an extended template of `size` bytes; false when it is not one or any field runs past
// the end.
bool parseDialogTemplate(const uint8_t* bytes, size_t size, DialogTemplateData* out);

// The class name of a predefined class ordinal (0x80 "Button" ...), empty for others.
std::string predefinedClassName(WORD ordinal);

} // namespace qmplat
