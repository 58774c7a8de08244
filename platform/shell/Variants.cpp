// Variants and safe arrays (what shell windows take as arguments), the shell's allocator and
// the item-ID list of the drives folder.
#include "win32.h"

#include <cstdlib>
#include <cstring>

const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Largest array data made; shell arguments are small.
constexpr uint64_t kMaxArrayBytes = 256ull * 1024 * 1024;

ULONG elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_BOOL:
        return 2;
    case VT_I4:
        return 4;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// The element type travels in the features word, as Windows keeps it.
constexpr USHORT kFeatureBstr = 0x0100;
constexpr USHORT kFeatureUnknown = 0x0200;
constexpr USHORT kFeatureDispatch = 0x0400;
constexpr USHORT kFeatureVariant = 0x0800;

uint64_t elementCount(const SAFEARRAY* psa) {
    uint64_t n = 1;
    for (USHORT i = 0; i < psa->cDims; ++i)
        n *= psa->rgsabound[i].cElements;
    return n;
}

// The process's one shell allocator: blocks carry their size ahead of the data, and a mark so
// that Free of a foreign pointer is refused rather than corrupting the heap.
class ShellMalloc final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMalloc)) {
            *ppv = static_cast<IMalloc*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The allocator lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    LPVOID Alloc(SIZE_T cb) override {
        if (cb > kMaxArrayBytes)
            return nullptr;
        auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + cb));
        if (!h)
            return nullptr;
        h->mark = kMark;
        h->size = cb;
        return h + 1;
    }
    LPVOID Realloc(LPVOID pv, SIZE_T cb) override {
        if (!pv)
            return Alloc(cb);
        if (cb == 0) {
            Free(pv);
            return nullptr;
        }
        Header* h = header(pv);
        if (!h || cb > kMaxArrayBytes)
            return nullptr;
        auto* n = static_cast<Header*>(std::realloc(h, sizeof(Header) + cb));
        if (!n)
            return nullptr;
        n->size = cb;
        return n + 1;
    }
    void Free(LPVOID pv) override {
        if (Header* h = header(pv)) {
            h->mark = 0;
            std::free(h);
        }
    }
    SIZE_T GetSize(LPVOID pv) override {
        Header* h = header(pv);
        return h ? h->size : SIZE_T(-1);
    }
    int DidAlloc(LPVOID pv) override { return pv ? (header(pv) ? 1 : 0) : -1; }
    void HeapMinimize() override {}

private:
    static constexpr uint64_t kMark = 0x5348454C4C4D454Dull; // "SHELLMEM"
    struct Header {
        uint64_t mark;
        uint64_t size;
    };
    static Header* header(LPVOID pv) {
        if (!pv)
            return nullptr;
        Header* h = static_cast<Header*>(pv) - 1;
        return h->mark == kMark ? h : nullptr;
    }
};

ShellMalloc& shellMalloc() {
    static ShellMalloc* m = new ShellMalloc;
    return *m;
}

// The drives folder ("My Computer"): one item naming the folder's class, then the end.
const CLSID kMyComputer = {0x20D04FE0, 0x3AEA, 0x1069, {0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};

} // namespace

void WINAPI VariantInit(VARIANTARG* pvarg) {
    if (!pvarg)
        return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    if (vt & VT_BYREF) {
        // A reference owns nothing.
    } else if (vt & VT_ARRAY) {
        if (pvarg->parray) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        }
    } else {
        switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
        case VT_UI1:
            break;
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    ULONG size = elementSize(vt);
    if (size == 0 || cDims == 0 || cDims > 64 || !rgsabound)
        return nullptr;
    uint64_t bytes = size;
    for (UINT i = 0; i < cDims; ++i) {
        bytes *= rgsabound[i].cElements;
        if (bytes > kMaxArrayBytes)
            return nullptr;
    }
    size_t headerBytes = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, headerBytes));
    if (!psa)
        return nullptr;
    psa->pvData = std::calloc(1, bytes ? size_t(bytes) : 1);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    psa->cDims = USHORT(cDims);
    psa->cbElements = size;
    psa->fFeatures = vt == VT_BSTR       ? kFeatureBstr
                     : vt == VT_UNKNOWN  ? kFeatureUnknown
                     : vt == VT_DISPATCH ? kFeatureDispatch
                     : vt == VT_VARIANT  ? kFeatureVariant
                                         : 0;
    // The bounds are kept in reverse order, as Windows lays them out.
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    return psa;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    uint64_t n = elementCount(psa);
    if (psa->fFeatures & kFeatureBstr) {
        auto* texts = static_cast<BSTR*>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i)
            SysFreeString(texts[i]);
    } else if (psa->fFeatures & (kFeatureUnknown | kFeatureDispatch)) {
        auto* objects = static_cast<IUnknown**>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i)
            if (objects[i])
                objects[i]->Release();
    } else if (psa->fFeatures & kFeatureVariant) {
        auto* variants = static_cast<VARIANT*>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i)
            VariantClear(&variants[i]);
    }
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

HRESULT WINAPI SHGetMalloc(LPMALLOC* ppMalloc) {
    if (!ppMalloc)
        return E_INVALIDARG;
    *ppMalloc = &shellMalloc();
    (*ppMalloc)->AddRef();
    return S_OK;
}

HRESULT WINAPI SHGetSpecialFolderLocation(HWND, int nFolder, LPITEMIDLIST* ppidl) {
    if (!ppidl)
        return E_INVALIDARG;
    *ppidl = nullptr;
    if (nFolder != CSIDL_DRIVES)
        return E_INVALIDARG;
    // One item of 20 bytes (count, kind 0x1F "root folder", sort order, class id), then the
    // zero count that ends the list.
    const USHORT itemSize = 2 + 1 + 1 + sizeof(CLSID);
    auto* bytes = static_cast<BYTE*>(shellMalloc().Alloc(itemSize + 2));
    if (!bytes)
        return E_OUTOFMEMORY;
    std::memset(bytes, 0, itemSize + 2);
    bytes[0] = BYTE(itemSize & 0xFF);
    bytes[1] = BYTE(itemSize >> 8);
    bytes[2] = 0x1F;
    bytes[3] = 0x50;
    std::memcpy(bytes + 4, &kMyComputer, sizeof kMyComputer);
    *ppidl = reinterpret_cast<LPITEMIDLIST>(bytes);
    return S_OK;
}
