// The layout arithmetic: a design pass records every control's size at the
// window's design size, which anchored controls measure their distances
// from; the second pass places them for the size the window has.
#include "platform/arrange.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace bv::ui {

int ScaleLength(int v, int dpi) {
    constexpr int64_t design = kDesignDpi;
    const int64_t n = static_cast<int64_t>(v) * dpi;
    return static_cast<int>(n >= 0 ? (n + design / 2) / design : -((-n + design / 2) / design));
}

namespace {

struct Size {
    int cx = 0, cy = 0;
};

class Arranger {
public:
    Arranger(const std::vector<ControlDef>& layout, int dpi, bool tabsVisible, const ArrangeMetrics& metrics)
        : layout_(layout), dpi_(dpi), tabsVisible_(tabsVisible), metrics_(metrics) {}

    // Places the children of `parent`, whose client area is w by h, and
    // theirs in turn; `out` is null in the design pass.
    void Children(ControlId parent, int w, int h, std::vector<Placement>* out) {
        if (!out) designSizes_[parent] = {w, h};
        const Size parentDesign = designSizes_[parent];
        int top = 0, bottom = h;
        std::vector<std::pair<const ControlDef*, Rect>> placed;
        for (Align pass : {Align::Top, Align::Bottom, Align::None, Align::Client}) {
            for (const ControlDef& s : layout_) {
                if (s.parent != parent || s.align != pass || s.kind == Kind::Page || s.kind == Kind::Window) continue;
                int x = Scale(s.left), y = Scale(s.top), cx = Scale(s.width), cy = Scale(s.height);
                // A scaled font can be a pixel taller than the scaled label.
                if (s.kind == Kind::Label && metrics_.lineHeight) cy = std::max(cy, metrics_.lineHeight(s.font));
                switch (s.align) {
                    case Align::Top:
                        x = 0, y = top, cx = w;
                        top += cy;
                        break;
                    case Align::Bottom:
                        x = 0, y = bottom - cy, cx = w;
                        bottom -= cy;
                        break;
                    case Align::Client:
                        x = 0, y = top, cx = w, cy = std::max(0, bottom - top);
                        break;
                    case Align::None: {
                        const int rightGap = parentDesign.cx - x - cx, bottomGap = parentDesign.cy - y - cy;
                        const bool left = (s.anchors & kAnchorLeft) != 0, right = (s.anchors & kAnchorRight) != 0;
                        const bool above = (s.anchors & kAnchorTop) != 0, below = (s.anchors & kAnchorBottom) != 0;
                        if (right && left) cx = std::max(0, w - x - rightGap);
                        else if (right) x = w - rightGap - cx;
                        if (below && above) cy = std::max(0, h - y - bottomGap);
                        else if (below) y = h - bottomGap - cy;
                        break;
                    }
                }
                placed.emplace_back(&s, Rect{x, y, x + cx, y + cy});
            }
        }
        for (const auto& [s, r] : placed) {
            if (out) out->push_back({s->id, r, s->kind == Kind::RadioGroup ? RadioItems(*s, r) : std::vector<Rect>{}});
            else designSizes_[s->id] = {r.Width(), r.Height()};
            if (s->kind == Kind::Pages) Pages(*s, r.Width(), r.Height(), out);
            else Children(s->id, r.Width(), r.Height(), out);
        }
    }

private:
    int Scale(int v) const { return ScaleLength(v, dpi_); }

    // The pages fill the stack; with the tabs shown, the space inside them.
    // At the design size there are no tabs.
    void Pages(const ControlDef& stack, int cx, int cy, std::vector<Placement>* out) {
        Rect area{0, 0, cx, cy};
        if (out && tabsVisible_ && metrics_.pageArea) area = metrics_.pageArea(cx, cy);
        for (const ControlDef& page : layout_) {
            if (page.parent != stack.id || page.kind != Kind::Page) continue;
            if (out) out->push_back({page.id, area, {}});
            else designSizes_[page.id] = {area.Width(), area.Height()};
            Children(page.id, area.Width(), area.Height(), out);
        }
    }

    // A radio group's items sit in its frame, one under the other.
    std::vector<Rect> RadioItems(const ControlDef& group, const Rect& r) const {
        std::vector<Rect> items;
        const int n = static_cast<int>(group.items.size());
        const int first = Scale(16), usable = r.Height() - first - Scale(4);
        const int step = n ? usable / n : 0;
        for (int i = 0; i < n; ++i) {
            const int x = r.left + Scale(4), y = r.top + first + i * step;
            items.push_back({x, y, x + r.Width() - Scale(6), y + std::min(step, Scale(20))});
        }
        return items;
    }

    const std::vector<ControlDef>& layout_;
    const int dpi_;
    const bool tabsVisible_;
    const ArrangeMetrics& metrics_;
    std::map<ControlId, Size> designSizes_;
};

const ControlDef* WindowEntry(const std::vector<ControlDef>& layout) {
    for (const ControlDef& s : layout)
        if (s.kind == Kind::Window) return &s;
    return nullptr;
}

}  // namespace

std::vector<Placement> Arrange(const std::vector<ControlDef>& layout, int dpi, int width, int height,
                               bool tabsVisible, const ArrangeMetrics& metrics) {
    std::vector<Placement> placements;
    const ControlDef* window = WindowEntry(layout);
    if (!window) return placements;
    Arranger arranger(layout, dpi, tabsVisible, metrics);
    arranger.Children(window->id, ScaleLength(window->width, dpi), ScaleLength(window->height, dpi), nullptr);
    arranger.Children(window->id, width, height, &placements);
    return placements;
}

}  // namespace bv::ui
