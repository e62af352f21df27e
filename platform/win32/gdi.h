// Owners of GDI and user objects (each frees what it holds once, when it
// goes, so the window's fonts, pictures and icons cannot leak or be freed
// twice), and the small GDI helpers the window's files share.
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

namespace bv::win32 {

// A colour of the layout table (0xRRGGBB) as GDI takes it.
inline COLORREF ColorOf(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Owns a handle that `Free` gives back to the system.
template <class T, class Free>
class Owned {
public:
    Owned() = default;
    explicit Owned(T h) : h_(h) {}
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    void reset(T h = nullptr) {
        if (h_) Free()(h_);
        h_ = h;
    }
    T get() const { return h_; }
    // Hands the handle over to a new owner (a window class keeps its icons).
    T release() { return std::exchange(h_, nullptr); }

private:
    T h_ = nullptr;
};

struct DeleteGdiObject {
    void operator()(HGDIOBJ h) const { DeleteObject(h); }
};
struct DestroyIconHandle {
    void operator()(HICON h) const { DestroyIcon(h); }
};

// A GDI object (a font, a bitmap, a brush).
template <class T>
using Gdi = Owned<T, DeleteGdiObject>;
// An icon made or loaded at a size of our own.
using Icon = Owned<HICON, DestroyIconHandle>;

// A 32-bit bitmap w by h for `dc`, rows top first, whose pixels `bits`
// points at (0x00RRGGBB each).
inline Gdi<HBITMAP> TopDownBitmap(HDC dc, int w, int h, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    return Gdi<HBITMAP>(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0));
}

// An object selected into a device context for a scope; the one it replaced
// goes back at the end.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, old_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// A memory device context compatible with `dc` (the screen's when null),
// with `bitmap` selected into it for its lifetime.
class MemoryDc {
public:
    MemoryDc(HDC dc, HBITMAP bitmap) : dc_(CreateCompatibleDC(dc)), old_(SelectObject(dc_, bitmap)) {}
    ~MemoryDc() {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace bv::win32
