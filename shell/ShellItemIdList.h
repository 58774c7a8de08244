// An owned item-ID list (allocated with the shell's allocator), and its bytes as a VARIANT.
#pragma once

#include "win32.h"

class CShellItemIdList {
public:
    explicit CShellItemIdList(LPITEMIDLIST list = nullptr) : m_list(list) {}
    virtual ~CShellItemIdList() { Free(); }
    CShellItemIdList(const CShellItemIdList&) = delete;
    CShellItemIdList& operator=(const CShellItemIdList&) = delete;

    // Frees the list held, then takes `list`.
    void Attach(LPITEMIDLIST list);
    // Frees the list held with the shell's allocator; the list is null afterwards in any case.
    void Free();
    LPITEMIDLIST Get() const { return m_list; }

    // Null list or null output: nothing, 0. Otherwise the list's bytes (its items and the
    // closing zero count) in a new one-dimensional byte array (lower bound 0) as
    // VT_ARRAY | VT_UI1, 0; E_OUTOFMEMORY with an empty VARIANT when no array can be made.
    HRESULT ToVariant(VARIANT* out) const;
    // The list's size in bytes with the closing zero count.
    static UINT SizeOf(LPCITEMIDLIST list);

private:
    LPITEMIDLIST m_list;
};
