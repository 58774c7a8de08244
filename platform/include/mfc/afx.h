// The MFC-shaped base: CObject, CException, CString, the small collections and the geometry
// types. The program includes afxwin.h, which includes this.
#pragma once

#include "win32.h"

#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#ifndef TRACE
// Debug output of the framework's users; kept as a no-op formatter so arguments are checked.
inline void afxTraceNothing(const char*, ...) {}
#define TRACE afxTraceNothing
#endif
#ifndef ASSERT
// The expression is dropped unevaluated, so a call with a side effect must not stand inside
// ASSERT. VERIFY does evaluate its argument and discards only the result.
#define ASSERT(f) ((void)0)
#endif
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif

typedef const char* LPCTSTR;
typedef char* LPTSTR;
typedef char TCHAR;

class CObject {
public:
    // Virtual, so that deleting through a CObject or CException pointer runs the destructor of the
    // derived class.
    virtual ~CObject() = default;

protected:
    CObject() = default;
};

// The framework's exceptions are thrown by pointer and released with Delete().
class CException : public CObject {
public:
    CException() = default;
    explicit CException(BOOL autoDelete) : m_bAutoDelete(autoDelete) {}
    void Delete();
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const;

protected:
    BOOL m_bAutoDelete = TRUE;
};

class CMemoryException : public CException {
public:
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

class CResourceException : public CException {
public:
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

// Control does not come back from these two, so a caller needs no return statement or fallback
// value after them.
[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowResourceException();

// A text in the ANSI code page. Its buffer is wiped whenever it is given up (a password held in
// a CString leaves no copy behind in freed memory).
class CString {
public:
    CString();
    CString(const CString& other);
    CString(CString&& other) noexcept;
    CString(LPCTSTR text);
    CString(LPCTSTR text, int length);
    CString(TCHAR ch, int repeat = 1);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(LPCTSTR text);
    CString& operator=(TCHAR ch);
    CString& operator+=(const CString& other);
    CString& operator+=(LPCTSTR text);
    CString& operator+=(TCHAR ch);

    int GetLength() const { return m_length; }
    BOOL IsEmpty() const { return m_length == 0; }
    void Empty();
    TCHAR GetAt(int index) const;
    void SetAt(int index, TCHAR ch);
    TCHAR operator[](int index) const { return GetAt(index); }
    // A string without a buffer reads as "", so callers never get null. The pointer is into the
    // string's own buffer: it must not be kept past the next change or the end of the CString.
    operator LPCTSTR() const { return m_data ? m_data : ""; }
    LPCTSTR GetString() const { return *this; }

    // A writable buffer of at least `minLength` characters and a terminator; ReleaseBuffer
    // takes the length from the terminator (-1) or as given.
    LPTSTR GetBuffer(int minLength = 0);
    LPTSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    int Compare(LPCTSTR text) const;
    int CompareNoCase(LPCTSTR text) const;
    int Find(TCHAR ch, int start = 0) const;
    int Find(LPCTSTR sub, int start = 0) const;
    int ReverseFind(TCHAR ch) const;
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;
    int Replace(TCHAR oldCh, TCHAR newCh);
    int Replace(LPCTSTR oldText, LPCTSTR newText);
    int Remove(TCHAR ch);
    int Insert(int index, LPCTSTR text);
    int Delete(int index, int count = 1);
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim();
    CString& TrimLeft(TCHAR ch);
    CString& TrimRight(TCHAR ch);
    CString& MakeUpper();
    CString& MakeLower();

    // Arguments after the format are not converted, because a variadic call doesn't know that a
    // const char* is wanted. Pass a CString there as GetString().
    void Format(LPCTSTR format, ...);
    void FormatV(LPCTSTR format, va_list args);
    // The string table entry `id` of the program in the thread's language; false (text
    // unchanged) when there is none.
    BOOL LoadString(UINT id);

private:
    void assign(const char* text, int length);
    void reserve(int capacity); // keeps the content
    void release();

    char* m_data = nullptr;
    int m_length = 0;
    // The allocation has to be one larger than this: a capacity of 10 needs 11 characters of
    // memory.
    int m_capacity = 0; // characters, the terminator not counted
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCTSTR b);
CString operator+(LPCTSTR a, const CString& b);
CString operator+(const CString& a, TCHAR b);
bool operator==(const CString& a, const CString& b);
// The mixed overloads keep such comparisons on the text. CString converts to a pointer and a
// pointer converts to CString, so without them a comparison with a literal could be ambiguous or
// compare addresses.
bool operator==(const CString& a, LPCTSTR b);
bool operator==(LPCTSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCTSTR b);
bool operator!=(LPCTSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);

// Wipes memory so that the compiler cannot drop the writes.
void AfxSecureZero(void* p, size_t n);

typedef void* POSITION;

class CWordArray : public CObject {
public:
    INT_PTR GetSize() const { return INT_PTR(m_words.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    // Sizes are signed so that this can answer -1 for an empty array, which makes a loop up to and
    // including the upper bound run zero times.
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    BOOL IsEmpty() const { return m_words.empty(); }
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1);
    WORD GetAt(INT_PTR index) const;
    void SetAt(INT_PTR index, WORD value);
    WORD& ElementAt(INT_PTR index);
    WORD operator[](INT_PTR index) const { return GetAt(index); }
    // The reference points into the vector's storage, so it must not be held across Add, InsertAt,
    // SetSize or another call that can move the elements.
    WORD& operator[](INT_PTR index) { return ElementAt(index); }
    INT_PTR Add(WORD value);
    void InsertAt(INT_PTR index, WORD value, INT_PTR count = 1);
    void RemoveAt(INT_PTR index, INT_PTR count = 1);
    void RemoveAll() { m_words.clear(); }

private:
    std::vector<WORD> m_words;
};

// Maps from a key to a pointer. Positions walk the keys in order; a position stays valid until
// the map changes.
template <class Key> class CMapToPtrBase : public CObject {
public:
    INT_PTR GetCount() const { return INT_PTR(m_map.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    BOOL IsEmpty() const { return m_map.empty(); }
    // Only the entries go away. The map holds bare pointers and does not own what they point to,
    // so the caller frees the objects first.
    void RemoveAll() { m_map.clear(); }
    POSITION GetStartPosition() const {
        // The first position is 1 and not 0, because 0 as a pointer is null, which means that
        // there is nothing to walk.
        return m_map.empty() ? nullptr : reinterpret_cast<POSITION>(INT_PTR(1));
    }

protected:
    std::map<Key, void*> m_map;

    // Positions are 1-based indexes into the ordered map.
    void next(POSITION& pos, Key& key, void*& value) const {
        INT_PTR index = reinterpret_cast<INT_PTR>(pos) - 1;
        // A null position gives index -1, and a position left over from a larger map can lie past
        // the end. Both end the walk and leave key and value untouched.
        if (index < 0 || index >= INT_PTR(m_map.size())) {
            pos = nullptr;
            return;
        }
        auto it = m_map.begin();
        // Map iterators only step one entry at a time, so each call walks again from the beginning
        // and a full walk costs quadratic time in the number of entries.
        std::advance(it, index);
        key = it->first;
        value = it->second;
        // The next position is the next index plus one. With three entries, position 1 reads index
        // 0 and becomes 2, while position 3 reads index 2 and becomes null. Because positions
        // count entries, removing the first of the keys 1, 2, 3 after reading it makes position 2
        // name key 3, and key 2 is skipped.
        pos = index + 1 < INT_PTR(m_map.size()) ? reinterpret_cast<POSITION>(index + 2) : nullptr;
    }
};

class CMapWordToPtr : public CMapToPtrBase<WORD> {
public:
    BOOL Lookup(WORD key, void*& value) const;
    void SetAt(WORD key, void* value) { m_map[key] = value; }
    // An absent key is inserted with a null pointer, even if the caller only reads, and that
    // raises GetCount. Use Lookup to test for a key.
    void*& operator[](WORD key) { return m_map[key]; }
    BOOL RemoveKey(WORD key) { return m_map.erase(key) ? TRUE : FALSE; }
    void GetNextAssoc(POSITION& pos, WORD& key, void*& value) const { next(pos, key, value); }
};

// Keys compare case-sensitively, as the framework's string map does.
class CMapStringToPtr : public CMapToPtrBase<std::string> {
public:
    BOOL Lookup(LPCTSTR key, void*& value) const;
    // A null key is stored as "", since a std::string cannot be built from null. SetAt, operator[]
    // and RemoveKey apply the same rule, so null and "" name one entry.
    void SetAt(LPCTSTR key, void* value) { m_map[key ? key : ""] = value; }
    void*& operator[](LPCTSTR key) { return m_map[key ? key : ""]; }
    BOOL RemoveKey(LPCTSTR key) { return m_map.erase(key ? key : "") ? TRUE : FALSE; }
    void GetNextAssoc(POSITION& pos, CString& key, void*& value) const;
};

class CPoint : public _POINT {
public:
    CPoint() : _POINT{0, 0} {}
    CPoint(int cx, int cy) : _POINT{cx, cy} {}
    CPoint(POINT p) : _POINT(p) {}
    // Unpacks a mouse message's position: x in the low word, y in the high word. The casts to
    // short keep the sign, as a position can lie left of or above the client area: 0x0005FFFE
    // gives x = -2, y = 5. The constructor is explicit so that a plain integer doesn't turn into a
    // point.
    explicit CPoint(LPARAM lParam)
        : _POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))} {}
    void Offset(int dx, int dy) { x += dx, y += dy; }
    bool operator==(POINT p) const { return x == p.x && y == p.y; }
    bool operator!=(POINT p) const { return !(*this == p); }
};

class CSize : public _SIZE {
public:
    CSize() : _SIZE{0, 0} {}
    CSize(int cx_, int cy_) : _SIZE{cx_, cy_} {}
    CSize(SIZE s) : _SIZE(s) {}
    bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
};

class CRect : public _RECT {
public:
    CRect() : _RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : _RECT{l, t, r, b} {}
    CRect(const RECT& r) : _RECT(r) {}
    // A null pointer gives the rectangle 0, 0, 0, 0.
    CRect(const RECT* r) : _RECT(r ? *r : RECT{0, 0, 0, 0}) {}
    CRect(POINT topLeft, SIZE size) : _RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
    // Negative when left lies right of right. Height behaves the same way with top and bottom.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the half: edges 0 and 5 give 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Empty means without area, wherever the rectangle lies, while IsRectNull wants four zeros.
    // The rectangle 5, 5, 5, 9 is empty but not null.
    BOOL IsRectEmpty() const { return left >= right || top >= bottom; }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // The right and bottom edges are outside. With left 0 and right 10, x = 9 is inside and x = 10
    // is not, so adjoining rectangles never both claim a point.
    BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    // Each side moves by the given amount, so the width grows by twice dx: 10, 10, 20, 20 inflated
    // by 2 becomes 8, 8, 22, 22, which is 14 wide.
    void InflateRect(int dx, int dy) { left -= dx, right += dx, top -= dy, bottom += dy; }
    void InflateRect(int l, int t, int r, int b) { left -= l, top -= t, right += r, bottom += b; }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    void DeflateRect(int l, int t, int r, int b) { InflateRect(-l, -t, -r, -b); }
    void NormalizeRect();
    BOOL IntersectRect(const RECT* a, const RECT* b);
    BOOL UnionRect(const RECT* a, const RECT* b);
    // These two conversions let a CRect be passed without & where a function wants a rectangle
    // pointer. The callee then works on this object itself.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    bool operator==(const RECT& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const RECT& r) const { return !(*this == r); }
};
