// Owners of GDI and user objects: each deletes what it holds once, when it
// goes, so the window's fonts, pictures and icons cannot leak or be freed twice.
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

namespace bv::win32 {

// A colour of the layout table (0xRRGGBB) as GDI takes it.
inline COLORREF ColorOf(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Owns a GDI object (a font, a bitmap, a brush).
template <class T>
class Gdi {
public:
    Gdi() = default;
    explicit Gdi(T h) : h_(h) {}
    ~Gdi() { reset(); }
    Gdi(Gdi&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Gdi& operator=(Gdi&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    void reset(T h = nullptr) {
        if (h_) DeleteObject(h_);
        h_ = h;
    }
    T get() const { return h_; }

private:
    T h_ = nullptr;
};

// Owns an icon made or loaded at a size of our own.
class Icon {
public:
    Icon() = default;
    explicit Icon(HICON h) : h_(h) {}
    ~Icon() { reset(); }
    Icon(Icon&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Icon& operator=(Icon&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    void reset(HICON h = nullptr) {
        if (h_) DestroyIcon(h_);
        h_ = h;
    }
    HICON get() const { return h_; }
    // Hands the icon over to a new owner (a window class keeps its own).
    HICON release() { return std::exchange(h_, nullptr); }

private:
    HICON h_ = nullptr;
};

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
