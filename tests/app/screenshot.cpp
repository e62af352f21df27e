// Window screenshots as PNG: the pixels are read back from the window's own
// surface and written with zlib as a minimal PNG (IHDR, one IDAT, IEND).
#include "tests/app/screenshot.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/win32/gdi.h"

namespace bv::test {
namespace {

// Appends v most significant byte first, the byte order PNG uses for chunk lengths, CRCs and the
// IHDR size fields; for example, 435 becomes the four bytes 00 00 01 B3.
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts only the data, but the CRC-32 runs over the four type bytes plus the data.
// Only the first four characters of type are used, so it must hold at least four.
void Chunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

}  // namespace

// Copies the whole window rectangle, frame included, from the window DC into a bitmap whose memory
// the code then reads as w*h 32-bit pixels.
Pixels CaptureWindow(HWND hwnd) {
    Pixels out;
    RECT r;
    GetWindowRect(hwnd, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    // A zero-sized window returns width and height 0 with no pixels, which SaveWindowPng treats as
    // failure.
    if (w <= 0 || h <= 0) return out;
    HDC src = GetWindowDC(hwnd);
    void* bits = nullptr;
    win32::Gdi<HBITMAP> bmp = win32::TopDownBitmap(src, w, h, &bits);
    {
        // The memory DC lives only inside this block, and GdiFlush completes pending GDI work, so
        // the BitBlt result is in the bitmap's memory before it is read below.
        win32::MemoryDc mem(src, bmp.get());
        BitBlt(mem.get(), 0, 0, w, h, src, 0, 0, SRCCOPY);
        GdiFlush();
    }
    out.width = w;
    out.height = h;
    const uint32_t* px = static_cast<const uint32_t*>(bits);
    out.rgb.assign(px, px + static_cast<size_t>(w) * h);
    // Clearing the top byte leaves each pixel as 0x00RRGGBB whatever GDI put there.
    for (uint32_t& p : out.rgb) p &= 0xFFFFFF;
    ReleaseDC(hwnd, src);
    return out;
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
    Pixels pixels = CaptureWindow(hwnd);
    int w = pixels.width, h = pixels.height;
    if (w <= 0 || h <= 0) return false;
    std::string raw;
    // Each row is one filter-type byte plus three bytes per pixel; for example, 435 pixels wide
    // gives 1306 bytes per row.
    raw.reserve(static_cast<size_t>(h) * (1 + 3 * static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < w; ++x) {
            uint32_t p = pixels.at(x, y);
            raw.push_back(static_cast<char>((p >> 16) & 0xFF));
            raw.push_back(static_cast<char>((p >> 8) & 0xFF));
            raw.push_back(static_cast<char>(p & 0xFF));
        }
    }

    // compressBound gives the worst-case output size; compress2 at level 6 then sets zlen to the
    // real size, and z is trimmed to it.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::string z(zlen, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    z.resize(zlen);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Put32(ihdr, static_cast<uint32_t>(w));
    Put32(ihdr, static_cast<uint32_t>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    // The folder is made when missing: each part of a test binary runs in
    // a working folder of its own.
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The fclose result counts as well, so a write that fails while flushing on close also returns
    // false.
    return std::fclose(f) == 0 && ok;
}

}  // namespace bv::test
