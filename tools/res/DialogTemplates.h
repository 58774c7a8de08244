// Dialog templates of the programs: readable sources (res/dialogs/NNN.dlg, places in dialog
// units) compiled into extended dialog templates, and a header of their symbols.
//
//   # comment
//   dialog ID SYMBOL
//     style NAME ...            window and dialog styles (WS_POPUP DS_MODALFRAME ...)
//     exstyle NAME ...          extended styles
//     place X Y CX CY
//     caption "TEXT"
//     font POINTS "FACE"
//   control SYMBOL ID CLASS "TEXT" STYLE ... place X Y CX CY
//
// Controls come in tab order. Texts take \n and \" escapes. CLASS is a window class name; the
// four classes with ordinals (Button, Edit, Static, ComboBox) are written as ordinals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qmsim {

struct DialogControl {
    std::string symbol;
    uint32_t id = 0;
    std::string className;
    std::string text;
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogSource {
    std::string fileName;
    uint16_t id = 0;
    std::string symbol;
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    uint16_t fontPoints = 0;
    std::string fontFace;
    std::vector<DialogControl> controls;
};

// The value of a style name, or false when the name is unknown.
bool styleValue(const std::string& name, uint32_t* value);

// Reads one source; errors name the file and line.
DialogSource parseDialogSource(const std::string& fileName, const std::string& content);
std::vector<DialogSource> readDialogFolder(const std::filesystem::path& folder);

// The extended template (DLGTEMPLATEEX and its items) of a dialog.
std::vector<uint8_t> encodeDialogTemplate(const DialogSource& dialog);

// Every symbol with its value; a symbol given two values is an error naming both files.
std::map<std::string, uint32_t> dialogSymbols(const std::vector<DialogSource>& dialogs);
// A C header of the symbols.
std::string symbolHeader(const std::map<std::string, uint32_t>& symbols);

} // namespace qmsim
