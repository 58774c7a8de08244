// ShellWindows: the collection of the Explorer windows shown now, and one IWebBrowser2 object
// per window. The windows belong to the shell host; these objects read what it shows and send
// its windows their requests.
#include "com/ComClasses.h"
#include "shell/ShellWindowsHost.h"
#include "win32.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

// Lets COM clients count the shown shell windows, pick one by index, read its location and send it
// to the drives folder. ShellWindows asks the host for the list on each call and keeps no copy;
// Item wraps the chosen window handle in a WebBrowser, which looks its window up again when asked
// for the URL. A window may therefore close between any two calls, and the methods answer that
// with S_FALSE or E_FAIL. Both classes are reached through their interface methods, as the
// IDispatch calls are refused.
const CLSID CLSID_ShellWindows = {
    0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellWindows = {0x85CB6900, 0x4D95, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
const IID IID_IWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};

namespace {

using qmplat::ComObject;

// Supplies the four IDispatch methods that both interfaces inherit, so the classes below need to
// write only their own. Out values are cleared before the refusal, so a caller does not pick up
// stale ones.
template <class Interface> class NoLateBinding : public ComObject<Interface> {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo)
            *pctinfo = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, LCID, void** ppTInfo) override {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override { return E_NOTIMPL; }
};

// The caller owns the string and frees it with SysFreeString. Empty text gives an allocated string
// of length zero, so null means that the allocation failed, which get_LocationURL relies on.
BSTR bstrOf(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                            reinterpret_cast<LPWSTR>(wide.data()), n);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
}

// Whether the bytes of a VT_ARRAY | VT_UI1 variant are the drives folder's item-ID list.
bool isDrivesFolder(const VARIANT* v) {
    if (!v || v->vt != (VT_ARRAY | VT_UI1) || !v->parray || v->parray->cDims != 1 ||
        v->parray->cbElements != 1)
        return false;
    LPITEMIDLIST drives = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives)) || !drives)
        return false;
    // The list's size: its items' counts and the closing zero count.
    size_t size = 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(drives);
    // Each item starts with a 16-bit count, low byte first, that includes its own two bytes, so
    // adding it leads to the next item. One item of 20 bytes gives 20, and the closing zero count
    // makes it 22.
    for (USHORT cb; (cb = static_cast<USHORT>(p[size] | p[size + 1] << 8)) != 0;)
        size += cb;
    size += 2;
    void* data = nullptr;
    bool same = false;
    // Equal lengths are required before the comparison, so memcmp stays inside both buffers.
    if (v->parray->rgsabound[0].cElements == size && SUCCEEDED(SafeArrayAccessData(v->parray, &data))) {
        same = std::memcmp(data, drives, size) == 0;
        SafeArrayUnaccessData(v->parray);
    }
    LPMALLOC malloc = nullptr;
    if (SUCCEEDED(SHGetMalloc(&malloc))) {
        malloc->Free(drives);
        malloc->Release();
    }
    return same;
}

class WebBrowser : public NoLateBinding<IWebBrowser2> {
public:
    explicit WebBrowser(HWND hwnd) : m_hwnd(hwnd) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, IID_IWebBrowser2)) {
            *ppv = static_cast<IWebBrowser2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT get_LocationURL(BSTR* LocationURL) override {
        if (!LocationURL)
            return E_POINTER;
        *LocationURL = nullptr;
        // Searches the current list rather than trusting the stored handle: a window that is no
        // longer shown falls through to E_FAIL.
        for (const auto& w : qmplat::shownShellWindows())
            if (w.hwnd == m_hwnd) {
                *LocationURL = bstrOf(qmplat::locationUrl(w.location));
                return *LocationURL ? S_OK : E_OUTOFMEMORY;
            }
        return E_FAIL;
    }
    HRESULT get_HWND(SHANDLE_PTR* pHWND) override {
        if (!pHWND)
            return E_POINTER;
        *pHWND = reinterpret_cast<SHANDLE_PTR>(m_hwnd);
        return S_OK;
    }
    HRESULT Navigate2(VARIANT* URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        if (!URL)
            return E_POINTER;
        // The drives folder is the one destination supported, and it is checked before the window,
        // so other targets give E_NOTIMPL even when the window has gone.
        if (!isDrivesFolder(URL))
            return E_NOTIMPL;
        if (!IsWindow(m_hwnd))
            return E_FAIL;
        // Sent, so the window has let go of its folder when this answers.
        return SendMessageA(m_hwnd, qmplat::kShellHostNavigate, 0, 0) == 1 ? S_OK : E_FAIL;
    }

private:
    HWND m_hwnd;
};

class ShellWindows : public NoLateBinding<IShellWindows> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, IID_IShellWindows)) {
            *ppv = static_cast<IShellWindows*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT get_Count(LONG* Count) override {
        if (!Count)
            return E_POINTER;
        *Count = static_cast<LONG>(qmplat::shownShellWindows().size());
        return S_OK;
    }
    HRESULT Item(VARIANT index, IDispatch** Folder) override {
        if (!Folder)
            return E_POINTER;
        *Folder = nullptr;
        LONG i;
        if (index.vt == VT_I4)
            i = index.lVal;
        else if (index.vt == VT_I2)
            i = index.iVal;
        else
            return E_INVALIDARG;
        auto shown = qmplat::shownShellWindows();
        // An index outside the list gives S_FALSE and a null Folder rather than an error. Callers
        // should expect it even below get_Count's answer, since the list is fetched anew here and
        // may have shrunk.
        if (i < 0 || static_cast<size_t>(i) >= shown.size())
            return S_FALSE;
        auto* browser = new (std::nothrow) WebBrowser(shown[static_cast<size_t>(i)].hwnd);
        if (!browser)
            return E_OUTOFMEMORY;
        *Folder = browser;
        return S_OK;
    }
};

} // namespace

namespace qmplat {

// The nothrow form reports a failed allocation as a null pointer, which the cast leaves null,
// instead of letting an exception cross the COM boundary.
ComClass shellWindowsClass() {
    return ComClass{
        CLSID_ShellWindows, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, [] { return true; },
        []() -> IUnknown* { return static_cast<IShellWindows*>(new (std::nothrow) ShellWindows); }};
}

} // namespace qmplat

// Nothing has to be started for an object, so a non-null pointer succeeds without being used.
HRESULT WINAPI OleRun(LPUNKNOWN pUnknown) {
    return pUnknown ? S_OK : E_INVALIDARG;
}
