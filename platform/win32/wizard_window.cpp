// The Win32 wizard window. Controls are created from the layout table; panels,
// the page stack and pages are small window classes of our own. Everything is
// laid out at the display's scale: positions, sizes, fonts and the pictures
// are scaled from 96 dots per inch when the window is made and again when it
// moves to a display of another scale. Events are forwarded to the handlers.
#include "platform/win32/wizard_window.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>

#include "platform/arrange.h"
#include "platform/win32/dpi.h"
#include "platform/win32/gdi.h"
#include "platform/win32/owner_draw.h"
#include "platform/win32/window_classes.h"
#include "platform/win32/window_pictures.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace bv::win32 {

using ui::ControlId;
using ui::Kind;

namespace {

constexpr wchar_t kTextColorProp[] = L"BVTextColor";
constexpr UINT kTimerId = 1;

// A control's child-window id, and its radio items' after it: each control
// has 32 ids. The ids stay below 0x10000 (a command carries 16 bits).
constexpr int kFirstChildId = 1000;
constexpr int kIdsPerControl = 32;
int IdOf(ControlId ctl) { return kFirstChildId + static_cast<int>(ctl) * kIdsPerControl; }
ControlId CtlOfId(int id) { return static_cast<ControlId>((id - kFirstChildId) / kIdsPerControl); }
bool IdFits(ControlId ctl) { return static_cast<int>(ctl) >= 0 && IdOf(ctl) + kIdsPerControl <= 0x10000; }

HFONT MakeFont(int pixelHeight, bool bold) {
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// The height of a line of text in the font.
int CellHeight(HFONT font) {
    HDC dc = GetDC(nullptr);
    TEXTMETRICW tm{};
    {
        Selected selected(dc, font);
        GetTextMetricsW(dc, &tm);
    }
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

}  // namespace

// What the window draws with, made for one scale.
struct WizardWindow::Resources {
    // One font for every face the table asks for.
    std::vector<std::pair<ui::Font, Gdi<HFONT>>> fonts;
    Gdi<HBITMAP> logo, arrow, play;
    Gdi<HBRUSH> white;
    Icon bigIcon, smallIcon;
};

void MessageBoxQuestions::ShowMessage(const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), L"BVStartup", MB_OK | MB_TASKMODAL);
}

void MessageBoxQuestions::ShowError(const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), L"BVStartup", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

bool MessageBoxQuestions::AskYesNo(const std::wstring& text) {
    return MessageBoxW(owner, text.c_str(), L"BVStartup", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) == IDYES;
}

WizardWindow::WizardWindow(const std::vector<ui::ControlDef>& layout, ui::Questions& questions)
    : layout_(layout), questions_(&questions), res_(std::make_unique<Resources>()) {}

WizardWindow::~WizardWindow() {
    if (main_) DestroyWindow(main_);
}

int WizardWindow::Scale(int v) const { return ui::ScaleLength(v, dpi_); }

void WizardWindow::MakeResources() {
    auto res = std::make_unique<Resources>();
    for (const ui::ControlDef& s : layout_) {
        auto made = [&](const auto& f) { return f.first == s.font; };
        if (std::find_if(res->fonts.begin(), res->fonts.end(), made) == res->fonts.end())
            res->fonts.emplace_back(s.font, Gdi<HFONT>(MakeFont(Scale(s.font.size), s.font.bold)));
    }
    res->logo = MakeLogo(Scale(96));
    res->arrow = MakeArrow(Scale(24));
    res->play = MakePlay(Scale(16));
    res->white.reset(CreateSolidBrush(RGB(255, 255, 255)));
    res->bigIcon = LoadProductIcon(Scale(32));
    res->smallIcon = LoadProductIcon(Scale(16));
    // The controls take the new fonts and pictures before the old ones go.
    res_.swap(res);
    ApplyResources();
}

HFONT WizardWindow::FontOf(const ui::Font& font) const {
    for (const auto& [face, made] : res_->fonts)
        if (face == font) return made.get();
    return nullptr;
}

HFONT WizardWindow::FontOf(ControlId ctl) const {
    const ui::ControlDef* s = Def(ctl);
    return FontOf(s ? s->font : WindowDef().font);
}

void WizardWindow::ApplyResources() {
    if (!main_) return;
    auto setFont = [](HWND h, HFONT font) {
        if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    };
    for (const auto& [ctl, h] : controls_) {
        setFont(h, FontOf(ctl));
        const ui::ControlDef* s = Def(ctl);
        if (s && s->kind == Kind::ListBox) SendMessageW(h, LB_SETITEMHEIGHT, 0, Scale(17));
        if (s && s->picture == ui::Picture::Logo) SetPanelPicture(h, res_->logo.get());
        // The page stack's tabs take the stack's font (and a radio group's
        // items the group's, below).
        if (s && s->kind == Kind::Pages) setFont(tabs_, FontOf(ctl));
    }
    for (const auto& [group, items] : radios_)
        for (HWND r : items) setFont(r, FontOf(group));
    if (res_->bigIcon.get())
        SendMessageW(main_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(res_->bigIcon.get()));
    if (res_->smallIcon.get())
        SendMessageW(main_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(res_->smallIcon.get()));
}

const ui::ControlDef* WizardWindow::Def(ControlId ctl) const {
    for (const ui::ControlDef& s : layout_)
        if (s.id == ctl) return &s;
    return nullptr;
}

const ui::ControlDef& WizardWindow::WindowDef() const {
    static const ui::ControlDef none{ui::kNoControl, ui::kNoControl, Kind::Window, L"", 0, 0, 0, 0, L""};
    for (const ui::ControlDef& s : layout_)
        if (s.kind == Kind::Window) return s;
    return none;
}

ControlId WizardWindow::CtlOf(HWND hwnd) const {
    for (const auto& [ctl, h] : controls_)
        if (h == hwnd) return ctl;
    return ui::kNoControl;
}

HWND WizardWindow::Handle(ControlId ctl) const {
    if (ctl == WindowDef().id) return main_;
    auto it = controls_.find(ctl);
    return it == controls_.end() ? nullptr : it->second;
}

HWND WizardWindow::RadioHandle(ControlId group, int index) const {
    auto it = radios_.find(group);
    if (it == radios_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return nullptr;
    return it->second[static_cast<size_t>(index)];
}

bool WizardWindow::Create(ui::Events& events, UINT timerMs) {
    events_ = &events;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    RegisterWindowClasses(inst, MainProc);

    // Made at the system's scale, then sized for the display it is on.
    dpi_ = DpiOf(nullptr);
    main_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainClass, WindowDef().text, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                            CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, inst, this);
    if (!main_) return false;
    dpi_ = DpiOf(main_);
    SIZE outer = OuterSizeAt(main_, Scale(WindowDef().width), Scale(WindowDef().height), dpi_);
    SetWindowPos(main_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MakeResources();
    if (!CreateControls()) {
        DestroyWindow(main_);
        return false;
    }
    ApplyResources();
    LayoutControls();
    SetTimer(main_, kTimerId, timerMs, nullptr);
    return true;
}

bool WizardWindow::CreateControls() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    for (const ui::ControlDef& s : layout_) {
        if (s.kind == Kind::Window) continue;
        // A control's id is its child-window id; one that does not fit in a
        // command's 16 bits would be misread as another control.
        if (!IdFits(s.id) || s.items.size() >= kIdsPerControl) return false;
        // Parents come before their children in the table.
        HWND parent = Handle(s.parent);
        if (!parent) return false;
        HWND h = nullptr;
        int id = IdOf(s.id);
        // Every control starts a group of its own for the arrow keys, which
        // move only between a radio group's items; a page and the page stack
        // are containers the keyboard interface walks into.
        auto make = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style) {
            if (s.kind != Kind::Pages && s.kind != Kind::Page) style |= WS_GROUP;
            if (!s.visible) style &= ~static_cast<DWORD>(WS_VISIBLE);
            return CreateWindowExW(exStyle, cls, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
        };
        switch (s.kind) {
            case Kind::Panel:
                h = make(0, kPanelClass, s.text, WS_VISIBLE | WS_CLIPCHILDREN);
                break;
            case Kind::Image:
                h = make(0, kPanelClass, L"", WS_VISIBLE);
                break;
            case Kind::Label:
                h = make(0, L"STATIC", s.text, WS_VISIBLE | SS_CENTER);
                break;
            case Kind::Pages:
                h = make(WS_EX_CONTROLPARENT, kContainerClass, L"", WS_VISIBLE | WS_CLIPCHILDREN);
                tabs_ = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                                        0, h, nullptr, inst, nullptr);
                break;
            case Kind::Page: {
                h = make(WS_EX_CONTROLPARENT, kContainerClass, s.text, WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
                TCITEMW item{};
                item.mask = TCIF_TEXT;
                item.pszText = const_cast<wchar_t*>(s.name);
                SendMessageW(tabs_, TCM_INSERTITEMW, pages_.size(), reinterpret_cast<LPARAM>(&item));
                pages_.push_back(s.id);
                break;
            }
            case Kind::Edit:
                h = make(WS_EX_CLIENTEDGE, L"EDIT", s.text, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL);
                break;
            case Kind::ListBox:
                h = make(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                         WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                             LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
                break;
            case Kind::Button:
                h = make(0, L"BUTTON", s.text, WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW);
                break;
            case Kind::RadioGroup: {
                // The items act as one group: the first starts it, the
                // arrow keys move the check between them (the buttons check
                // themselves), and the group is one tab stop, its checked item.
                h = make(0, L"BUTTON", s.text, WS_VISIBLE | BS_GROUPBOX);
                std::vector<HWND>& items = radios_[s.id];
                for (size_t i = 0; i < s.items.size(); ++i) {
                    HWND r = CreateWindowExW(0, L"BUTTON", s.items[i],
                                             WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0), 0,
                                             0, 0, 0, parent,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id + 1 + i)), inst, nullptr);
                    items.push_back(r);
                }
                break;
            }
            case Kind::Memo:
                h = make(WS_EX_CLIENTEDGE, L"EDIT", s.text,
                         WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN);
                if (h) SubclassMemo(h);
                break;
            case Kind::Progress:
                h = make(0, PROGRESS_CLASSW, L"", PBS_SMOOTH);
                // A themed bar ignores its colours: this one is drawn plain.
                SetWindowTheme(h, L" ", L" ");
                SendMessageW(h, PBM_SETRANGE32, 0, s.maximum);
                SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(s.position), 0);
                if (s.color != ui::kDefaultColor) SendMessageW(h, PBM_SETBARCOLOR, 0, ColorOf(s.color));
                SendMessageW(h, PBM_SETBKCOLOR, 0, RGB(255, 255, 255));
                break;
            case Kind::Player:
                // The media player has no window of its own: playback goes
                // through the multimedia interface.
                continue;
            case Kind::Window:
                continue;
        }
        if (s.kind == Kind::Label && s.color != ui::kDefaultColor)
            SetPropW(h, kTextColorProp, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(ColorOf(s.color)) + 1));
        if (!s.enabled) EnableWindow(h, FALSE);
        controls_[s.id] = h;
        if (s.kind == Kind::RadioGroup) {
            if (HWND r = RadioHandle(s.id, s.selected)) SendMessageW(r, BM_SETCHECK, BST_CHECKED, 0);
            radioIndex_[s.id] = ItemIndex(s.id);
            UpdateRadioTabStop(s.id);
        }
        if (s.hint) {
            if (!tooltip_)
                tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0,
                                           0, 0, main_, nullptr, inst, nullptr);
            TTTOOLINFOW ti{};
            ti.cbSize = TTTOOLINFOW_V1_SIZE;
            ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            ti.hwnd = main_;
            ti.uId = reinterpret_cast<UINT_PTR>(h);
            ti.lpszText = const_cast<wchar_t*>(s.hint);
            SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
    }
    return true;
}

void WizardWindow::LayoutControls() {
    if (!main_) return;
    RECT client;
    GetClientRect(main_, &client);
    ui::ArrangeMetrics metrics;
    metrics.lineHeight = [this](const ui::Font& font) { return CellHeight(FontOf(font)); };
    metrics.pageArea = [this](int width, int height) {
        RECT area{0, 0, width, height};
        SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
        return ui::Rect{area.left, area.top, area.right, area.bottom};
    };
    for (const ui::Placement& p : ui::Arrange(layout_, dpi_, client.right, client.bottom, tabsVisible_, metrics)) {
        const ui::Rect& r = p.rect;
        if (HWND hwnd = Handle(p.id)) MoveWindow(hwnd, r.left, r.top, r.Width(), r.Height(), TRUE);
        if (auto group = radios_.find(p.id); group != radios_.end()) {
            for (size_t i = 0; i < group->second.size() && i < p.items.size(); ++i) {
                const ui::Rect& item = p.items[i];
                MoveWindow(group->second[i], item.left, item.top, item.Width(), item.Height(), TRUE);
            }
        }
        const ui::ControlDef* s = Def(p.id);
        if (s && s->kind == Kind::Pages) {
            // The tabs span the stack; the pages go inside them, on top.
            if (tabsVisible_) MoveWindow(tabs_, 0, 0, r.Width(), r.Height(), TRUE);
            ShowWindow(tabs_, tabsVisible_ ? SW_SHOW : SW_HIDE);
        } else if (s && s->kind == Kind::Page && tabsVisible_) {
            SetWindowPos(Handle(p.id), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
    }
}

void WizardWindow::Show() {
    RECT r;
    GetWindowRect(main_, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    SetWindowPos(main_, nullptr, (sx - w) / 2, (sy - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(main_, SW_SHOW);
    SetForegroundWindow(main_);
    UpdateWindow(main_);
    if (events_ && activePage_ != ui::kNoControl) events_->OnPageShow(activePage_);
}

int WizardWindow::RunMessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) HandleMessage(msg);
    return 0;
}

void WizardWindow::OnCommand(WPARAM wp, LPARAM lp) {
    int id = LOWORD(wp), code = HIWORD(wp);
    if (id < kFirstChildId || !events_) return;
    ControlId ctl = CtlOfId(id);
    int item = (id - kFirstChildId) % kIdsPerControl - 1;
    const ui::ControlDef* s = Def(ctl);
    if (!s) return;
    if (s->kind == Kind::RadioGroup && item >= 0 && code == BN_CLICKED) {
        SetItemIndex(ctl, item);
    } else if (s->kind == Kind::Button && code == BN_CLICKED) {
        events_->OnClick(ctl);
    } else if (s->kind == Kind::ListBox && code == LBN_SELCHANGE) {
        events_->OnChange(ctl);
    }
    (void)lp;
}

ButtonLook WizardWindow::LookOf(ControlId ctl) const {
    ButtonLook look;
    look.font = FontOf(ctl);
    look.focusInset = Scale(4);
    const ui::ControlDef* s = Def(ctl);
    HWND h = Handle(ctl);
    if (!s || !h) return look;
    wchar_t text[128] = L"";
    GetWindowTextW(h, text, 128);
    look.text = text;
    if (s->picture == ui::Picture::Arrow) look.picture = res_->arrow.get(), look.pictureSize = Scale(24);
    if (s->picture == ui::Picture::Play) look.picture = res_->play.get(), look.pictureSize = Scale(16);
    look.gap = look.picture ? Scale(4) : 0;
    look.isDefault = s->isDefault && s->parent == activePage_;
    return look;
}

int WizardWindow::ButtonContentWidth(ControlId ctl) const {
    HWND h = Handle(ctl);
    if (!h) return 0;
    RECT rc;
    GetClientRect(h, &rc);
    HDC dc = GetDC(h);
    int width = win32::ButtonContentWidth(dc, LookOf(ctl), rc.right);
    ReleaseDC(h, dc);
    return width;
}

LRESULT CALLBACK WizardWindow::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WizardWindow* self = reinterpret_cast<WizardWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        self = static_cast<WizardWindow*>(cs->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->main_ = hwnd;
    }
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->HandleMain(hwnd, msg, wp, lp);
}

LRESULT WizardWindow::HandleMain(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            LayoutControls();
            return 0;
        case WM_DPICHANGED: {
            // Moved to a display of another scale: fonts and pictures anew,
            // and the size Windows suggests for the new scale.
            dpi_ = HIWORD(wp) ? HIWORD(wp) : kDesignDpi;
            MakeResources();
            const RECT* suggested = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            LayoutControls();
            RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
            const ui::ControlDef& window = WindowDef();
            if (window.minOuterWidth)
                mmi->ptMinTrackSize.x = std::max<LONG>(mmi->ptMinTrackSize.x, Scale(window.minOuterWidth));
            if (window.minOuterHeight) mmi->ptMinTrackSize.y = Scale(window.minOuterHeight);
            if (window.maxOuterHeight) mmi->ptMaxTrackSize.y = Scale(window.maxOuterHeight);
            return 0;
        }
        case WM_COMMAND:
            OnCommand(wp, lp);
            return 0;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            if (hdr->hwndFrom == tabs_ && hdr->code == TCN_SELCHANGE) {
                int i = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
                if (i >= 0 && static_cast<size_t>(i) < pages_.size()) ShowPage(pages_[static_cast<size_t>(i)]);
            }
            return 0;
        }
        case WM_DRAWITEM: {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            if (dis->CtlType == ODT_BUTTON) {
                DrawButton(*dis, LookOf(CtlOf(dis->hwndItem)));
                return TRUE;
            }
            if (dis->CtlType == ODT_LISTBOX && dis->itemID != static_cast<UINT>(-1)) {
                DrawListItem(*dis, Scale(2));
                return TRUE;
            }
            return FALSE;
        }
        case WM_CTLCOLORSTATIC: {
            HWND child = reinterpret_cast<HWND>(lp);
            HDC dc = reinterpret_cast<HDC>(wp);
            if (HANDLE color = GetPropW(child, kTextColorProp)) {
                SetTextColor(dc, static_cast<COLORREF>(reinterpret_cast<UINT_PTR>(color) - 1));
                SetBkColor(dc, RGB(255, 255, 255));
                return reinterpret_cast<LRESULT>(res_->white.get());
            }
            break;
        }
        case WM_TIMER:
            if (wp != kTimerId || !events_ || inTick_) return 0;
            {
                // A tick that fell due while a download held the thread comes
                // before the keys and clicks made meanwhile, whose events the
                // system may not even have read yet: they are handled first,
                // so that a close asked during the download ends the window
                // instead of this tick starting the next file. (Not while a
                // modal window of ours, which disables this one, reads them.)
                inTick_ = true;
                bool open = !IsWindowEnabled(hwnd) || HandlePendingInput();
                inTick_ = false;
                if (open) events_->OnTimer();
            }
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd, focus)) lastFocus_ = focus;
                break;
            }
            // Back to the control that had the focus, if the user can still
            // reach it; otherwise to the active page's first control.
            if (CanFocus(lastFocus_) && lastFocus_ != hwnd) {
                SetFocus(lastFocus_);
                return 0;
            }
            DefWindowProcW(hwnd, msg, wp, lp);
            RescueFocus(true);
            return 0;
        case WM_BV_DBLCLK:
            if (events_) events_->OnDblClick(CtlOfId(static_cast<int>(wp)));
            return 0;
        case WM_CLOSE:
            if (events_ && !events_->OnCloseQuery()) return 0;
            if (events_) events_->OnClose();
            KillTimer(hwnd, kTimerId);
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            main_ = nullptr;
            lastFocus_ = nullptr;
            controls_.clear();
            radios_.clear();
            PostQuitMessage(0);
            return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace bv::win32
