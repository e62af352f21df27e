// The window classes of our own that the wizard window is made of: the main
// window's, panels (white, with a caption or a picture) and containers (the
// page stack and its pages); and the memo's keyboard handling.
#pragma once
#include <windows.h>

namespace bv::win32 {

constexpr wchar_t kMainClass[] = L"BVStartupMain";
constexpr wchar_t kPanelClass[] = L"BVPanel";
constexpr wchar_t kContainerClass[] = L"BVContainer";

// Sent to the main window when a panel is double-clicked; wParam is the
// panel's child-window id.
constexpr UINT WM_BV_DBLCLK = WM_APP + 1;

// Registers the three classes (once per process: a class registered before
// keeps its own icons), the main window's with `mainProc`.
void RegisterWindowClasses(HINSTANCE inst, WNDPROC mainProc);

// The picture a panel draws instead of its caption (null: the caption).
// The panel does not own it.
void SetPanelPicture(HWND panel, HBITMAP picture);

// Tab moves on from a multi-line edit as from any other control.
void SubclassMemo(HWND memo);

}  // namespace bv::win32
