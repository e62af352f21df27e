// The wizard window as the handlers see it: the view's reads and writes of
// the controls, and the keyboard. Keys go through the system's dialog
// navigation, which looks for a key's control by walking the window from the
// focus: so the focus is never left where the user cannot reach it.
#include "platform/win32/wizard_window.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/win32/gdi.h"

namespace bv::win32 {

using ui::ControlId;
using ui::Kind;

void WizardWindow::HandleMessage(MSG& msg) {
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && main_ &&
        (msg.hwnd == main_ || IsChild(main_, msg.hwnd))) {
        // The keyboard interface searches the window from the control a key
        // was sent to, and never ends when that control cannot be reached
        // (a hidden page's button): such a key goes to the focus, which is
        // first moved to where the user can reach it.
        RescueFocus();
        if (!CanFocus(msg.hwnd)) {
            HWND focus = GetFocus();
            msg.hwnd = CanFocus(focus) ? focus : main_;
        }
    }
    if (PreTranslate(msg)) return;
    if (main_ && IsDialogMessageW(main_, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

bool WizardWindow::HandlePendingInput() {
    MSG msg;
    while (main_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT | PM_QS_POSTMESSAGE)) {
        if (msg.message == WM_QUIT) {
            // Left for the message loop, which ends on it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        HandleMessage(msg);
    }
    return main_ != nullptr;
}

bool WizardWindow::PreTranslate(const MSG& msg) {
    // Enter presses the button that has the focus, as Space does, and
    // elsewhere the default button of the page on show; a memo takes it as
    // a line break.
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN || !main_ ||
        (msg.hwnd != main_ && !IsChild(main_, msg.hwnd)))
        return false;
    const ui::ControlDef* in = Def(CtlOf(msg.hwnd));
    if (in && in->kind == Kind::Memo) return false;
    if (in && in->kind == Kind::Button) {
        if (IsWindowEnabled(msg.hwnd)) SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    for (const ui::ControlDef& s : layout_)
        if (s.parent == activePage_ && s.isDefault && IsWindowEnabled(Handle(s.id))) {
            SendMessageW(Handle(s.id), BM_CLICK, 0, 0);
            break;
        }
    return true;
}

void WizardWindow::PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) HandleMessage(msg);
}

void WizardWindow::SetText(ControlId ctl, const std::wstring& text) {
    if (HWND h = Handle(ctl)) {
        SetWindowTextW(h, text.c_str());
        const ui::ControlDef* s = Def(ctl);
        if (s && s->kind == Kind::Panel) InvalidateRect(h, nullptr, TRUE);
    }
}

std::wstring WizardWindow::GetText(ControlId ctl) const {
    HWND h = Handle(ctl);
    if (!h) return {};
    int n = GetWindowTextLengthW(h);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

void WizardWindow::ShowPage(ControlId page) {
    if (page == activePage_) return;
    auto it = std::find(pages_.begin(), pages_.end(), page);
    if (it == pages_.end()) return;
    activePage_ = page;
    for (ControlId p : pages_) ShowWindow(Handle(p), p == page ? SW_SHOW : SW_HIDE);
    // The focus never stays on the page that was left (pressing its button
    // left it there); the page on show gives it to its own control.
    RescueFocus();
    bool windowShown = IsWindowVisible(main_) != FALSE;
    SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(it - pages_.begin()), 0);
    // Every button repaints, so the default frame follows the page.
    for (const ui::ControlDef& s : layout_)
        if (s.kind == Kind::Button) InvalidateRect(Handle(s.id), nullptr, TRUE);
    // A page is shown to the user only once the window is; Show() reports
    // the page on show then.
    if (events_ && windowShown) events_->OnPageShow(page);
    RescueFocus();
}

void WizardWindow::SetTabsVisible(bool visible) {
    tabsVisible_ = visible;
    LayoutControls();
    RescueFocus();
}

void WizardWindow::SetVisible(ControlId ctl, bool visible) {
    if (HWND h = Handle(ctl)) ShowWindow(h, visible ? SW_SHOW : SW_HIDE);
    RescueFocus();
}

bool WizardWindow::IsVisible(ControlId ctl) const {
    HWND h = Handle(ctl);
    return h && (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0;
}

void WizardWindow::SetEnabled(ControlId ctl, bool enabled) {
    if (HWND h = Handle(ctl)) EnableWindow(h, enabled ? TRUE : FALSE);
    RescueFocus();
}

bool WizardWindow::IsEnabled(ControlId ctl) const {
    HWND h = Handle(ctl);
    return h && IsWindowEnabled(h);
}

bool WizardWindow::SafeFocus(ControlId ctl) {
    // A radio group takes the focus on its checked item.
    HWND h = radios_.count(ctl) ? RadioFocusItem(ctl) : Handle(ctl);
    if (!h) return false;
    DWORD pid = 0;
    HWND fg = GetForegroundWindow();
    if (!fg || (GetWindowThreadProcessId(fg, &pid), pid != GetCurrentProcessId())) return false;
    for (HWND w = h; w; w = GetParent(w))
        if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return false;
    SetFocus(h);
    return true;
}

bool WizardWindow::HasFocus(ControlId ctl) const {
    HWND focus = GetFocus();
    if (auto it = radios_.find(ctl); it != radios_.end())
        return focus && std::find(it->second.begin(), it->second.end(), focus) != it->second.end();
    HWND h = Handle(ctl);
    return h && focus == h;
}

bool WizardWindow::CanFocus(HWND h) const {
    if (!h || !main_ || (h != main_ && !IsChild(main_, h))) return false;
    for (HWND w = h; w; w = GetParent(w)) {
        if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return false;
        if (w == main_) break;
    }
    return true;
}

void WizardWindow::RescueFocus(bool offTheWindow) {
    if (!main_) return;
    HWND focus = GetFocus();
    // Only the window's own focus: none while another program is active.
    // The system gives it to nothing, or to the container, when the control
    // that had it is disabled or hidden.
    if (focus ? focus != main_ && !IsChild(main_, focus) : GetActiveWindow() != main_) return;
    const ui::ControlDef* in = focus ? Def(CtlOf(focus)) : nullptr;
    bool container = in && (in->kind == Kind::Page || in->kind == Kind::Pages);
    if (CanFocus(focus) && !container && !(offTheWindow && focus == main_)) return;
    HWND target = nullptr;
    HWND page = Handle(activePage_);
    if (CanFocus(page)) {
        target = GetNextDlgTabItem(page, nullptr, FALSE);
        if (!CanFocus(target) || !IsChild(page, target)) target = nullptr;
    }
    SetFocus(target ? target : main_);
}

HWND WizardWindow::RadioFocusItem(ControlId group) const {
    int checked = ItemIndex(group);
    return RadioHandle(group, checked >= 0 ? checked : 0);
}

void WizardWindow::UpdateRadioTabStop(ControlId group) {
    HWND stop = RadioFocusItem(group);
    for (HWND r : radios_[group]) {
        LONG_PTR style = GetWindowLongPtrW(r, GWL_STYLE);
        LONG_PTR wanted = r == stop ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP);
        if (wanted != style) SetWindowLongPtrW(r, GWL_STYLE, wanted);
    }
}

int WizardWindow::ItemIndex(ControlId ctl) const {
    if (auto it = radios_.find(ctl); it != radios_.end()) {
        for (size_t i = 0; i < it->second.size(); ++i)
            if (SendMessageW(it->second[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
        return -1;
    }
    HWND h = Handle(ctl);
    return h ? static_cast<int>(SendMessageW(h, LB_GETCURSEL, 0, 0)) : -1;
}

void WizardWindow::SetItemIndex(ControlId ctl, int index) {
    if (auto it = radios_.find(ctl); it != radios_.end()) {
        HWND focus = GetFocus();
        bool focusInGroup = focus && std::find(it->second.begin(), it->second.end(), focus) != it->second.end();
        for (size_t i = 0; i < it->second.size(); ++i)
            SendMessageW(it->second[i], BM_SETCHECK, static_cast<int>(i) == index ? BST_CHECKED : BST_UNCHECKED, 0);
        UpdateRadioTabStop(ctl);
        // The focus, when it is in the group, goes with the check.
        if (HWND item = RadioFocusItem(ctl); focusInGroup && item != focus && CanFocus(item)) SetFocus(item);
        int& seen = radioIndex_[ctl];
        int now = ItemIndex(ctl);
        bool changed = seen != now;
        seen = now;
        if (changed && events_) events_->OnChange(ctl);
        return;
    }
    if (HWND h = Handle(ctl)) SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::vector<std::wstring> WizardWindow::Items(ControlId ctl) const {
    std::vector<std::wstring> items;
    if (auto it = radios_.find(ctl); it != radios_.end()) {
        for (HWND r : it->second) {
            wchar_t buf[256];
            GetWindowTextW(r, buf, 256);
            items.emplace_back(buf);
        }
        return items;
    }
    HWND h = Handle(ctl);
    int n = h ? static_cast<int>(SendMessageW(h, LB_GETCOUNT, 0, 0)) : 0;
    for (int i = 0; i < n; ++i) {
        int len = static_cast<int>(SendMessageW(h, LB_GETTEXTLEN, i, 0));
        std::wstring text(static_cast<size_t>(len) + 1, L'\0');
        SendMessageW(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(len));
        items.push_back(text);
    }
    return items;
}

void WizardWindow::ClearItems(ControlId ctl) {
    if (HWND h = Handle(ctl)) SendMessageW(h, LB_RESETCONTENT, 0, 0);
}

void WizardWindow::AddItem(ControlId ctl, const std::wstring& text) {
    if (HWND h = Handle(ctl)) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void WizardWindow::AddLine(ControlId ctl, const std::wstring& line) {
    HWND h = Handle(ctl);
    if (!h) return;
    int len = GetWindowTextLengthW(h);
    std::wstring add = (len > 0 ? L"\r\n" : L"") + line;
    SendMessageW(h, EM_SETSEL, len, len);
    SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
}

std::vector<std::wstring> WizardWindow::Lines(ControlId ctl) const {
    std::wstring all = GetText(ctl);
    std::vector<std::wstring> lines;
    if (all.empty()) return lines;
    size_t start = 0;
    for (;;) {
        size_t end = all.find(L"\r\n", start);
        lines.push_back(all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    return lines;
}

void WizardWindow::SetProgress(ControlId ctl, int max, int position, uint32_t rgb) {
    HWND h = Handle(ctl);
    if (!h) return;
    SendMessageW(h, PBM_SETRANGE32, 0, max);
    SendMessageW(h, PBM_SETBARCOLOR, 0, ColorOf(rgb));
    SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int WizardWindow::ProgressPosition(ControlId ctl) const {
    HWND h = Handle(ctl);
    return h ? static_cast<int>(SendMessageW(h, PBM_GETPOS, 0, 0)) : 0;
}

void WizardWindow::Repaint(ControlId ctl) {
    // With everything inside it: the window, a page, or a panel and its bar.
    if (HWND h = Handle(ctl))
        RedrawWindow(h, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | (h == main_ ? RDW_FRAME : 0));
}

void WizardWindow::Close() {
    if (main_) SendMessageW(main_, WM_CLOSE, 0, 0);
}

void WizardWindow::PostClick(ControlId ctl) {
    if (HWND h = Handle(ctl)) PostMessageW(h, BM_CLICK, 0, 0);
}

void WizardWindow::PostClose() {
    if (main_) PostMessageW(main_, WM_CLOSE, 0, 0);
}

}  // namespace bv::win32
