// Icons, bitmaps and strings loaded from module resources, and the system's standard icons.
#include "win32.h"

#include "EmbeddedResource.h"
#include "kernel/KernelObject.h"
#include "qmplatform/icons.h"
#include "user/WindowTable.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace qmsim {
// Consulted by resourceBytes for a null module only, which is how LoadIconA(nullptr, ...) finds
// the standard icons without a resource directory of their own.
EmbeddedResourceTable systemIcons();
}

namespace {

// Assembles the value byte by byte, so the pointer may be unaligned and the host's byte order does
// not matter. The widening casts come before the shifts, so a top byte of 0x80 or more never lands
// in an int's sign bit. The caller checks that four bytes are there.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// A view that owns nothing; null data is how resourceBytes reports that a resource was not found.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// A resource's bytes: from the module's directory, or for a null module from the system's icons.
Bytes resourceBytes(HINSTANCE module, LPCSTR name, LPCSTR type) {
    if (module == nullptr) {
        // The built-in table is keyed by numbers only, so a lookup by a string name or type ends
        // here as not found.
        if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type))
            return {};
        const auto table = qmsim::systemIcons();
        // The table spells types as "#" and the decimal number: RT_GROUP_ICON, which is 14, is
        // looked up as "#14".
        const std::string typeText = "#" + std::to_string(reinterpret_cast<uintptr_t>(type));
        for (size_t i = 0; i < table.count; ++i) {
            const auto& r = table.items[i];
            if (typeText == r.type && r.id == reinterpret_cast<uintptr_t>(name))
                return {r.data, r.size};
        }
        return {};
    }
    HRSRC found = FindResourceA(reinterpret_cast<HMODULE>(module), name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(reinterpret_cast<HMODULE>(module), found);
    const void* p = loaded ? LockResource(loaded) : nullptr;
    if (!p)
        return {};
    return {static_cast<const uint8_t*>(p), SizeofResource(reinterpret_cast<HMODULE>(module), found)};
}

// Pixels (0xAARRGGBB, top down) of a 32-bit icon image: BITMAPINFOHEADER with the doubled
// height, colour rows from the bottom, then the AND mask. False when the sizes do not fit.
bool iconPixels(Bytes b, int* side, std::vector<uint32_t>* pixels) {
    // Every size is checked before a pixel is read, and on a false return neither output has been
    // touched.
    if (b.size < 40 || le32(b.data) != 40)
        return false;
    const int32_t w = int32_t(le32(b.data + 4)), h2 = int32_t(le32(b.data + 8));
    const uint16_t bits = le16(b.data + 14);
    // The doubled height counts the colour rows plus the mask rows, so a square 32-pixel icon says
    // 64 here. The cap of 256 also keeps the size arithmetic below small.
    if (w <= 0 || w > 256 || h2 != 2 * w || bits != 32)
        return false;
    const size_t colour = size_t(w) * size_t(w) * 4;
    // Mask rows hold one bit per pixel, padded to a multiple of four bytes: a width of 48 gives
    // (48 + 31) / 32 * 4 = 8 bytes, not 6.
    const size_t maskStride = (size_t(w) + 31) / 32 * 4;
    if (b.size < 40 + colour + maskStride * size_t(w))
        return false;
    pixels->assign(size_t(w) * size_t(w), 0);
    const uint8_t* mask = b.data + 40 + colour;
    for (int y = 0; y < w; ++y) {
        const int row = w - 1 - y; // stored from the bottom
        for (int x = 0; x < w; ++x) {
            uint32_t px = le32(b.data + 40 + (size_t(row) * size_t(w) + size_t(x)) * 4);
            // The leftmost pixel is the highest bit of its byte: x = 10 tests byte 1 with 0x80 >>
            // 2 = 0x20.
            const bool transparent = mask[size_t(row) * maskStride + size_t(x) / 8] & (0x80 >> (x % 8));
            if (transparent)
                px = 0;
            else if ((px >> 24) == 0)
                px |= 0xFF000000u; // an image without alpha: opaque where the mask says so
            (*pixels)[size_t(y) * size_t(w) + size_t(x)] = px;
        }
    }
    *side = w;
    return true;
}

// Guards LoadIconA's handle cache. It is held just for the lookup and the insertion, not while
// resources are read and decoded.
std::mutex& loaderMutex() {
    static std::mutex m;
    return m;
}

} // namespace

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    if (!lpIconName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Shared icons: one handle per module and name.
    static std::map<std::tuple<HINSTANCE, std::string, uintptr_t>, HICON> loaded;
    // A numeric id is kept as a number beside an empty string, a text name as a string beside 0.
    // The two kinds cannot collide, because id 0 is a null name and was refused above.
    const auto key =
        std::make_tuple(hInstance, IS_INTRESOURCE(lpIconName) ? std::string() : std::string(lpIconName),
                        IS_INTRESOURCE(lpIconName) ? reinterpret_cast<uintptr_t>(lpIconName) : 0);
    {
        std::lock_guard<std::mutex> g(loaderMutex());
        if (auto it = loaded.find(key); it != loaded.end())
            return it->second;
    }
    const Bytes group = resourceBytes(hInstance, lpIconName, RT_GROUP_ICON);
    // The directory starts with a 6-byte header: a reserved word, the type (1 for icons, 2 for
    // cursors) and the entry count.
    if (!group.data || group.size < 6 || le16(group.data + 2) != 1) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const size_t count = le16(group.data + 4);
    if (count == 0 || group.size < 6 + 14 * count) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The 32-pixel entry, else the first.
    size_t pick = 0;
    // An entry's first byte is its width. The loop does not stop at a match, so of several
    // 32-pixel entries the last is taken.
    for (size_t i = 0; i < count; ++i)
        if (group.data[6 + 14 * i] == 32)
            pick = i;
    // Each 14-byte entry ends with the id of its RT_ICON resource; for the second entry that id
    // lies at 6 + 14 + 12 = 32. The image itself is then fetched from the same module.
    const uint16_t imageId = le16(group.data + 6 + 14 * pick + 12);
    int side = 0;
    std::vector<uint32_t> pixels;
    if (!iconPixels(resourceBytes(hInstance, MAKEINTRESOURCEA(imageId), RT_ICON), &side, &pixels)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    HICON icon = qmplat::createIconFromBits(side, side, pixels.data(), true);
    // Failures are not cached, so a later call for the same name tries again.
    if (icon) {
        std::lock_guard<std::mutex> g(loaderMutex());
        loaded.emplace(key, icon);
    }
    return icon;
}

HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
    const Bytes b = resourceBytes(hInstance, lpBitmapName, RT_BITMAP);
    if (!b.data) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (b.size < 40 || le32(b.data) != 40) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const int32_t w = int32_t(le32(b.data + 4)), h = int32_t(le32(b.data + 8));
    const uint16_t bits = le16(b.data + 14);
    const uint32_t compression = le32(b.data + 16);
    const int rows = h < 0 ? -h : h;
    // Only uncompressed 24-bit and 32-bit images pass, which is why the pixel data can be taken to
    // start right after the 40-byte header, with no colour table between.
    if (w <= 0 || w > 4096 || rows == 0 || rows > 4096 || (bits != 24 && bits != 32) || compression != 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
    const size_t stride = (size_t(w) * bits / 8 + 3) / 4 * 4;
    if (b.size < 40 + stride * size_t(rows)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint32_t> pixels(size_t(w) * size_t(rows));
    for (int y = 0; y < rows; ++y) {
        const int row = h > 0 ? rows - 1 - y : y; // positive heights are stored from the bottom
        const uint8_t* src = b.data + 40 + size_t(row) * stride;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = src + size_t(x) * (bits / 8);
            // Stored order is blue, green, red. The fourth byte of a 32-bit source is dropped, so
            // the top byte of each result is 0.
            pixels[size_t(y) * size_t(w) + size_t(x)] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
    return CreateBitmap(w, rows, 1, 32, pixels.data());
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Makes the buffer an empty string for the returns of 0 that follow.
    lpBuffer[0] = '\0';
    // A null instance means the program's own module here, unlike in resourceBytes, where it
    // selects the system icons.
    HMODULE module = reinterpret_cast<HMODULE>(
        hInstance ? hInstance : reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr)));
    // Strings are stored in blocks of 16, numbered from 1: id 37 is in block 37 / 16 + 1 = 3, at
    // entry 37 % 16 = 5.
    HRSRC found = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(uID / 16 + 1), 0);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const uint8_t* p = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    if (!p) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const size_t size = SizeofResource(module, found);
    size_t at = 0;
    // Entries have no index, so the ones in front must be walked. Each is a 16-bit length followed
    // by that many UTF-16 units without a terminator; a length of 3 moves on by 2 + 6 = 8 bytes,
    // and an unused slot by 2.
    for (UINT entry = 0; entry < uID % 16; ++entry) {
        if (at + 2 > size)
            return 0;
        at += 2 + 2 * size_t(le16(p + at));
    }
    if (at + 2 > size)
        return 0;
    const size_t units = le16(p + at);
    // A zero length is an unused id and is answered like a missing string, though without setting
    // an error.
    if (units == 0 || at + 2 + 2 * units > size)
        return 0;
    std::vector<WCHAR> text(units);
    for (size_t i = 0; i < units; ++i)
        text[i] = WCHAR(le16(p + at + 2 + 2 * i));
    int n =
        WideCharToMultiByte(CP_ACP, 0, text.data(), int(units), lpBuffer, cchBufferMax - 1, nullptr, nullptr);
    if (n <= 0) {
        // Cut to the buffer: convert whole and copy what fits, never half a character.
        const int whole =
            WideCharToMultiByte(CP_ACP, 0, text.data(), int(units), nullptr, 0, nullptr, nullptr);
        if (whole <= 0)
            return 0;
        std::string all(size_t(whole), '\0');
        WideCharToMultiByte(CP_ACP, 0, text.data(), int(units), all.data(), whole, nullptr, nullptr);
        size_t keep = std::min<size_t>(all.size(), size_t(cchBufferMax - 1));
        // Steps back while the first byte left out is a UTF-8 continuation byte. For 61 C3 A9 and
        // a buffer of 3, keep starts at 2, sees A9, drops to 1, and stops at the lead byte C3,
        // leaving just 61.
        while (keep > 0 && (static_cast<unsigned char>(all[keep]) & 0xC0) == 0x80 && keep < all.size())
            --keep;
        std::memcpy(lpBuffer, all.data(), keep);
        n = int(keep);
    }
    lpBuffer[n] = '\0';
    return n;
}

BOOL WINAPI IsIconic(HWND hWnd) {
    return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MINIMIZE) != 0;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    // Answered before the IsWindow check, because ownWindow looks the handle up itself under the
    // kernel lock.
    if (uCmd == GW_OWNER) {
        std::lock_guard<std::mutex> g(qmplat::kernelMutex());
        auto w = qmplat::ownWindow(hWnd);
        return w ? w->owner : nullptr;
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Children in their enumeration order, which is the order they were made in.
    struct Walk {
        HWND parent;
        std::vector<HWND> found;
    };
    auto children = [](HWND parent) {
        Walk walk{parent, {}};
        EnumChildWindows(
            parent,
            [](HWND child, LPARAM lp) -> BOOL {
                auto* w = reinterpret_cast<Walk*>(lp);
                // EnumChildWindows also visits grandchildren and deeper windows; comparing the
                // parent keeps the direct children only.
                if (GetParent(child) == w->parent)
                    w->found.push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&walk));
        return walk.found;
    };
    if (uCmd == GW_CHILD) {
        auto list = children(hWnd);
        return list.empty() ? nullptr : list.front();
    }
    if (uCmd == GW_HWNDNEXT || uCmd == GW_HWNDPREV) {
        // Siblings are found through the parent's child list, so a window without a parent has no
        // next or previous here. The ends of the list give null rather than wrapping round.
        HWND parent = GetParent(hWnd);
        if (!parent)
            return nullptr;
        auto list = children(parent);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == hWnd) {
                if (uCmd == GW_HWNDNEXT)
                    return i + 1 < list.size() ? list[i + 1] : nullptr;
                return i > 0 ? list[i - 1] : nullptr;
            }
        return nullptr;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}
