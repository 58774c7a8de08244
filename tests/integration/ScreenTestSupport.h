// Shared by the tests that drive a machine's windows with qmsim and read back what the screen
// shows: running qmsim while this thread's windows get what it posts, and reading PNG files.
#pragma once

#include "ChildProcess.h"
#include "win32.h"

#include <png.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qmtest {

// Handles this thread's queued messages (at most 10000).
inline void pumpMessages() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i)
        DispatchMessageA(&m);
}

// Runs qmsim with `args`, then handles what it posted to this thread's windows until `done`
// holds (messages from another process come through the service; the real-time bound of 10 s
// only guards against a hang). Answers qmsim's exit code.
inline int runQmsimPumping(const std::vector<std::string>& args, std::string* out,
                           const std::function<bool()>& done) {
    std::vector<std::string> argv{QMSIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = runProgram(argv, out);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        pumpMessages();
        if (!done || done())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < limit);
    return rc;
}

// The pixels (0xRRGGBB, rows from the top) of a PNG file; empty when it cannot be read.
inline std::vector<uint32_t> readPng(const std::string& path, int* w, int* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return {};
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
        return {};
    *w = static_cast<int>(img.width);
    *h = static_cast<int>(img.height);
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.push_back((uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
    return out;
}

} // namespace qmtest
