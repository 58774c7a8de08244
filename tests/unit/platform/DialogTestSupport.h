// Dialogs for tests: a dialog procedure that records the commands a dialog gets and hands
// other messages to a handler, dialogs made from a writer's template, and a loop that runs a
// dialog's messages as a modeless dialog's owner would.
#pragma once

#include "qmplatform/input.h"
#include "qmplatform/resources.h"
#include "qmplatform/screen.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

struct DialogProbe {
    // WM_COMMAND ids in the order they came (notification code in the high word).
    std::vector<WPARAM> commands;
    // WM_VSCROLL / WM_HSCROLL wParams.
    std::vector<WPARAM> scrolls;
    INT_PTR initResult = TRUE;
    // Answers a message (the dialog procedure's result), or nullopt for the default handling.
    std::function<std::optional<INT_PTR>(HWND, UINT, WPARAM, LPARAM)> handler;

    std::vector<WORD> notifications(WORD id) const {
        std::vector<WORD> out;
        for (WPARAM w : commands)
            if (LOWORD(w) == id)
                out.push_back(HIWORD(w));
        return out;
    }
};

inline INT_PTR CALLBACK probeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG)
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    auto* probe = reinterpret_cast<DialogProbe*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (!probe)
        return FALSE;
    if (msg == WM_COMMAND)
        probe->commands.push_back(wParam);
    if (msg == WM_VSCROLL || msg == WM_HSCROLL)
        probe->scrolls.push_back(wParam);
    if (probe->handler)
        if (auto r = probe->handler(hwnd, msg, wParam, lParam))
            return *r;
    if (msg == WM_INITDIALOG)
        return probe->initResult;
    return FALSE;
}

// The template in a fixed global block (memory the dialog manager can bound), freed by the
// destructor.
class TemplateBlock {
public:
    explicit TemplateBlock(const qmplat::DialogTemplateWriter& writer) {
        std::vector<uint8_t> bytes = writer.bytes();
        m_block = GlobalAlloc(GMEM_FIXED, bytes.size());
        if (m_block)
            std::memcpy(m_block, bytes.data(), bytes.size());
    }
    ~TemplateBlock() {
        if (m_block)
            GlobalFree(m_block);
    }
    TemplateBlock(const TemplateBlock&) = delete;
    TemplateBlock& operator=(const TemplateBlock&) = delete;
    LPCDLGTEMPLATEA get() const { return static_cast<LPCDLGTEMPLATEA>(m_block); }

private:
    HGLOBAL m_block = nullptr;
};

inline HWND makeDialog(const qmplat::DialogTemplateWriter& writer, DialogProbe* probe,
                       HWND parent = nullptr) {
    TemplateBlock block(writer);
    return CreateDialogIndirectParamA(nullptr, block.get(), parent, probeProc,
                                      reinterpret_cast<LPARAM>(probe));
}

// Runs the thread's messages through the dialog until none is left (paint included).
inline void pumpDialog(HWND dlg) {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (!dlg || !IsWindow(dlg) || !IsDialogMessageA(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

// A key pressed and let go (with Shift held when asked), then handled.
inline void pressKey(HWND dlg, UINT vk, bool shift = false) {
    if (shift) {
        qmplat::injectKey(VK_SHIFT, true);
        pumpDialog(dlg);
    }
    qmplat::injectKey(vk, true);
    qmplat::injectKey(vk, false);
    pumpDialog(dlg);
    if (shift) {
        qmplat::injectKey(VK_SHIFT, false);
        pumpDialog(dlg);
    }
}

// Waits up to about ten seconds of real time for a shown top-level window with the caption.
inline HWND waitForWindow(const char* caption) {
    for (int i = 0; i < 5000; ++i) {
        HWND h = FindWindowA(nullptr, caption);
        if (h && IsWindowVisible(h))
            return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

inline int ctrlId(HWND h) {
    return h ? GetDlgCtrlID(h) : 0;
}

// A pixel (0xRRGGBB) of a shown top-level window at (x, y) of its client area (the capture holds
// the whole window, frame and caption included).
inline uint32_t windowPixel(HWND topLevel, int x, int y) {
    qmplat::ScreenImage image = qmplat::captureWindow(topLevel);
    POINT client{0, 0};
    RECT window{};
    if (ClientToScreen(topLevel, &client) && GetWindowRect(topLevel, &window)) {
        x += client.x - window.left;
        y += client.y - window.top;
    }
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return 0xFF000000u; // outside: no colour at all
    return image.pixels[static_cast<size_t>(y) * image.width + x] & 0xFFFFFF;
}

inline uint32_t rgbOf(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

// A control's rectangle in its dialog's client coordinates.
inline RECT rectIn(HWND dlg, HWND ctl) {
    RECT r{};
    GetWindowRect(ctl, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

} // namespace qmtest
