// MultiByteToWideChar and WideCharToMultiByte: the machine's ANSI code page is UTF-8.
#include "kernel/Utf8.h"
#include "win32/kernel.h"
#include "win32/nls.h"

#include <string>

namespace {

// These four identifiers share one conversion; callers reject other code pages with
// ERROR_INVALID_PARAMETER.
bool utf8CodePage(UINT cp) {
    return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8;
}

// Decodes one UTF-8 sequence at s[i..n); false for an invalid or truncated one (one byte is
// then skipped).
bool decodeUtf8(const unsigned char* s, size_t n, size_t& i, uint32_t& cp) {
    unsigned char c = s[i];
    // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so 3 bytes. A stray continuation
    // byte (0x80 to 0xBF) or a byte from 0xF8 up gives 0, which is invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
        ++i;
        return false;
    }
    // The mask strips the length bits. For E2 82 AC it is 0x0F, leaving 2; the two continuation
    // bytes then add 6 bits each and give 0x20AC.
    cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
            // Only the lead byte is skipped, because the byte that broke the sequence may start a
            // valid character.
            ++i;
            return false;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, such as C0 80 for 0, along with surrogates and values beyond
    // Unicode's range.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

} // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!utf8CodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means a terminated string, and the terminator is converted and counted
    // too. With an explicit length, the output is terminated only if the input range contains the
    // zero.
    size_t n = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                               : static_cast<size_t>(cbMultiByte);
    const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::u16string out;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        if (!decodeUtf8(s, n, i, cp)) {
            if (dwFlags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    // A size query still does the full conversion, so it reports invalid input just as a real call
    // does. The count is in UTF-16 units, not characters.
    if (cchWideChar == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::char_traits<char16_t>::copy(lpWideCharStr, out.data(), out.size());
    return static_cast<int>(out.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    // CP_UTF8 refuses the default-character arguments, while the other accepted code pages allow
    // them.
    if (!utf8CodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                               : static_cast<size_t>(cchWideChar);
    std::string out;
    bool usedDefault = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = lpWideCharStr[i];
        // A high surrogate counts as a pair only if a low one follows within the input; D83D DE00
        // gives back 0x1F600. Otherwise it falls to the lone-surrogate branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && lpWideCharStr[i + 1] >= 0xDC00 &&
            lpWideCharStr[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (dwFlags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            usedDefault = true;
            // The replacement is appended as a whole string, not just its first byte. Without one,
            // or with an empty one, U+FFFD is written as three bytes.
            if (lpDefaultChar && *lpDefaultChar) {
                out += lpDefaultChar;
                continue;
            }
            cp = 0xFFFD;
        }
        qmplat::appendUtf8(out, cp);
    }
    // Set before the size checks, so a size query or a too small buffer also reports it. It
    // becomes TRUE for a U+FFFD replacement as well.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The caller's buffer is touched only here, once the complete result is known to fit.
    std::char_traits<char>::copy(lpMultiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}
