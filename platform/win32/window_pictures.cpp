// The window's pictures, drawn at the display's scale: the logo from the
// portable drawing of the product icon, the buttons' symbols with GDI shapes
// on a clear (magenta) ground.
#include "platform/win32/window_pictures.h"

#include <cstring>

#include "platform/pictures.h"

namespace bv::win32 {
namespace {

constexpr COLORREF kDiscBlue = RGB(32, 96, 200);
// The product icon: the first icon group of the program's resources.
constexpr int kIconId = 1;

// A 32-bit top-down bitmap of the given size, drawn by `paint`.
template <class Paint>
Gdi<HBITMAP> DrawBitmap(int w, int h, Paint paint) {
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    Gdi<HBITMAP> bmp = TopDownBitmap(screen, w, h, &bits);
    {
        MemoryDc dc(screen, bmp.get());
        ReleaseDC(nullptr, screen);
        paint(dc.get());
        GdiFlush();
    }
    return bmp;
}

void FillDisc(HDC dc, int size) {
    RECT all{0, 0, size, size};
    Gdi<HBRUSH> clear(CreateSolidBrush(kPictureClear));
    FillRect(dc, &all, clear.get());
    Gdi<HBRUSH> blue(CreateSolidBrush(kDiscBlue));
    Selected brush(dc, blue.get());
    Selected pen(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, 0, 0, size + 1, size + 1);
}

// A white polygon designed on a grid of `design` points, drawn `size` pixels wide.
template <size_t N>
void WhitePolygon(HDC dc, const POINT (&pts)[N], int design, int size) {
    POINT scaled[N];
    for (size_t i = 0; i < N; ++i) scaled[i] = {MulDiv(pts[i].x, size, design), MulDiv(pts[i].y, size, design)};
    Selected brush(dc, GetStockObject(WHITE_BRUSH));
    Selected pen(dc, GetStockObject(NULL_PEN));
    Polygon(dc, scaled, static_cast<int>(N));
}

}  // namespace

Gdi<HBITMAP> MakeLogo(int size) {
    pictures::Image logo = pictures::Over(pictures::DrawLogo(size), 0xFFFFFF);
    return DrawBitmap(size, size, [&](HDC dc) {
        BITMAP bm{};
        GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm);
        // 32-bit rows top first: the same layout as the image's pixels.
        std::memcpy(bm.bmBits, logo.pixels.data(), logo.pixels.size() * sizeof(uint32_t));
    });
}

Gdi<HBITMAP> MakeArrow(int size) {
    return DrawBitmap(size, size, [size](HDC dc) {
        FillDisc(dc, size);
        const POINT arrow[] = {{5, 10}, {12, 10}, {12, 5}, {19, 12}, {12, 19}, {12, 14}, {5, 14}};
        WhitePolygon(dc, arrow, 24, size);
    });
}

Gdi<HBITMAP> MakePlay(int size) {
    return DrawBitmap(size, size, [size](HDC dc) {
        FillDisc(dc, size);
        const POINT tri[] = {{6, 4}, {12, 8}, {6, 12}};
        WhitePolygon(dc, tri, 16, size);
    });
}

Icon LoadProductIcon(int size) {
    return Icon(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

}  // namespace bv::win32
