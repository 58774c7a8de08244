/*
 * Walks the shell's collection of open windows through COM and turns those whose location holds
 * the drive away from it. An entry must pass three filters: a non-null item, a browser interface
 * and a URL containing the drive text. The first to pass is navigated elsewhere and later ones are
 * sent close messages. Failures inside the loop travel as exceptions from the checking helpers to
 * the handlers in ReleaseDrive, while the small holder types release interfaces, strings and
 * variants on the way out.
 */
#include "SHWinExplorer.h"

#include "SHShellUtils.h"
#include "ShellItemIdList.h"
#include "mfc/afx.h"

#include <cstdio>
#include <string>

namespace {

// An interface query or COM call that failed: raised for every failure but E_NOINTERFACE, as
// the smart interface pointers the shell code is written with do.
struct ComError {
    HRESULT hr;
};

// Only negative HRESULTs throw; success codes such as S_FALSE pass, so a caller may still have to
// test its output for null.
void check(HRESULT hr) {
    if (FAILED(hr))
        throw ComError{hr};
}

// Asks `object` for an interface: null for E_NOINTERFACE, raised for any other failure.
template <class Interface> Interface* query(IUnknown* object, REFIID iid) {
    // A successful query adds a reference that the caller must release, so the result goes
    // straight into a Held.
    void* out = nullptr;
    HRESULT hr = object->QueryInterface(iid, &out);
    if (hr == E_NOINTERFACE)
        return nullptr;
    check(hr);
    return static_cast<Interface*>(out);
}

// Releases an interface when the scope ends, however it ends.
template <class Interface> class Held {
public:
    // Takes over the caller's reference without an AddRef; the pointer must not be released
    // elsewhere.
    explicit Held(Interface* p = nullptr) : m_p(p) {}
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void reset(Interface* p = nullptr) {
        if (m_p)
            m_p->Release();
        m_p = p;
    }
    Interface* get() const { return m_p; }
    Interface* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    Interface* m_p;
};

// VariantClear frees according to vt, so vt must match the member that was filled in: a BSTR or an
// array set here is freed with the holder.
class HeldVariant {
public:
    HeldVariant() { VariantInit(&v); }
    ~HeldVariant() { VariantClear(&v); }
    HeldVariant(const HeldVariant&) = delete;
    HeldVariant& operator=(const HeldVariant&) = delete;
    VARIANT v;
};

class HeldBstr {
public:
    ~HeldBstr() { SysFreeString(b); }
    BSTR b = nullptr;
};

// Converts UTF-16 to UTF-8 in two passes, one for the size and one for the bytes. The length is
// passed explicitly, so no terminator is counted; a null BSTR has length 0 and gives an empty
// string.
std::string narrow(BSTR text) {
    std::string out;
    UINT n = SysStringLen(text);
    if (n == 0)
        return out;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), static_cast<int>(n), nullptr,
                                    0, nullptr, nullptr);
    if (bytes <= 0)
        return out;
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), static_cast<int>(n), out.data(), bytes,
                        nullptr, nullptr);
    return out;
}

void writeExceptionLine(int line, const char* what) {
    char text[512];
    std::snprintf(text, sizeof text, "%s(%d) : %s \r\n", __FILE__, line, what);
    OutputDebugStringA(text);
}

} // namespace

bool CSHWinExplorer::ReleaseDrive() {
    try {
        const std::string target = std::string(1, m_driveLetter) + ":/";
        IShellWindows* rawWindows = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr,
                                    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                        CLSCTX_REMOTE_SERVER,
                                    IID_IShellWindows, reinterpret_cast<void**>(&rawWindows))) ||
            !rawWindows)
            return true;
        Held<IShellWindows> windows(rawWindows);
        if (FAILED(OleRun(windows.get())))
            return true;
        LONG count = 0;
        check(windows->get_Count(&count));
        int shown = 0;
        for (LONG i = 0; i < count; ++i) {
            VARIANT index;
            VariantInit(&index);
            index.vt = VT_I4;
            index.lVal = i;
            IDispatch* rawItem = nullptr;
            // The count was taken once before the loop, so a window closed since then may give a
            // null item, which is skipped below.
            check(windows->Item(index, &rawItem));
            Held<IDispatch> item(rawItem);
            if (!item)
                continue;
            Held<IWebBrowser2> browser(query<IWebBrowser2>(item.get(), IID_IWebBrowser2));
            if (!browser)
                continue; // not a web browser
            HeldBstr url;
            check(browser->get_LocationURL(&url.b));
            if (narrow(url.b).find(target) == std::string::npos)
                continue;
            // With three matching windows, the first is navigated and the second and third are
            // closed.
            if (++shown == 1) {
                // The first window showing the drive moves to the drives folder.
                CShellItemIdList drives(CSHShellUtils::GetSpecialFolderIDList(CSIDL_DRIVES));
                HeldVariant where, flags, frame, postData, headers;
                check(drives.ToVariant(&where.v));
                flags.v.vt = VT_I4;
                flags.v.lVal = 0x2E;
                frame.v.vt = VT_BSTR;
                // Must be a real BSTR, since the holder's VariantClear frees it with
                // SysFreeString.
                frame.v.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"_TOP"));
                postData.v.vt = VT_BSTR;
                postData.v.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u""));
                headers.v.vt = VT_BSTR;
                headers.v.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u""));
                check(browser->Navigate2(&where.v, &flags.v, &frame.v, &postData.v, &headers.v));
            } else {
                // Every further one is closed.
                SHANDLE_PTR handle = 0;
                check(browser->get_HWND(&handle));
                HWND hwnd = reinterpret_cast<HWND>(handle);
                // Posting only queues the messages, so these windows may still be open when the
                // loop ends; the pause after it gives them time.
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
                PostMessageA(hwnd, WM_QUIT, 0, 0);
                PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        }
        if (shown > 0)
            Sleep(1000);
    } catch (CException* e) {
        // MFC exceptions are thrown by pointer and freed with Delete; a ComError lands in the
        // catch-all below.
        writeExceptionLine(__LINE__, "CException");
        e->Delete();
    } catch (...) {
        writeExceptionLine(__LINE__, "Exception ...");
    }
    return true;
}
