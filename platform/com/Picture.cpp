// OLE pictures: OleLoadPicture over a stream, sizes in HIMETRIC from the display's DPI at load,
// Render into a context (flipped source rectangles, scaling, transparency).
#include "com/ComClasses.h"
#include "com/PictureDecoders.h"
#include "gdi/GdiObjects.h"
#include "win32/olepicture.h"

#include <atomic>
#include <cmath>
#include <cstring>

// Loads a picture from a stream into a COM object and draws it. OleLoadPicture collects the bytes,
// has decodePicture turn them into 32-bit pixels and wraps those in a Picture, whose HIMETRIC size
// is fixed from the display DPI at that moment. Render works backwards from each device pixel to a
// picture pixel and copies it if it is not transparent, while get_Handle makes a GDI bitmap from
// the same pixels. Rendering and the DPI read hold the GDI mutex.
const IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

using namespace qmplat;

namespace {

// Larger pictures than this are not read from a stream.
constexpr ULONG kMaxPictureBytes = 64u << 20;

class Picture final : public ComObject<IPicture> {
public:
    Picture(DecodedImage image, POINT dpi) : m_image(std::move(image)) {
        // An inch is 2540 HIMETRIC units, so at 96 DPI a width of 96 pixels gives 2540 and 32
        // pixels give 847 after MulDiv's rounding.
        m_hmWidth = MulDiv(m_image.width, 2540, dpi.x);
        m_hmHeight = MulDiv(m_image.height, 2540, dpi.y);
    }
    // The handle from get_Handle dies with the picture, so callers must not use it after the last
    // Release.
    ~Picture() {
        if (m_bitmap)
            DeleteObject(m_bitmap);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPicture) {
            AddRef();
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // A bitmap of the picture (transparent pixels black), made on first request and owned by
    // the picture.
    HRESULT get_Handle(OLE_HANDLE* pHandle) override {
        if (!pHandle)
            return E_POINTER;
        if (!m_bitmap) {
            std::vector<uint32_t> bits(m_image.pixels.size());
            for (size_t i = 0; i < bits.size(); ++i)
                bits[i] = (m_image.pixels[i] & 0xFF000000u) ? m_image.pixels[i] : 0;
            m_bitmap = CreateBitmap(m_image.width, m_image.height, 1, 32, bits.data());
            if (!m_bitmap)
                return E_OUTOFMEMORY;
        }
        *pHandle = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(m_bitmap));
        return S_OK;
    }
    HRESULT get_Type(SHORT* pType) override {
        if (!pType)
            return E_POINTER;
        *pType = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) override {
        if (!pWidth)
            return E_POINTER;
        *pWidth = m_hmWidth;
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) override {
        if (!pHeight)
            return E_POINTER;
        *pHeight = m_hmHeight;
        return S_OK;
    }

    HRESULT Render(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override {
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        auto dc = lookupDc(hDC);
        if (!dc)
            return E_INVALIDARG;
        if (cx <= 0 || cy <= 0 || cxSrc == 0 || cySrc == 0)
            return E_INVALIDARG;
        auto s = dc->surface();
        // A context without a surface has nowhere to draw, which counts as success.
        if (!s)
            return S_OK;
        // Source rectangle in picture pixels; HIMETRIC y grows upwards from the bottom.
        double w = m_image.width, h = m_image.height;
        double left = xSrc * w / m_hmWidth, right = (static_cast<double>(xSrc) + cxSrc) * w / m_hmWidth;
        // For a 96-pixel, 2540-unit height, ySrc 2540 with cySrc -2540 gives top 0 and bottom 96,
        // an upright picture. ySrc 0 with cySrc 2540 gives top 96 and bottom 0, so stepY is
        // negative and the picture is drawn upside down.
        double top = (m_hmHeight - static_cast<double>(ySrc)) * h / m_hmHeight;
        double bottom = (m_hmHeight - (static_cast<double>(ySrc) + cySrc)) * h / m_hmHeight;
        POINT d = dc->toDevice(x, y), o = dc->origin();
        int dx = d.x + o.x, dy = d.y + o.y;
        Region area = dc->drawable();
        // Clipping only limits which pixels are visited. The mapping below still starts from the
        // unclipped dx and dy, so a partial redraw picks the same source pixels as a full one.
        area.intersectRect({dx, dy, dx + cx, dy + cy});
        double stepX = (right - left) / cx, stepY = (bottom - top) / cy;
        for (const RECT& r : area.rects())
            for (int py = r.top; py < r.bottom; ++py) {
                // Samples at the centre of the device pixel: stretching 2 rows to 4 gives steps of
                // 0.5 and positions 0.25, 0.75, 1.25 and 1.75, hence source rows 0, 0, 1 and 1.
                double v = top + (py - dy + 0.5) * stepY;
                int sy = static_cast<int>(std::floor(v));
                // The source rectangle may reach outside the picture; the destination is left
                // untouched there.
                if (sy < 0 || sy >= m_image.height)
                    continue;
                const uint32_t* in = &m_image.pixels[static_cast<size_t>(sy) * m_image.width];
                uint32_t* out = s->row(py);
                for (int px = r.left; px < r.right; ++px) {
                    int sx = static_cast<int>(std::floor(left + (px - dx + 0.5) * stepX));
                    if (sx < 0 || sx >= m_image.width)
                        continue;
                    uint32_t p = in[sx];
                    // There is no blending: a zero alpha keeps the destination pixel, and any
                    // other value replaces it.
                    if (p & 0xFF000000u)
                        out[px] = p;
                }
            }
        return S_OK;
    }

private:
    DecodedImage m_image;
    LONG m_hmWidth = 0;
    LONG m_hmHeight = 0;
    HBITMAP m_bitmap = nullptr;
};

} // namespace

// A positive lSize asks for that many bytes in one read; zero means read until the stream runs
// short.
HRESULT WINAPI OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL, REFIID riid, LPVOID* lplpvObj) {
    if (!lplpvObj)
        return E_POINTER;
    *lplpvObj = nullptr;
    if (!lpstream || lSize < 0)
        return E_INVALIDARG;
    std::vector<uint8_t> data;
    if (lSize > 0) {
        if (static_cast<ULONG>(lSize) > kMaxPictureBytes)
            return E_FAIL;
        data.resize(static_cast<size_t>(lSize));
        ULONG got = 0;
        HRESULT hr = lpstream->Read(data.data(), static_cast<ULONG>(lSize), &got);
        if (FAILED(hr))
            return hr;
        // The stream may deliver less than asked, so the decoder is given only the bytes that
        // arrived.
        data.resize(got);
    } else {
        uint8_t chunk[4096];
        while (true) {
            ULONG got = 0;
            HRESULT hr = lpstream->Read(chunk, sizeof chunk, &got);
            if (FAILED(hr))
                return hr;
            if (data.size() + got > kMaxPictureBytes)
                return E_FAIL;
            data.insert(data.end(), chunk, chunk + got);
            // A short chunk marks the end. When the length is an exact multiple of 4096, one more
            // read returning nothing ends the loop.
            if (got < sizeof chunk)
                break;
        }
    }
    std::string error;
    auto image = decodePicture(data.data(), data.size(), &error);
    if (!image) {
        OutputDebugStringA(("OleLoadPicture: " + error).c_str());
        return E_FAIL;
    }
    POINT dpi;
    {
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        dpi = displayDpi();
    }
    auto* picture = new Picture(std::move(*image), dpi);
    HRESULT hr = picture->QueryInterface(riid, lplpvObj);
    // Drops the constructor's reference, so a refused riid destroys the picture here.
    picture->Release();
    return hr;
}
