/*
 * Provides the string, exception, word array, map and rectangle operations on top of the C and C++
 * libraries. The string holds one heap buffer with a length and a capacity; reserve grows it,
 * assign sets it and ReleaseBuffer shortens it, each leaving the text terminated and overwriting
 * the characters it drops. Code that writes through GetBuffer must call ReleaseBuffer afterwards
 * so that the length matches the text again. A failed string allocation throws a heap-allocated
 * exception by pointer, while a bad index throws std::out_of_range by value.
 */
#include "mfc/afx.h"
#include "mfc/afxwin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <strings.h>

void AfxSecureZero(void* p, size_t n) {
    // The volatile pointer makes the compiler keep these stores even when the memory is freed or
    // goes out of scope right afterwards, as in release().
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n--)
        *q++ = 0;
}

// Ends an exception caught by pointer. An object without m_bAutoDelete is left to whoever holds
// it; with it, the object is gone when this returns.
void CException::Delete() {
    if (m_bAutoDelete)
        delete this;
}

// The base class has no text to offer: the caller gets an empty string, help context 0 and FALSE.
BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (lpszError && nMaxError)
        *lpszError = 0;
    return FALSE;
}

namespace {
BOOL copyMessage(const char* text, LPTSTR out, UINT max, PUINT help) {
    if (help)
        *help = 0;
    if (!out || !max)
        return FALSE;
    // Cuts the text to max - 1 characters and terminates it, so max 5 gives "Out " for the memory
    // message, still with TRUE.
    std::snprintf(out, max, "%s", text);
    return TRUE;
}
} // namespace

BOOL CMemoryException::GetErrorMessage(LPTSTR out, UINT max, PUINT help) const {
    return copyMessage("Out of memory.", out, max, help);
}

BOOL CResourceException::GetErrorMessage(LPTSTR out, UINT max, PUINT help) const {
    return copyMessage("A required resource was unavailable.", out, max, help);
}

// Thrown by pointer, so a handler must catch a pointer type and then dispose of the object with
// Delete().
void AfxThrowMemoryException() {
    throw new CMemoryException();
}
void AfxThrowResourceException() {
    throw new CResourceException();
}

// ---- CString ----------------------------------------------------------------------------

void CString::release() {
    // Wipes the whole capacity and the terminator, since text may also lie beyond m_length, for
    // example after a caller wrote through GetBuffer.
    if (m_data) {
        AfxSecureZero(m_data, size_t(m_capacity) + 1);
        delete[] m_data;
    }
    m_data = nullptr;
    m_length = m_capacity = 0;
}

// Makes room for `capacity` characters plus a terminator and keeps the current text. A string
// without a buffer gets one even for capacity 0, so m_data is not null afterwards.
void CString::reserve(int capacity) {
    if (capacity < 0)
        AfxThrowMemoryException();
    if (capacity <= m_capacity && m_data)
        return;
    // Grows by at least half, so repeated appends do not reallocate each time: from 100, a request
    // for 101 gives 150 and a request for 400 gives 400.
    const int grown = std::max(capacity, m_capacity + m_capacity / 2);
    char* fresh = new (std::nothrow) char[size_t(grown) + 1];
    if (!fresh)
        AfxThrowMemoryException();
    if (m_data)
        std::memcpy(fresh, m_data, size_t(m_length));
    fresh[m_length] = 0;
    // release() resets m_length to 0, so the length is saved first; the old buffer is wiped only
    // once its text has been copied.
    const int length = m_length;
    release();
    m_data = fresh;
    m_length = length;
    m_capacity = grown;
}

// Replaces the text with `length` bytes from `text`, which needs no terminator. Null or a length
// of 0 or less empties the string but keeps its buffer.
void CString::assign(const char* text, int length) {
    if (length <= 0 || !text) {
        Empty();
        return;
    }
    if (m_data && text >= m_data && text <= m_data + m_capacity) {
        // Assigning a part of ourselves.
        CString copy(text, length);
        *this = std::move(copy);
        return;
    }
    // Releasing first saves reserve from copying old text that is about to be replaced.
    if (length > m_capacity || !m_data) {
        release();
        reserve(length);
    }
    std::memcpy(m_data, text, size_t(length));
    // Clears what the shorter text leaves behind: with "abc" over an 8-character string, 5 bytes
    // from offset 3 are wiped. After a release m_length is 0 and this does nothing.
    if (length < m_length)
        AfxSecureZero(m_data + length, size_t(m_length - length));
    m_data[length] = 0;
    m_length = length;
}

CString::CString() = default;
CString::CString(const CString& other) {
    assign(other.m_data, other.m_length);
}
CString::CString(CString&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity) {
    // The source becomes a valid empty string, so its destructor does not free the buffer taken
    // here.
    other.m_data = nullptr;
    other.m_length = other.m_capacity = 0;
}
CString::CString(LPCTSTR text) {
    assign(text, text ? int(std::strlen(text)) : 0);
}
CString::CString(LPCTSTR text, int length) {
    // strnlen stops at a zero byte and reads no further than `length`, so the text may lack a
    // terminator, and "ab\0cd" with length 5 yields 2 characters.
    if (text && length > 0)
        assign(text, int(strnlen(text, size_t(length))));
}
CString::CString(TCHAR ch, int repeat) {
    if (repeat <= 0)
        return;
    reserve(repeat);
    std::memset(m_data, ch, size_t(repeat));
    m_data[repeat] = 0;
    m_length = repeat;
}
CString::~CString() {
    release();
}

CString& CString::operator=(const CString& other) {
    if (this != &other)
        assign(other.m_data, other.m_length);
    return *this;
}
CString& CString::operator=(CString&& other) noexcept {
    // Without this test a self-move would free the very buffer it is about to take.
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_length = other.m_capacity = 0;
    }
    return *this;
}
CString& CString::operator=(LPCTSTR text) {
    assign(text, text ? int(std::strlen(text)) : 0);
    return *this;
}
CString& CString::operator=(TCHAR ch) {
    assign(&ch, 1);
    return *this;
}

// Appends through the C-string overload, so characters after a zero byte inside `other` are not
// carried over.
CString& CString::operator+=(const CString& other) {
    if (&other == this) {
        CString copy(other);
        return *this += copy;
    }
    return *this += static_cast<LPCTSTR>(other);
}
CString& CString::operator+=(LPCTSTR text) {
    if (!text || !*text)
        return *this;
    const int n = int(std::strlen(text));
    // Text inside our own buffer would be left dangling when reserve moves the buffer, so it is
    // copied out first.
    if (m_data && text >= m_data && text <= m_data + m_capacity) {
        CString copy(text);
        return *this += copy;
    }
    reserve(m_length + n);
    std::memcpy(m_data + m_length, text, size_t(n));
    m_length += n;
    m_data[m_length] = 0;
    return *this;
}
CString& CString::operator+=(TCHAR ch) {
    // The overload below expects a terminated string; a zero character therefore appends nothing.
    const char s[2] = {ch, 0};
    if (!ch)
        return *this;
    return *this += s;
}

// Keeps the buffer and its capacity for reuse; release() is what frees it.
void CString::Empty() {
    if (m_data) {
        AfxSecureZero(m_data, size_t(m_length));
        m_data[0] = 0;
    }
    m_length = 0;
}

TCHAR CString::GetAt(int index) const {
    // The terminator's position, index == m_length, is out of range too.
    if (index < 0 || index >= m_length)
        throw std::out_of_range("CString index");
    return m_data[index];
}

void CString::SetAt(int index, TCHAR ch) {
    if (index < 0 || index >= m_length)
        throw std::out_of_range("CString index");
    m_data[index] = ch;
}

// The pointer has room for at least minLength characters and a terminator, and holds until the
// string next reallocates or frees its buffer. Call ReleaseBuffer after writing.
LPTSTR CString::GetBuffer(int minLength) {
    reserve(std::max(minLength, m_length));
    return m_data;
}

LPTSTR CString::GetBufferSetLength(int length) {
    if (length < 0)
        length = 0;
    reserve(length);
    // Zeroes the newly exposed characters, so going from length 3 to 8 clears 5 bytes from offset
    // 3 instead of showing earlier contents.
    if (length > m_length)
        std::memset(m_data + m_length, 0, size_t(length - m_length));
    m_length = length;
    m_data[length] = 0;
    return m_data;
}

void CString::ReleaseBuffer(int newLength) {
    if (!m_data)
        return;
    // A negative length means "measure the text", stopping at the capacity if no terminator was
    // written.
    if (newLength < 0)
        newLength = int(strnlen(m_data, size_t(m_capacity)));
    // Keeps the terminator written below inside the buffer, which has capacity + 1 bytes.
    newLength = std::min(newLength, m_capacity);
    if (newLength < m_length)
        AfxSecureZero(m_data + newLength, size_t(m_length - newLength));
    m_length = newLength;
    m_data[m_length] = 0;
}

// Case-sensitive byte comparison up to the first zero byte; null counts as an empty string.
int CString::Compare(LPCTSTR text) const {
    return std::strcmp(*this, text ? text : "");
}
int CString::CompareNoCase(LPCTSTR text) const {
    return strcasecmp(*this, text ? text : "");
}

// Searches m_length bytes, so it sees past embedded zeros, unlike the substring overload. A start
// equal to the length finds nothing.
int CString::Find(TCHAR ch, int start) const {
    if (start < 0 || start >= m_length)
        return -1;
    const void* p = std::memchr(m_data + start, ch, size_t(m_length - start));
    return p ? int(static_cast<const char*>(p) - m_data) : -1;
}

int CString::Find(LPCTSTR sub, int start) const {
    // A start equal to the length is allowed here, because an empty `sub` matches at that spot:
    // Find("", 3) on "abc" gives 3.
    if (!sub || start < 0 || start > m_length)
        return -1;
    const char* p = std::strstr(static_cast<LPCTSTR>(*this) + start, sub);
    return p ? int(p - static_cast<LPCTSTR>(*this)) : -1;
}

int CString::ReverseFind(TCHAR ch) const {
    for (int i = m_length - 1; i >= 0; --i)
        if (m_data[i] == ch)
            return i;
    return -1;
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, m_length);
    // An empty string may pass a null m_data here; the constructor accepts it and yields an empty
    // string.
    return CString(m_data, count);
}

CString CString::Mid(int first) const {
    // A negative first counts as 0, so on "abcdef" Mid(2) asks for 4 characters and Mid(-1) for
    // all 6.
    return Mid(first, m_length - std::max(first, 0));
}

CString CString::Mid(int first, int count) const {
    // first is clamped before count because count's limit depends on it: Mid(4, 10) on "abcdef"
    // becomes first 4, count 2, giving "ef".
    first = std::clamp(first, 0, m_length);
    count = std::clamp(count, 0, m_length - first);
    return count ? CString(m_data + first, count) : CString();
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, m_length);
    return count ? CString(m_data + m_length - count, count) : CString();
}

int CString::Replace(TCHAR oldCh, TCHAR newCh) {
    int n = 0;
    for (int i = 0; i < m_length; ++i)
        if (m_data[i] == oldCh) {
            m_data[i] = newCh;
            ++n;
        }
    return n;
}

int CString::Replace(LPCTSTR oldText, LPCTSTR newText) {
    if (!oldText || !*oldText || IsEmpty())
        return 0;
    const std::string from(oldText), to(newText ? newText : "");
    std::string s(m_data, size_t(m_length));
    int n = 0;
    // Steps past each inserted text so it is not searched again: replacing "a" by "aa" in "aba"
    // gives "aabaa" and 2 replacements, and ends.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size(), ++n)
        s.replace(at, from.size(), to);
    if (n)
        assign(s.data(), int(s.size()));
    AfxSecureZero(s.data(), s.size());
    return n;
}

int CString::Remove(TCHAR ch) {
    int kept = 0;
    // Closes the gaps in place; kept never passes i, so no unread character is overwritten.
    // "a-b-c" without '-' keeps 3 and reports 2 removed.
    for (int i = 0; i < m_length; ++i)
        if (m_data[i] != ch)
            m_data[kept++] = m_data[i];
    const int removed = m_length - kept;
    ReleaseBuffer(kept);
    return removed;
}

int CString::Insert(int index, LPCTSTR text) {
    index = std::clamp(index, 0, m_length);
    if (!text || !*text)
        return m_length;
    // Both copies are made before the string is cut, so `text` may point into this very string.
    const CString tail = Mid(index);
    const CString insert(text);
    ReleaseBuffer(index);
    *this += insert;
    *this += tail;
    return m_length;
}

int CString::Delete(int index, int count) {
    if (index < 0 || count <= 0 || index >= m_length)
        return m_length;
    count = std::min(count, m_length - index);
    // The ranges can overlap, hence memmove. Delete(1, 2) on "abcdef" moves 3 characters from
    // offset 3 to offset 1, leaving "adef".
    std::memmove(m_data + index, m_data + index + count, size_t(m_length - index - count));
    ReleaseBuffer(m_length - count);
    return m_length;
}

CString& CString::TrimLeft() {
    int i = 0;
    // The cast matters: isspace is undefined for the negative values a plain char can hold.
    while (i < m_length && std::isspace(static_cast<unsigned char>(m_data[i])))
        ++i;
    return i ? (Delete(0, i), *this) : *this;
}

CString& CString::TrimRight() {
    int n = m_length;
    while (n > 0 && std::isspace(static_cast<unsigned char>(m_data[n - 1])))
        --n;
    // n is at least 0, so ReleaseBuffer takes it as a length and does not measure.
    ReleaseBuffer(n);
    return *this;
}

CString& CString::Trim() {
    // Trimming the right end first leaves TrimLeft fewer characters to move.
    return TrimRight().TrimLeft();
}

CString& CString::TrimLeft(TCHAR ch) {
    int i = 0;
    while (i < m_length && m_data[i] == ch)
        ++i;
    return i ? (Delete(0, i), *this) : *this;
}

CString& CString::TrimRight(TCHAR ch) {
    int n = m_length;
    while (n > 0 && m_data[n - 1] == ch)
        --n;
    ReleaseBuffer(n);
    return *this;
}

CString& CString::MakeUpper() {
    // Converts byte by byte in the current C locale, so the length cannot change.
    for (int i = 0; i < m_length; ++i)
        m_data[i] = char(std::toupper(static_cast<unsigned char>(m_data[i])));
    return *this;
}

CString& CString::MakeLower() {
    for (int i = 0; i < m_length; ++i)
        m_data[i] = char(std::tolower(static_cast<unsigned char>(m_data[i])));
    return *this;
}

void CString::Format(LPCTSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(LPCTSTR format, va_list args) {
    if (!format) {
        Empty();
        return;
    }
    va_list copy;
    // The measuring pass consumes its argument list, so it runs on a copy and leaves args for the
    // second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        Empty();
        return;
    }
    // Formatting into a separate string lets an argument point at this string's own text, as in
    // s.Format("%s!", s).
    CString out;
    out.reserve(n);
    std::vsnprintf(out.m_data, size_t(n) + 1, format, args);
    out.m_length = n;
    *this = std::move(out);
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, LPCTSTR b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(LPCTSTR a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, TCHAR b) {
    CString r(a);
    r += b;
    return r;
}
bool operator==(const CString& a, const CString& b) {
    return a.Compare(b) == 0;
}
bool operator==(const CString& a, LPCTSTR b) {
    return a.Compare(b) == 0;
}
bool operator==(LPCTSTR a, const CString& b) {
    return b.Compare(a) == 0;
}
bool operator!=(const CString& a, const CString& b) {
    return !(a == b);
}
bool operator!=(const CString& a, LPCTSTR b) {
    return !(a == b);
}
bool operator!=(LPCTSTR a, const CString& b) {
    return !(a == b);
}
// Orders by unsigned byte value, so "Z" (90) sorts before "a" (97).
bool operator<(const CString& a, const CString& b) {
    return a.Compare(b) < 0;
}

// ---- collections ------------------------------------------------------------------------

void CWordArray::SetSize(INT_PTR newSize, INT_PTR) {
    if (newSize < 0)
        AfxThrowMemoryException();
    // Added words are 0 and shrinking drops words from the end; the second parameter is ignored.
    m_words.resize(size_t(newSize), 0);
}

WORD CWordArray::GetAt(INT_PTR index) const {
    if (index < 0 || index >= GetSize())
        throw std::out_of_range("CWordArray index");
    return m_words[size_t(index)];
}

void CWordArray::SetAt(INT_PTR index, WORD value) {
    ElementAt(index) = value;
}

// The reference holds only until an operation reallocates the array or removes the word.
WORD& CWordArray::ElementAt(INT_PTR index) {
    if (index < 0 || index >= GetSize())
        throw std::out_of_range("CWordArray index");
    return m_words[size_t(index)];
}

INT_PTR CWordArray::Add(WORD value) {
    m_words.push_back(value);
    return GetSize() - 1;
}

void CWordArray::InsertAt(INT_PTR index, WORD value, INT_PTR count) {
    if (index < 0 || count < 0)
        throw std::out_of_range("CWordArray index");
    // Inserting past the end pads with zeros: InsertAt(5, 7, 1) on 2 words first grows to 5, then
    // ends with 6.
    if (index > GetSize())
        m_words.resize(size_t(index), 0);
    m_words.insert(m_words.begin() + index, size_t(count), value);
}

void CWordArray::RemoveAt(INT_PTR index, INT_PTR count) {
    if (index < 0 || count < 0 || index + count > GetSize())
        throw std::out_of_range("CWordArray index");
    m_words.erase(m_words.begin() + index, m_words.begin() + index + count);
}

// On FALSE, value is left as it was, so the caller must test the result before using it.
BOOL CMapWordToPtr::Lookup(WORD key, void*& value) const {
    const auto it = m_map.find(key);
    if (it == m_map.end())
        return FALSE;
    value = it->second;
    return TRUE;
}

BOOL CMapStringToPtr::Lookup(LPCTSTR key, void*& value) const {
    // A null key is looked up as the empty string.
    const auto it = m_map.find(key ? key : "");
    if (it == m_map.end())
        return FALSE;
    value = it->second;
    return TRUE;
}

void CMapStringToPtr::GetNextAssoc(POSITION& pos, CString& key, void*& value) const {
    std::string k;
    next(pos, k, value);
    key = k.c_str();
}

void CRect::NormalizeRect() {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

BOOL CRect::IntersectRect(const RECT* a, const RECT* b) {
    *this = CRect(std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                  std::min(a->bottom, b->bottom));
    // Rectangles that do not meet give crossed edges: spans 0..4 and 6..9 yield left 6, right 4.
    // Such a result is stored as all zeros.
    if (IsRectEmpty()) {
        SetRectEmpty();
        return FALSE;
    }
    return TRUE;
}

BOOL CRect::UnionRect(const RECT* a, const RECT* b) {
    // Empty rectangles are left out, so their coordinates do not stretch the union; the copies
    // also let a or b be this rectangle.
    const CRect ra(a), rb(b);
    if (ra.IsRectEmpty())
        *this = rb;
    else if (rb.IsRectEmpty())
        *this = ra;
    else
        *this = CRect(std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                      std::max(a->bottom, b->bottom));
    return !IsRectEmpty();
}

BOOL CString::LoadString(UINT id) {
    char buffer[1024];
    // LoadStringA cuts longer resources to fit, 1023 characters here. On failure the string keeps
    // its old text.
    const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer, int(sizeof buffer));
    if (n <= 0)
        return FALSE;
    assign(buffer, n);
    AfxSecureZero(buffer, sizeof buffer);
    return TRUE;
}
