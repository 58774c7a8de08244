/*
 * Measures, frees and copies a shell item-ID list, a packed run of items that each start with a
 * two-byte length counting itself.
 */
#include "ShellItemIdList.h"

#include <cstring>

UINT CShellItemIdList::SizeOf(LPCITEMIDLIST list) {
    if (!list)
        return 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(list);
    UINT size = 0;
    for (;;) {
        // Items of 20 and 25 bytes bring size to 45, where the zero count ends the walk; the
        // result is 47. Using memcpy avoids a misaligned read after an odd length.
        USHORT cb = 0;
        std::memcpy(&cb, p + size, sizeof cb);
        if (cb == 0)
            break;
        size += cb;
    }
    return size + 2;
}

void CShellItemIdList::Attach(LPITEMIDLIST list) {
    Free();
    m_list = list;
}

void CShellItemIdList::Free() {
    if (m_list) {
        LPMALLOC malloc = nullptr;
        if (SUCCEEDED(SHGetMalloc(&malloc)) && malloc) {
            malloc->Free(m_list);
            malloc->Release();
        }
    }
    m_list = nullptr;
}

HRESULT CShellItemIdList::ToVariant(VARIANT* out) const {
    if (!m_list || !out)
        return 0;
    UINT size = SizeOf(m_list);
    SAFEARRAYBOUND bound;
    bound.cElements = size;
    bound.lLbound = 0;
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
    void* data = nullptr;
    if (!array || FAILED(SafeArrayAccessData(array, &data))) {
        if (array)
            SafeArrayDestroy(array);
        VariantInit(out);
        return E_OUTOFMEMORY;
    }
    std::memcpy(data, m_list, size);
    SafeArrayUnaccessData(array);
    // The VARIANT now owns the array, so clearing it destroys this copy and leaves the list
    // untouched.
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return 0;
}
