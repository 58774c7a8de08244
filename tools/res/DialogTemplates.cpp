#include "DialogTemplates.h"

#include "StringTables.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace qmsim {

namespace {

[[noreturn]] void fail(const std::string& file, size_t line, const std::string& what) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

struct Style {
    const char* name;
    uint32_t value;
};

// Window, dialog and control styles with their values.
const Style kStyles[] = {
    {"WS_OVERLAPPED", 0x00000000},
    {"WS_POPUP", 0x80000000},
    {"WS_CHILD", 0x40000000},
    {"WS_MINIMIZE", 0x20000000},
    {"WS_VISIBLE", 0x10000000},
    {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000},
    {"WS_CLIPCHILDREN", 0x02000000},
    {"WS_CAPTION", 0x00C00000},
    {"WS_BORDER", 0x00800000},
    {"WS_DLGFRAME", 0x00400000},
    {"WS_VSCROLL", 0x00200000},
    {"WS_HSCROLL", 0x00100000},
    {"WS_SYSMENU", 0x00080000},
    {"WS_THICKFRAME", 0x00040000},
    {"WS_GROUP", 0x00020000},
    {"WS_TABSTOP", 0x00010000},
    {"WS_MINIMIZEBOX", 0x00020000},
    {"WS_MAXIMIZEBOX", 0x00010000},
    {"DS_ABSALIGN", 0x01},
    {"DS_SYSMODAL", 0x02},
    {"DS_LOCALEDIT", 0x20},
    {"DS_SETFONT", 0x40},
    {"DS_MODALFRAME", 0x80},
    {"DS_NOIDLEMSG", 0x100},
    {"DS_SETFOREGROUND", 0x200},
    {"DS_3DLOOK", 0x04},
    {"DS_FIXEDSYS", 0x08},
    {"DS_NOFAILCREATE", 0x10},
    {"DS_CONTROL", 0x400},
    {"DS_CENTER", 0x800},
    {"DS_CENTERMOUSE", 0x1000},
    {"DS_CONTEXTHELP", 0x2000},
    {"DS_SHELLFONT", 0x48},
    {"WS_EX_DLGMODALFRAME", 0x1},
    {"WS_EX_NOPARENTNOTIFY", 0x4},
    {"WS_EX_TOPMOST", 0x8},
    {"WS_EX_TRANSPARENT", 0x20},
    {"WS_EX_TOOLWINDOW", 0x80},
    {"WS_EX_CLIENTEDGE", 0x200},
    {"WS_EX_CONTEXTHELP", 0x400},
    {"WS_EX_STATICEDGE", 0x20000},
    {"WS_EX_APPWINDOW", 0x40000},
    {"WS_EX_CONTROLPARENT", 0x10000},
    {"BS_PUSHBUTTON", 0x0},
    {"BS_DEFPUSHBUTTON", 0x1},
    {"BS_CHECKBOX", 0x2},
    {"BS_AUTOCHECKBOX", 0x3},
    {"BS_RADIOBUTTON", 0x4},
    {"BS_3STATE", 0x5},
    {"BS_AUTO3STATE", 0x6},
    {"BS_GROUPBOX", 0x7},
    {"BS_AUTORADIOBUTTON", 0x9},
    {"BS_OWNERDRAW", 0xB},
    {"BS_LEFTTEXT", 0x20},
    {"BS_MULTILINE", 0x2000},
    {"BS_NOTIFY", 0x4000},
    {"BS_FLAT", 0x8000},
    {"SS_LEFT", 0x0},
    {"SS_CENTER", 0x1},
    {"SS_RIGHT", 0x2},
    {"SS_ICON", 0x3},
    {"SS_BITMAP", 0xE},
    {"SS_LEFTNOWORDWRAP", 0xC},
    {"SS_NOPREFIX", 0x80},
    {"SS_NOTIFY", 0x100},
    {"SS_CENTERIMAGE", 0x200},
    {"SS_SUNKEN", 0x1000},
    {"ES_LEFT", 0x0},
    {"ES_CENTER", 0x1},
    {"ES_RIGHT", 0x2},
    {"ES_MULTILINE", 0x4},
    {"ES_UPPERCASE", 0x8},
    {"ES_LOWERCASE", 0x10},
    {"ES_PASSWORD", 0x20},
    {"ES_AUTOVSCROLL", 0x40},
    {"ES_AUTOHSCROLL", 0x80},
    {"ES_NOHIDESEL", 0x100},
    {"ES_READONLY", 0x800},
    {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},
    {"CBS_SIMPLE", 0x1},
    {"CBS_DROPDOWN", 0x2},
    {"CBS_DROPDOWNLIST", 0x3},
    {"CBS_OWNERDRAWFIXED", 0x10},
    {"CBS_AUTOHSCROLL", 0x40},
    {"CBS_SORT", 0x100},
    {"CBS_HASSTRINGS", 0x200},
    {"CBS_NOINTEGRALHEIGHT", 0x400},
    {"TBS_AUTOTICKS", 0x1},
    {"TBS_VERT", 0x2},
    {"TBS_HORZ", 0x0},
    {"TBS_TOP", 0x4},
    {"TBS_BOTTOM", 0x0},
    {"TBS_LEFT", 0x4},
    {"TBS_RIGHT", 0x0},
    {"TBS_BOTH", 0x8},
    {"TBS_NOTICKS", 0x10},
    {"TBS_ENABLESELRANGE", 0x20},
    {"TBS_FIXEDLENGTH", 0x40},
    {"TBS_NOTHUMB", 0x80},
    {"PBS_SMOOTH", 0x1},
    {"PBS_VERTICAL", 0x4},
};

// Class names written as ordinals in a template.
int classOrdinal(const std::string& name) {
    static const std::pair<const char*, int> ordinals[] = {{"Button", 0x80},    {"Edit", 0x81},
                                                           {"Static", 0x82},    {"ListBox", 0x83},
                                                           {"ScrollBar", 0x84}, {"ComboBox", 0x85}};
    for (const auto& [n, v] : ordinals)
        if (name == n)
            return v;
    return 0;
}

// Splits a line into words, a quoted text being one word (its escapes resolved). Quoted
// words come back with a leading '"' so that they can be told from names.
std::vector<std::string> words(const std::string& file, size_t lineNo, const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            std::string text = "\"";
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= line.size())
                        fail(file, lineNo, "escape at the end of the line");
                    const char e = line[i++];
                    if (e == 'n')
                        text.push_back('\n');
                    else if (e == '"' || e == '\\')
                        text.push_back(e);
                    else
                        fail(file, lineNo, std::string("unknown escape \\") + e);
                } else {
                    text.push_back(c);
                }
            }
            if (!closed)
                fail(file, lineNo, "text has no closing quote");
            out.push_back(std::move(text));
            continue;
        }
        size_t end = line.find_first_of(" \t\"", i);
        if (end == std::string::npos)
            end = line.size();
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

long number(const std::string& file, size_t lineNo, const std::string& word, long low, long high) {
    if (!std::regex_match(word, std::regex("-?[0-9]+")))
        fail(file, lineNo, "'" + word + "' is not a number");
    const long v = std::stol(word);
    if (v < low || v > high)
        fail(file, lineNo, word + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return v;
}

std::string quoted(const std::string& file, size_t lineNo, const std::string& word) {
    if (word.empty() || word[0] != '"')
        fail(file, lineNo, "expected a quoted text, not '" + word + "'");
    const std::string text = word.substr(1);
    try {
        (void)utf8ToUtf16(text);
    } catch (const std::exception& e) {
        fail(file, lineNo, std::string("text is not UTF-8: ") + e.what());
    }
    return text;
}

uint32_t styles(const std::string& file, size_t lineNo, const std::vector<std::string>& w, size_t from,
                size_t to) {
    uint32_t v = 0;
    for (size_t i = from; i < to; ++i) {
        uint32_t s = 0;
        if (!styleValue(w[i], &s))
            fail(file, lineNo, "unknown style " + w[i]);
        v |= s;
    }
    return v;
}

bool isSymbol(const std::string& s) {
    return std::regex_match(s, std::regex("[A-Z][A-Z0-9_]*"));
}

void placeFrom(const std::string& file, size_t lineNo, const std::vector<std::string>& w, size_t at,
               int16_t* x, int16_t* y, int16_t* cx, int16_t* cy) {
    if (w.size() != at + 5 || w[at] != "place")
        fail(file, lineNo, "expected place X Y CX CY at the end");
    *x = int16_t(number(file, lineNo, w[at + 1], -32768, 32767));
    *y = int16_t(number(file, lineNo, w[at + 2], -32768, 32767));
    *cx = int16_t(number(file, lineNo, w[at + 3], 0, 32767));
    *cy = int16_t(number(file, lineNo, w[at + 4], 0, 32767));
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
void putText(std::vector<uint8_t>& b, const std::string& text) {
    for (char16_t u : utf8ToUtf16(text))
        put16(b, u);
    put16(b, 0);
}
void align4(std::vector<uint8_t>& b) {
    while (b.size() % 4)
        b.push_back(0);
}

} // namespace

bool styleValue(const std::string& name, uint32_t* value) {
    for (const Style& s : kStyles)
        if (name == s.name) {
            *value = s.value;
            return true;
        }
    return false;
}

DialogSource parseDialogSource(const std::string& file, const std::string& content) {
    DialogSource d;
    d.fileName = file;
    bool haveDialog = false, havePlace = false;
    std::istringstream in(content);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto w = words(file, lineNo, line);
        const std::string& key = w[0];
        if (key == "dialog") {
            if (haveDialog)
                fail(file, lineNo, "a second dialog in one file");
            if (w.size() != 3 || !isSymbol(w[2]))
                fail(file, lineNo, "expected dialog ID SYMBOL");
            d.id = uint16_t(number(file, lineNo, w[1], 1, 65535));
            d.symbol = w[2];
            haveDialog = true;
            continue;
        }
        if (!haveDialog)
            fail(file, lineNo, "the file must start with dialog ID SYMBOL");
        if (key == "style") {
            d.style = styles(file, lineNo, w, 1, w.size());
        } else if (key == "exstyle") {
            d.exStyle = styles(file, lineNo, w, 1, w.size());
        } else if (key == "place") {
            placeFrom(file, lineNo, w, 0, &d.x, &d.y, &d.cx, &d.cy);
            havePlace = true;
        } else if (key == "caption") {
            if (w.size() != 2)
                fail(file, lineNo, "expected caption \"TEXT\"");
            d.caption = quoted(file, lineNo, w[1]);
        } else if (key == "font") {
            if (w.size() != 3)
                fail(file, lineNo, "expected font POINTS \"FACE\"");
            d.fontPoints = uint16_t(number(file, lineNo, w[1], 1, 72));
            d.fontFace = quoted(file, lineNo, w[2]);
        } else if (key == "control") {
            // control SYMBOL ID CLASS "TEXT" STYLE... place X Y CX CY
            if (w.size() < 10)
                fail(file, lineNo, "expected control SYMBOL ID CLASS \"TEXT\" STYLE... place X Y CX CY");
            DialogControl c;
            if (!isSymbol(w[1]))
                fail(file, lineNo, "'" + w[1] + "' is not a symbol");
            c.symbol = w[1];
            c.id = uint32_t(number(file, lineNo, w[2], 0, 65535));
            if (!std::regex_match(w[3], std::regex("[A-Za-z_][A-Za-z0-9_]*")))
                fail(file, lineNo, "'" + w[3] + "' is not a class name");
            c.className = w[3];
            c.text = quoted(file, lineNo, w[4]);
            const size_t placeAt = w.size() - 5;
            c.style = styles(file, lineNo, w, 5, placeAt);
            placeFrom(file, lineNo, w, placeAt, &c.x, &c.y, &c.cx, &c.cy);
            for (const auto& other : d.controls)
                if (other.id == c.id && c.id != 0xFFFF)
                    fail(file, lineNo, "control id " + std::to_string(c.id) + " used twice");
            d.controls.push_back(std::move(c));
        } else {
            fail(file, lineNo, "unknown keyword " + key);
        }
    }
    if (!haveDialog)
        fail(file, lineNo, "no dialog in the file");
    if (!havePlace)
        fail(file, lineNo, "the dialog has no place");
    if ((d.style & 0x40) && d.fontFace.empty())
        fail(file, lineNo, "DS_SETFONT without a font line");
    if (!(d.style & 0x40) && !d.fontFace.empty())
        d.style |= 0x40; // a font line sets DS_SETFONT
    return d;
}

std::vector<DialogSource> readDialogFolder(const std::filesystem::path& folder) {
    std::vector<DialogSource> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        throw std::runtime_error(folder.string() + ": " + ec.message());
    for (const auto& entry : it) {
        if (entry.path().extension() != ".dlg")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in)
            throw std::runtime_error(entry.path().string() + ": cannot be read");
        std::ostringstream s;
        s << in.rdbuf();
        out.push_back(parseDialogSource(entry.path().string(), s.str()));
    }
    std::sort(out.begin(), out.end(),
              [](const DialogSource& a, const DialogSource& b) { return a.id < b.id; });
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].id == out[i - 1].id)
            throw std::runtime_error(out[i].fileName + ": dialog " + std::to_string(out[i].id) + " also in " +
                                     out[i - 1].fileName);
    return out;
}

std::vector<uint8_t> encodeDialogTemplate(const DialogSource& d) {
    if (d.controls.size() > 0xFFFF)
        throw std::runtime_error("too many controls");
    std::vector<uint8_t> b;
    put16(b, 1);      // version
    put16(b, 0xFFFF); // extended
    put32(b, 0);      // help id
    put32(b, d.exStyle);
    put32(b, d.style);
    put16(b, uint16_t(d.controls.size()));
    put16(b, uint16_t(d.x));
    put16(b, uint16_t(d.y));
    put16(b, uint16_t(d.cx));
    put16(b, uint16_t(d.cy));
    put16(b, 0); // no menu
    put16(b, 0); // the dialog class
    putText(b, d.caption);
    if (d.style & 0x40) {
        put16(b, d.fontPoints);
        put16(b, 400);  // weight
        b.push_back(0); // italic
        b.push_back(1); // DEFAULT_CHARSET
        putText(b, d.fontFace);
    }
    for (const DialogControl& c : d.controls) {
        align4(b);
        put32(b, 0); // help id
        put32(b, c.exStyle);
        put32(b, c.style);
        put16(b, uint16_t(c.x));
        put16(b, uint16_t(c.y));
        put16(b, uint16_t(c.cx));
        put16(b, uint16_t(c.cy));
        put32(b, c.id);
        if (const int ordinal = classOrdinal(c.className)) {
            put16(b, 0xFFFF);
            put16(b, uint16_t(ordinal));
        } else {
            putText(b, c.className);
        }
        putText(b, c.text);
        put16(b, 0); // no creation data
    }
    return b;
}

std::map<std::string, uint32_t> dialogSymbols(const std::vector<DialogSource>& dialogs) {
    std::map<std::string, uint32_t> symbols;
    std::map<std::string, std::string> where;
    auto add = [&](const std::string& name, uint32_t value, const std::string& file) {
        const auto [it, fresh] = symbols.emplace(name, value);
        if (!fresh && it->second != value)
            throw std::runtime_error(file + ": " + name + " is " + std::to_string(value) + ", but " +
                                     std::to_string(it->second) + " in " + where[name]);
        if (fresh)
            where[name] = file;
    };
    for (const auto& d : dialogs) {
        add(d.symbol, d.id, d.fileName);
        for (const auto& c : d.controls)
            add(c.symbol, c.id, d.fileName);
    }
    return symbols;
}

std::string symbolHeader(const std::map<std::string, uint32_t>& symbols) {
    std::string out = "// Generated by qmres from res/dialogs; do not edit.\n#pragma once\n\n";
    for (const auto& [name, value] : symbols)
        out += "#define " + name + " " + std::to_string(value) + "\n";
    return out;
}

} // namespace qmsim
