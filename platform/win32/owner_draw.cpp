// The window's own drawing of buttons, list items and panels.
#include "platform/win32/owner_draw.h"

#include <algorithm>
#include <vector>

#include "platform/text_lines.h"
#include "platform/win32/gdi.h"
#include "platform/win32/window_pictures.h"

namespace bv::win32 {
namespace {

// The width of a push button's raised edge.
constexpr int kButtonEdge = 2;

// The part of a panel its text may use on more than one line: above the
// children that are shown along its bottom edge (the status panel's bar).
RECT TextArea(HWND panel, RECT rc) {
    // The area starts as the whole panel and only ever loses height at its bottom, so with no
    // qualifying child it is the whole panel.
    RECT area = rc;
    for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
        // A child counts only if it reaches the panel's bottom edge and starts below its top. For
        // example, in a panel 0..120 tall, a bar at 96..120 ends the area at 96, while a child
        // filling 0..120 is passed over.
        if (r.bottom >= rc.bottom && r.top > rc.top) area.bottom = std::min(area.bottom, r.top);
    }
    return area;
}

// A panel's caption, centred; one too wide keeps its start and its end (a
// failure text names what failed at its end). The window text stays whole.
void DrawPanelText(HWND panel, HDC dc, const std::wstring& text, RECT rc) {
    SIZE whole{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &whole);
    // A caption that fits is centred on one line over the whole panel; only a caption that is too
    // wide uses the area above the bottom children.
    if (whole.cx <= rc.right - rc.left) {
        DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        return;
    }
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The line height is at least 1 so that the division below can never divide by zero.
    const int lineHeight = std::max<int>(tm.tmHeight, 1);
    const int margin = tm.tmAveCharWidth;
    RECT area = TextArea(panel, rc);
    // At least one line is allowed even when the area is shorter than a line. For example, an area
    // 100 high with 16-pixel lines gives 6 lines.
    int maxLines = std::max<int>((area.bottom - area.top) / lineHeight, 1);
    // Gives how many leading characters of `piece` fit in `width` pixels in the selected font, or
    // 0 if measuring fails.
    ui::FitCount fit = [dc](std::wstring_view piece, int width) -> size_t {
        int fits = 0;
        SIZE size{};
        if (!GetTextExtentExPointW(dc, piece.data(), static_cast<int>(piece.size()), width, &fits, nullptr, &size))
            return 0;
        return static_cast<size_t>(std::max(fits, 0));
    };
    // The lines are fitted to the panel's width less one average character width of margin on each
    // side.
    std::vector<std::wstring> lines = ui::FitLines(text, rc.right - rc.left - 2 * margin, maxLines, fit);
    // Centres the block of lines in the area. For example, 3 lines of 16 in an area 100 high start
    // 26 pixels below its top.
    int top = area.top + (area.bottom - area.top - static_cast<int>(lines.size()) * lineHeight) / 2;
    for (const std::wstring& line : lines) {
        RECT lr{rc.left + margin, top, rc.right - margin, top + lineHeight};
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &lr, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        top += lineHeight;
    }
}

}  // namespace

ButtonText LayOutButton(HDC dc, const ButtonLook& look, int width) {
    ButtonText laid;
    Selected font(dc, look.font);
    const int n = static_cast<int>(look.text.size());
    SIZE ts{};
    GetTextExtentPoint32W(dc, look.text.c_str(), n, &ts);
    // A text wider than the space inside the frame has its letters moved
    // closer together rather than cut off at both ends.
    const int room = width - 2 * (kButtonEdge + (look.isDefault ? 1 : 0)) - look.gap - look.pictureSize;
    // This divides the overflow over the n-1 gaps between letters, rounding up. For example, with
    // a text 110 wide, room 100 and 6 letters, the spacing is -((10+4)/5) = -2, so the width is
    // 110-10 = 100.
    if (ts.cx > room && n > 1) laid.spacing = -((ts.cx - room + n - 2) / (n - 1));
    // The width is measured with the spacing applied. An empty text, or one that fits, keeps
    // spacing 0.
    laid.width = ts.cx + laid.spacing * (n - 1);
    laid.height = ts.cy;
    return laid;
}

int ButtonContentWidth(HDC dc, const ButtonLook& look, int width) {
    return LayOutButton(dc, look, width).width + look.gap + look.pictureSize;
}

void DrawButton(const DRAWITEMSTRUCT& dis, const ButtonLook& look) {
    HDC dc = dis.hDC;
    RECT rc = dis.rcItem;
    const bool pushed = (dis.itemState & ODS_SELECTED) != 0;
    const bool disabled = (dis.itemState & ODS_DISABLED) != 0;
    if (look.isDefault) {
        FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // The black outline takes one pixel on each side, which matches the extra 1 that
        // LayOutButton subtracts for a default button.
        InflateRect(&rc, -1, -1);
    }
    DrawFrameControl(dc, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    RECT client;
    GetClientRect(dis.hwndItem, &client);
    // The layout uses the button's client width, so the spacing here matches what
    // ButtonContentWidth reports for that width.
    const ButtonText text = LayOutButton(dc, look, client.right);
    {
        Selected font(dc, look.font);
        const int total = text.width + look.gap + look.pictureSize;
        // The text and the picture are centred together. A pushed button shifts them one pixel
        // right and down.
        const int x = (rc.left + rc.right - total) / 2 + (pushed ? 1 : 0);
        const int cy = (rc.top + rc.bottom) / 2 + (pushed ? 1 : 0);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        // The old letter spacing is put back after drawing, because the spacing set here stays on
        // the device context otherwise.
        const int oldSpacing = SetTextCharacterExtra(dc, text.spacing);
        TextOutW(dc, x, cy - text.height / 2, look.text.c_str(), static_cast<int>(look.text.size()));
        SetTextCharacterExtra(dc, oldSpacing);
        if (look.picture) {
            MemoryDc mem(dc, look.picture);
            const int side = look.pictureSize;
            // Pixels of the colour kPictureClear are left out, so the button face shows through
            // them.
            TransparentBlt(dc, x + text.width + look.gap, cy - side / 2, side, side, mem.get(), 0, 0, side, side,
                           kPictureClear);
        }
    }
    if (dis.itemState & ODS_FOCUS) {
        RECT f = rc;
        InflateRect(&f, -look.focusInset, -look.focusInset);
        DrawFocusRect(dc, &f);
    }
}

void DrawListItem(const DRAWITEMSTRUCT& dis, int indent) {
    const bool selected = (dis.itemState & ODS_SELECTED) != 0;
    FillRect(dis.hDC, &dis.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    wchar_t text[512] = L"";
    // An item whose text is 512 characters or longer is drawn with no text.
    if (SendMessageW(dis.hwndItem, LB_GETTEXTLEN, dis.itemID, 0) < 512)
        SendMessageW(dis.hwndItem, LB_GETTEXT, dis.itemID, reinterpret_cast<LPARAM>(text));
    SetBkMode(dis.hDC, TRANSPARENT);
    SetTextColor(dis.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT r = dis.rcItem;
    r.left += indent;
    DrawTextW(dis.hDC, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (dis.itemState & ODS_FOCUS) DrawFocusRect(dis.hDC, &dis.rcItem);
}

void PaintPanel(HWND panel, HDC dc, HBITMAP bitmap, HFONT font) {
    RECT rc;
    GetClientRect(panel, &rc);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (bitmap) {
        // Drawn at its own size from the top-left corner, not stretched.
        MemoryDc mem(dc, bitmap);
        // Copies the panel's client size from the bitmap's top-left corner.
        BitBlt(dc, 0, 0, rc.right, rc.bottom, mem.get(), 0, 0, SRCCOPY);
        return;
    }
    wchar_t text[1024];
    // At most 1023 characters of the caption are read.
    GetWindowTextW(panel, text, 1024);
    Selected selected(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawPanelText(panel, dc, text, rc);
}

}  // namespace bv::win32
