// Where every control of a layout table goes for a given client size and
// display scale: pure arithmetic on the table, the same in every build.
#pragma once
#include <functional>
#include <vector>

#include "platform/ui.h"

namespace bv::ui {

// A rectangle in pixels, right and bottom excluded.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The scale the window is designed at, in dots per inch (100 %).
constexpr int kDesignDpi = 96;

// A length designed at 96 dots per inch, at `dpi`: rounded to the nearest
// pixel, halves away from zero.
int ScaleLength(int v, int dpi);

// What the arithmetic asks of the system it runs on.
struct ArrangeMetrics {
    // The height of a line of text in the face, at the scale arranged for:
    // a label is never lower than its text.
    std::function<int(const Font&)> lineHeight;
    // The part of a page stack `width` by `height` that its tabs leave to
    // the pages (asked only when the tabs are shown).
    std::function<Rect(int width, int height)> pageArea;
};

// One control's place in its parent's client area. A radio group's items
// are children of the group's parent: their places are in that area too.
struct Placement {
    ControlId id;
    Rect rect;
    std::vector<Rect> items;
};

// Places every control of `layout` (the Kind::Window entry's children and
// theirs in turn) for a client area `width` by `height` at `dpi`, with the
// page stacks' tabs shown or not. Each control comes before its children.
//
// Aligned controls take their parent's edges in table order, the top ones
// and the bottom ones first; Client takes what is left. An unaligned control
// keeps its place, scaled, and its distance to each edge it is anchored to,
// as measured at the window's design size (where no tabs are shown): held by
// both edges of a side it stretches, by the far one alone it moves.
std::vector<Placement> Arrange(const std::vector<ControlDef>& layout, int dpi, int width, int height,
                               bool tabsVisible, const ArrangeMetrics& metrics);

}  // namespace bv::ui
