// Panels and containers pass what their children tell their parent on to
// the main window, which handles every control's commands and colours.
#include "platform/win32/window_classes.h"

#include <commctrl.h>

#include "platform/win32/gdi.h"
#include "platform/win32/owner_draw.h"
#include "platform/win32/window_pictures.h"

namespace bv::win32 {
namespace {

constexpr wchar_t kFontProp[] = L"BVFont";
constexpr wchar_t kBitmapProp[] = L"BVBitmap";

HWND Root(HWND hwnd) { return GetAncestor(hwnd, GA_ROOT); }

// Messages that children send to their parent go on to the main window.
bool ForwardToRoot(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND: case WM_NOTIFY: case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC: case WM_CTLCOLOREDIT: case WM_CTLCOLORBTN: case WM_CTLCOLORLISTBOX:
            if (HWND root = Root(hwnd); root && root != hwnd) {
                result = SendMessageW(root, msg, wp, lp);
                return true;
            }
            break;
        default: break;
    }
    return false;
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT forwarded;
    if (ForwardToRoot(hwnd, msg, wp, lp, forwarded)) return forwarded;
    switch (msg) {
        case WM_SETFONT:
            SetPropW(hwnd, kFontProp, reinterpret_cast<HANDLE>(wp));
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            PaintPanel(hwnd, dc, static_cast<HBITMAP>(GetPropW(hwnd, kBitmapProp)),
                       static_cast<HFONT>(GetPropW(hwnd, kFontProp)));
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDBLCLK:
            SendMessageW(Root(hwnd), WM_BV_DBLCLK, static_cast<WPARAM>(GetDlgCtrlID(hwnd)), 0);
            return 0;
        case WM_NCDESTROY:
            RemovePropW(hwnd, kFontProp);
            RemovePropW(hwnd, kBitmapProp);
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT forwarded;
    if (ForwardToRoot(hwnd, msg, wp, lp, forwarded)) return forwarded;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK MemoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    switch (msg) {
        case WM_GETDLGCODE: {
            // A multi-line edit wants every key, and in a window with a
            // keyboard interface it takes Tab (even with Ctrl) without ever
            // passing the focus on. Tab moves on from it as from any other
            // control (backwards with Shift); Enter keeps its line break.
            // Tabbing into it selects nothing: the next key typed would
            // otherwise replace the whole record with itself.
            LRESULT code = DefSubclassProc(hwnd, msg, wp, lp) & ~static_cast<LRESULT>(DLGC_HASSETSEL);
            const MSG* key = reinterpret_cast<const MSG*>(lp);
            if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
                code &= ~static_cast<LRESULT>(DLGC_WANTTAB | DLGC_WANTALLKEYS);
            return code;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, MemoProc, 0);
            break;
        default: break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void RegisterWindowClasses(HINSTANCE inst, WNDPROC mainProc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpfnWndProc = mainProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kMainClass;
    Icon big = LoadProductIcon(GetSystemMetrics(SM_CXICON));
    Icon small = LoadProductIcon(GetSystemMetrics(SM_CXSMICON));
    wc.hIcon = big.get();
    wc.hIconSm = small.get();
    // A class registered now owns its icons; one registered before keeps its own.
    if (RegisterClassExW(&wc)) {
        big.release();
        small.release();
    }
    wc.hIcon = wc.hIconSm = nullptr;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PanelProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kPanelClass;
    RegisterClassExW(&wc);
    wc.style = 0;
    wc.lpfnWndProc = ContainerProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kContainerClass;
    RegisterClassExW(&wc);
}

void SetPanelPicture(HWND panel, HBITMAP picture) { SetPropW(panel, kBitmapProp, picture); }

void SubclassMemo(HWND memo) { SetWindowSubclass(memo, MemoProc, 0, 0); }

}  // namespace bv::win32
