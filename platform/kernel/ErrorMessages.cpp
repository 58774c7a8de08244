// FormatMessageA over the system's message table, and the local-memory blocks it hands out.
#include "win32/kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

// One entry of the message table. Texts are stored without their final line break, which
// FormatMessageA adds.
struct SystemMessage {
    DWORD code;
    const char* text;
};

// The system's English texts for the codes this layer reports.
constexpr SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {22, "The device does not recognize the command."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {55, "The specified network resource or device is no longer available."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {144, "The directory is not a subdirectory of the root directory."},
    {145, "The directory is not empty."},
    {158, "The segment is already unlocked."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1005, "The volume does not contain a recognized file system. Please make sure that all required file "
           "system drivers are loaded and that the volume is not corrupted."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1062, "The service has not been started."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1200, "The specified device name is invalid."},
    {1235, "The request was aborted."},
    {1314, "A required privilege is not held by the client."},
    {1359, "An internal error occurred."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1400, "Invalid window handle."},
    {1401, "Invalid menu handle."},
    {1407, "Cannot find window class."},
    {1408, "Invalid window; it belongs to other thread."},
    {1410, "Class already exists."},
    {1411, "Class does not exist."},
    {1412, "Class still has open windows."},
    {1444, "An invalid thread identifier was specified."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1784, "The supplied user buffer is not valid for the requested operation."},
    {1785, "The disk media is not recognized. It may not be formatted."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1815, "The specified resource language ID cannot be found in the image file."},
    {2404, "The device is in use by an active process and cannot be disconnected."},
};

// Linear search, so the table's order does not matter. Null means the code has no entry, which is
// different from code 0, the success text.
const char* systemText(DWORD code) {
    for (const SystemMessage& m : kSystemMessages)
        if (m.code == code)
            return m.text;
    return nullptr;
}

// Only English (and the neutral or user default languages, which are English here).
bool languageKnown(DWORD language) {
    // The low 10 bits hold the primary language and the bits above them the sublanguage. 0x0409
    // gives 0x09 and is accepted, 0x0400 gives 0 and is accepted, and 0x0407 gives 7 and is
    // refused.
    const DWORD primary = language & 0x3FF;
    return language == 0 || primary == 0x00 || primary == 0x09;
}

// Source of the insert values during one expansion. At most one of `list` and `array` is set, and
// expand checks that one is before it calls argument().
struct Inserts {
    DWORD flags;
    va_list* list;
    const DWORD_PTR* array;
    // va_list arguments are read in order up to the highest number asked for and kept, so an
    // insert may repeat or come out of order.
    int read = 0;
    // Insert numbers have one or two digits and start at 1, so 99 slots cover the whole range.
    DWORD_PTR taken[99] = {};

    // Returns insert `number`, counted from 1. The caller must have supplied at least that many
    // arguments, as nothing here can check it.
    DWORD_PTR argument(int number) {
        if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
            return array[number - 1];
        // A va_list can only be read forwards. For "%3 %1" the first request reads three values
        // into taken[0] to taken[2], and the second is answered from taken[0] without reading
        // more. The values are read through the caller's pointer, so the caller's list advances
        // too.
        while (read < number)
            taken[read++] = va_arg(*list, DWORD_PTR);
        return taken[number - 1];
    }
};

// Formats one "!fmt!" conversion of an insert: a string or a 32-bit number.
bool formatInsert(const std::string& spec, DWORD_PTR value, std::string* out) {
    // Enough for the longest number, -2147483648, which has 11 characters. Strings do not pass
    // through this buffer.
    char buffer[32];
    // Numbers use only the low 32 bits of the argument, even where DWORD_PTR is wider.
    const DWORD number = static_cast<DWORD>(value);
    if (spec == "s") {
        const char* text = reinterpret_cast<const char*>(value);
        out->append(text ? text : "(null)");
        return true;
    }
    // The "l" prefix changes nothing, as a Windows long is 32 bits. 0xFFFFFFFF prints as -1 with
    // d, 4294967295 with u and ffffffff with x. Specs with a width or other flags, such as 08x,
    // are not in these lists and return false, which fails the whole message.
    if (spec == "d" || spec == "i" || spec == "ld" || spec == "li")
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(number));
    else if (spec == "u" || spec == "lu")
        std::snprintf(buffer, sizeof buffer, "%u", number);
    else if (spec == "x" || spec == "lx")
        std::snprintf(buffer, sizeof buffer, "%x", number);
    else if (spec == "X" || spec == "lX")
        std::snprintf(buffer, sizeof buffer, "%X", number);
    else
        return false;
    out->append(buffer);
    return true;
}

// Expands the message's escapes and inserts; false for a malformed insert or one without arguments.
bool expand(const char* text, DWORD flags, Inserts* inserts, std::string* out) {
    const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    // Only the full mask has an effect. Any other width is treated like 0, so lines are not
    // wrapped at a column.
    const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    for (const char* p = text; *p;) {
        if (*p == '\r' || *p == '\n') {
            // Line breaks in the text are soft: dropped under the width mask, kept otherwise.
            const bool pair = p[0] == '\r' && p[1] == '\n';
            // A CR LF pair counts as one break, so it yields a single space or a single CR LF. A
            // lone CR or LF is also written as CR LF.
            p += pair ? 2 : 1;
            if (width == FORMAT_MESSAGE_MAX_WIDTH_MASK)
                out->push_back(' ');
            else
                out->append("\r\n");
            continue;
        }
        if (*p != '%') {
            out->push_back(*p++);
            continue;
        }
        // Reading p[1] is within bounds: p is on a percent sign, so at worst this is the
        // terminator.
        const char c = p[1];
        if (c >= '1' && c <= '9') {
            // Kept so that an ignored insert can be copied unchanged, including its format part.
            const char* start = p;
            int number = c - '0';
            p += 2;
            // At most two digits are taken: %12 is insert 12, while %123 is insert 12 followed by
            // a literal 3.
            if (*p >= '0' && *p <= '9')
                number = number * 10 + (*p++ - '0');
            // An insert without a format part is a string, so %1 and %1!s! are the same.
            std::string spec = "s";
            if (*p == '!') {
                const char* close = std::strchr(p + 1, '!');
                // A format part without its closing mark makes the message malformed.
                if (!close)
                    return false;
                spec.assign(p + 1, close);
                p = close + 1;
            }
            // Tested before the arguments are looked at, so this flag lets a text with inserts
            // pass without any. The other escapes are still expanded.
            if (ignoreInserts) {
                out->append(start, p);
                continue;
            }
            // Checked only when an insert is met, so messages without inserts need no arguments.
            if (!inserts->list && !inserts->array)
                return false;
            if (!formatInsert(spec, inserts->argument(number), out))
                return false;
            continue;
        }
        // Skips the percent sign and the character after it. If that character was the terminator,
        // p is now past the end of the text, so the '\0' case must return and not go back to the
        // loop.
        p += 2;
        switch (c) {
        case '0':
            return true; // ends the message without its line break
        case 'n':
            // A hard break: unlike a line break in the text itself, it stays a CR LF under the
            // full width mask.
            out->append("\r\n");
            break;
        case 'r':
            out->push_back('\r');
            break;
        case 't':
            out->push_back('\t');
            break;
        case 'b':
            out->push_back(' ');
            break;
        case '\0':
            return true;
        default:
            out->push_back(c);
            break; // %% %. %! and the like stand for the character
        }
    }
    return true;
}

} // namespace

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    // Needed in both output modes: it is the text buffer, or with FORMAT_MESSAGE_ALLOCATE_BUFFER
    // the address of a pointer that receives the block.
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = nullptr;
    bool systemMessage = false;
    // Tested first, so a caller's string wins when both source flags are set. The message and
    // language identifiers are then not used.
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        text = static_cast<const char*>(lpSource);
        if (!text) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
        // The language is checked before the code, so an unsupported language gives the language
        // error even for a code that is not in the table.
        if (!languageKnown(dwLanguageId)) {
            SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        text = systemText(dwMessageId);
        if (!text) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        // Remembered because only system texts get the final line break; a caller's string is left
        // as it is.
        systemMessage = true;
    } else {
        // Message tables of modules are not supported.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    // Arguments has two meanings: a pointer to a va_list, or with the array flag the address of an
    // array of DWORD_PTR. The cast is made here once, so that only the matching member is
    // non-null.
    Inserts inserts{dwFlags, (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? nullptr : Arguments,
                    (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? reinterpret_cast<const DWORD_PTR*>(Arguments)
                                                              : nullptr};
    std::string out;
    // The text is expanded into a local string first, so a malformed message leaves the caller's
    // buffer and pointer unchanged.
    if (!expand(text, dwFlags, &inserts, &out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A system text ends with its line break unless the width mask asks for none.
    if (systemMessage && (dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK)
        out.append("\r\n");

    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // In this mode nSize is a minimum size, not a limit. A 19-character text gets 20 bytes
        // with nSize 0 and 64 bytes with nSize 64; LPTR zeroes the rest.
        const size_t size = std::max<size_t>(out.size() + 1, nSize);
        char* block = static_cast<char*>(LocalAlloc(LPTR, size));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // The block now belongs to the caller, who releases it with LocalFree.
        std::memcpy(block, out.c_str(), out.size() + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = block;
        return static_cast<DWORD>(out.size());
    }
    // The terminator must fit too. Code 5 has 17 characters plus CR LF, so it needs nSize 20 and
    // returns 19.
    if (out.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        // Nothing is cut to fit: the caller gets an empty string, or an untouched buffer if nSize
        // is 0.
        if (nSize)
            lpBuffer[0] = '\0';
        return 0;
    }
    std::memcpy(lpBuffer, out.c_str(), out.size() + 1);
    return static_cast<DWORD>(out.size());
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // A request for 0 bytes allocates 1, because malloc(0) may return null and would look like a
    // failure. Only LMEM_ZEROINIT is acted on; without it the contents are undefined.
    void* block =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    // The block must come from LocalAlloc, which uses the same C heap. Freeing null does nothing,
    // and the null result means success.
    std::free(hMem);
    return nullptr;
}
