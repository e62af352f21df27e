// The scale functions of Windows 10 (1607 and later) are looked up at run
// time, so that the program still starts on Windows 7 and 8.
#include "platform/win32/dpi.h"

namespace bv::win32 {
namespace {

// Entry points stay null where user32 does not export them, so every caller checks a pointer
// before calling it.
struct DpiFunctions {
    UINT(WINAPI* forWindow)(HWND) = nullptr;
    UINT(WINAPI* forSystem)() = nullptr;
    BOOL(WINAPI* adjustWindowRect)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

template <class Fn>
void Load(HMODULE module, const char* name, Fn& fn) {
    // GetProcAddress answers a generic function pointer; passing it through void* lets it take the
    // exact signature of the field.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const DpiFunctions& Dpi() {
    // Filled once, on first use, by the thread-safe initialisation of a function-local static, and
    // shared by every later call.
    static const DpiFunctions fns = [] {
        DpiFunctions f;
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            Load(user, "GetDpiForWindow", f.forWindow);
            Load(user, "GetDpiForSystem", f.forSystem);
            Load(user, "AdjustWindowRectExForDpi", f.adjustWindowRect);
        }
        return f;
    }();
    return fns;
}

}  // namespace

int DpiOf(HWND hwnd) {
    UINT dpi = 0;
    // Each source is tried in turn: the window's own scale, then the system's, then the screen's
    // LOGPIXELSY. A zero from any of them falls through to the next.
    if (hwnd && Dpi().forWindow) dpi = Dpi().forWindow(hwnd);
    if (!dpi && Dpi().forSystem) dpi = Dpi().forSystem();
    if (!dpi) {
        HDC screen = GetDC(nullptr);
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
        ReleaseDC(nullptr, screen);
    }
    return dpi ? static_cast<int>(dpi) : kDesignDpi;
}

SIZE OuterSizeAt(HWND hwnd, int clientWidth, int clientHeight, int dpi) {
    RECT r{0, 0, clientWidth, clientHeight};
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    // The frame is measured at `dpi` only where AdjustWindowRectExForDpi exists and succeeds.
    // Otherwise AdjustWindowRectEx measures it at the system's scale. No menu bar is counted.
    if (!Dpi().adjustWindowRect || !Dpi().adjustWindowRect(&r, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace bv::win32
