// The layout arithmetic on the wizard's own table and on a small table of
// anchored and aligned controls: places at 96 and 144 dots per inch, at the
// design size and resized, with the page stack's tabs shown or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/layout.h"
#include "platform/arrange.h"

namespace bv {
namespace {

using ui::ControlDef;
using ui::ControlId;
using ui::Kind;
using ui::Placement;
using ui::Rect;

// A line of text two pixels taller than the font's size at 96 dots per
// inch, and a pixel taller still when scaled (as a scaled font can be).
ui::ArrangeMetrics FakeMetrics(int dpi) {
    ui::ArrangeMetrics m;
    m.lineHeight = [dpi](const ui::Font& f) { return ui::ScaleLength(f.size + 2, dpi) + (dpi != 96 ? 1 : 0); };
    // Tabs along the top, and a border of 4 around the pages.
    m.pageArea = [](int w, int h) { return Rect{4, 25, w - 4, h - 4}; };
    return m;
}

std::map<ControlId, Placement> ById(const std::vector<Placement>& placements) {
    std::map<ControlId, Placement> byId;
    for (const Placement& p : placements) byId.emplace(p.id, p);
    return byId;
}

std::string Show(const Rect& r) {
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

TEST(ScaleLength, RoundsToTheNearestPixelHalvesAwayFromZero) {
    struct Case {
        int v, dpi, expected;
    };
    for (const Case& c : {Case{13, 96, 13}, Case{85, 144, 128}, Case{35, 144, 53}, Case{1, 144, 2}, Case{0, 144, 0},
                          Case{435, 120, 544}, Case{-3, 144, -5}, Case{-1, 120, -1}, Case{1000, 192, 2000}}) {
        EXPECT_EQ(ui::ScaleLength(c.v, c.dpi), c.expected) << c.v << " at " << c.dpi;
    }
}

// The wizard's table: the banner and the status panel take the window's
// edges, the page stack what is left, the pages fill it (inside the tabs
// when shown); the memo follows every edge of its page, the buttons keep
// their place.
TEST(Arrange, WizardTableAtEachScaleAndSize) {
    struct Case {
        const char* what;
        int dpi, width, height;
        bool tabs;
        ControlId ctl;
        Rect expected;
    };
    const Case cases[] = {
        {"design size", 96, 435, 491, false, Ctl::pnTop, {0, 0, 435, 59}},
        {"design size", 96, 435, 491, false, Ctl::Image1, {0, 0, 110, 44}},
        {"design size", 96, 435, 491, false, Ctl::lblVersion, {0, 46, 435, 59}},
        {"design size", 96, 435, 491, false, Ctl::pnBottom, {0, 418, 435, 491}},
        {"design size", 96, 435, 491, false, Ctl::pb, {0, 60, 435, 73}},
        {"design size", 96, 435, 491, false, Ctl::PageControl1, {0, 59, 435, 418}},
        {"design size", 96, 435, 491, false, Ctl::tbDownload, {0, 0, 435, 359}},
        {"design size", 96, 435, 491, false, Ctl::Panel6, {0, 0, 435, 33}},
        {"design size", 96, 435, 491, false, Ctl::btnNext1, {330, 278, 415, 313}},
        {"design size", 96, 435, 491, false, Ctl::memDownload, {2, 38, 425, 236}},
        {"design size", 96, 435, 491, false, Ctl::btnRetry, {238, 278, 323, 313}},

        // 150 %: every length scaled, halves rounded up; the version label
        // as tall as its text (21) rather than its scaled 20.
        {"144 dpi", 144, 653, 737, false, Ctl::pnTop, {0, 0, 653, 89}},
        {"144 dpi", 144, 653, 737, false, Ctl::lblVersion, {0, 68, 653, 89}},
        {"144 dpi", 144, 653, 737, false, Ctl::pnBottom, {0, 627, 653, 737}},
        {"144 dpi", 144, 653, 737, false, Ctl::PageControl1, {0, 89, 653, 627}},
        {"144 dpi", 144, 653, 737, false, Ctl::btnNext1, {495, 417, 623, 470}},
        {"144 dpi", 144, 653, 737, false, Ctl::memDownload, {3, 57, 638, 354}},
        {"144 dpi", 144, 653, 737, false, Ctl::btMusic, {3, 416, 162, 469}},

        // Larger by 100 by 60: the stack and the memo grow, the buttons stay.
        {"resized", 96, 535, 551, false, Ctl::PageControl1, {0, 59, 535, 478}},
        {"resized", 96, 535, 551, false, Ctl::pnBottom, {0, 478, 535, 551}},
        {"resized", 96, 535, 551, false, Ctl::pb, {0, 60, 535, 73}},
        {"resized", 96, 535, 551, false, Ctl::memDownload, {2, 38, 525, 296}},
        {"resized", 96, 535, 551, false, Ctl::btnNext1, {330, 278, 415, 313}},
        {"resized at 144 dpi", 144, 803, 827, false, Ctl::memDownload, {3, 57, 788, 444}},

        // Smaller than designed: a stretched control never gets a negative size.
        {"shrunk", 96, 435, 200, false, Ctl::PageControl1, {0, 59, 435, 127}},
        {"shrunk", 96, 435, 200, false, Ctl::memDownload, {2, 38, 425, 38}},
        {"shrunk to nothing", 96, 435, 100, false, Ctl::PageControl1, {0, 59, 435, 59}},

        // Tabs shown: the pages sit inside them, and what follows the
        // page's edges keeps its designed distance to the smaller page.
        {"tabs", 96, 435, 491, true, Ctl::PageControl1, {0, 59, 435, 418}},
        {"tabs", 96, 435, 491, true, Ctl::tbDownload, {4, 25, 431, 355}},
        {"tabs", 96, 435, 491, true, Ctl::tbInstallFolder, {4, 25, 431, 355}},
        {"tabs", 96, 435, 491, true, Ctl::Panel6, {0, 0, 427, 33}},
        {"tabs", 96, 435, 491, true, Ctl::memDownload, {2, 38, 417, 207}},
        {"tabs", 96, 435, 491, true, Ctl::btnNext1, {330, 278, 415, 313}},
        {"tabs at 144 dpi", 144, 653, 737, true, Ctl::tbDownload, {4, 25, 649, 534}},
        {"tabs at 144 dpi", 144, 653, 737, true, Ctl::memDownload, {3, 57, 630, 325}},
    };
    for (const Case& c : cases) {
        auto placed = ById(ui::Arrange(WizardLayout(), c.dpi, c.width, c.height, c.tabs, FakeMetrics(c.dpi)));
        auto it = placed.find(c.ctl);
        ASSERT_NE(it, placed.end()) << c.what << ": " << DefOf(c.ctl).name;
        EXPECT_EQ(Show(it->second.rect), Show(c.expected)) << c.what << ": " << DefOf(c.ctl).name;
    }
}

TEST(Arrange, AsksForThePagesAreaOnlyWithTheTabsShown) {
    for (bool tabs : {false, true}) {
        int asked = 0;
        ui::ArrangeMetrics m = FakeMetrics(96);
        m.pageArea = [&asked](int w, int h) {
            ++asked;
            return Rect{0, 0, w, h};
        };
        ui::Arrange(WizardLayout(), 96, 435, 491, tabs, m);
        EXPECT_EQ(asked, tabs ? 1 : 0) << (tabs ? "tabs shown" : "tabs hidden");
    }
}

// Every control of the table but the window is placed once, after its
// parent (a radio group's items with the group).
TEST(Arrange, PlacesEveryControlOnceAfterItsParent) {
    for (bool tabs : {false, true}) {
        std::vector<Placement> placed = ui::Arrange(WizardLayout(), 96, 435, 491, tabs, FakeMetrics(96));
        std::set<ControlId> seen;
        for (const Placement& p : placed) {
            const ControlDef& def = DefOf(p.id);
            EXPECT_TRUE(def.parent == Ctl::MainF || seen.count(def.parent)) << def.name << " before its parent";
            EXPECT_TRUE(seen.insert(p.id).second) << def.name << " placed twice";
            EXPECT_EQ(p.items.size(), def.kind == Kind::RadioGroup ? def.items.size() : 0u) << def.name;
        }
        EXPECT_EQ(seen.size(), WizardLayout().size() - 1);
    }
}

// A group's items sit in its frame one under the other, at most 20 high,
// inset 4 from the frame's left and 2 from its right.
TEST(Arrange, RadioItemsShareTheGroupsFrame) {
    struct Case {
        int dpi;
        ControlId group;
        size_t item;
        Rect expected;
    };
    const Case cases[] = {
        {96, Ctl::rgLanguage, 0, {23, 51, 167, 71}},    // 13 items in 270: a step of 20
        {96, Ctl::rgLanguage, 12, {23, 291, 167, 311}},
        {96, Ctl::rgSireFiles, 1, {17, 96, 161, 116}},  // 7 items in 201: a step of 28, each 20 high
        {144, Ctl::rgLanguage, 0, {35, 77, 251, 107}},  // 13 items in 405: a step of 31, each 30 high
        {144, Ctl::rgLanguage, 12, {35, 449, 251, 479}},
    };
    for (const Case& c : cases) {
        auto placed = ById(ui::Arrange(WizardLayout(), c.dpi, ui::ScaleLength(kClientWidth, c.dpi),
                                       ui::ScaleLength(kClientHeight, c.dpi), false, FakeMetrics(c.dpi)));
        const Placement& group = placed.at(c.group);
        ASSERT_GT(group.items.size(), c.item);
        EXPECT_EQ(Show(group.items[c.item]), Show(c.expected))
            << DefOf(c.group).name << " item " << c.item << " at " << c.dpi;
    }
}

// A small window, 200 by 100 as designed, laid out at 300 by 150.
TEST(Arrange, AlignedEdgesInTableOrderAndAnchoredDistances) {
    using ui::Align;
    const ControlId W{0}, A{1}, B{2}, C{3}, D{4}, E{5}, F{6}, G{7}, H{8}, I{9};
    const std::vector<ControlDef> table = {
        {W, ui::kNoControl, Kind::Window, L"W", 0, 0, 200, 100, L""},
        ControlDef{A, W, Kind::Panel, L"A", 0, 0, 0, 10, L""}.Aligned(Align::Top),
        ControlDef{B, W, Kind::Panel, L"B", 0, 0, 0, 20, L""}.Aligned(Align::Bottom),
        // A top panel after a bottom one in the table still stacks under A.
        ControlDef{C, W, Kind::Panel, L"C", 0, 0, 0, 5, L""}.Aligned(Align::Top),
        ControlDef{D, W, Kind::Panel, L"D", 0, 0, 0, 0, L""}.Aligned(Align::Client),
        ControlDef{E, W, Kind::Button, L"E", 150, 60, 40, 30, L""}.Anchored(ui::kAnchorRight | ui::kAnchorBottom),
        ControlDef{F, W, Kind::Button, L"F", 20, 30, 40, 10, L""}.Anchored(ui::kAnchorRight),
        ControlDef{G, W, Kind::Edit, L"G", 10, 40, 50, 10, L""}.Anchored(ui::kAnchorLeft | ui::kAnchorRight |
                                                                          ui::kAnchorTop),
        ControlDef{H, W, Kind::ListBox, L"H", 10, 50, 20, 20, L""}.Anchored(ui::kAnchorTop | ui::kAnchorBottom),
        // Inside the client panel, measured from its own design size (200 by 65).
        ControlDef{I, D, Kind::Button, L"I", 180, 50, 10, 10, L""}.Anchored(ui::kAnchorRight | ui::kAnchorBottom),
    };
    struct Case {
        const char* what;
        int width, height;
        ControlId ctl;
        Rect expected;
    };
    const Case cases[] = {
        {"top", 300, 150, A, {0, 0, 300, 10}},
        {"bottom", 300, 150, B, {0, 130, 300, 150}},
        {"second top", 300, 150, C, {0, 10, 300, 15}},
        {"client", 300, 150, D, {0, 15, 300, 130}},
        {"right and bottom", 300, 150, E, {250, 110, 290, 140}},
        {"right alone", 300, 150, F, {120, 30, 160, 40}},
        {"both sides", 300, 150, G, {10, 40, 160, 50}},
        {"top and bottom", 300, 150, H, {10, 50, 30, 120}},
        {"in the client panel", 300, 150, I, {280, 100, 290, 110}},
        {"as designed", 200, 100, E, {150, 60, 190, 90}},
        {"as designed", 200, 100, I, {180, 50, 190, 60}},
        {"narrower", 100, 100, G, {10, 40, 10, 50}},
        {"narrower", 100, 100, F, {-80, 30, -40, 40}},
    };
    for (const Case& c : cases) {
        auto placed = ById(ui::Arrange(table, 96, c.width, c.height, false, FakeMetrics(96)));
        EXPECT_EQ(Show(placed.at(c.ctl).rect), Show(c.expected)) << c.what;
    }
    // At 192 dots per inch and its design size, everything is twice as large.
    auto doubled = ById(ui::Arrange(table, 192, 400, 200, false, FakeMetrics(192)));
    EXPECT_EQ(Show(doubled.at(E).rect), Show(Rect{300, 120, 380, 180}));
    EXPECT_EQ(Show(doubled.at(D).rect), Show(Rect{0, 30, 400, 160}));
}

TEST(Arrange, ATableWithoutAWindowPlacesNothing) {
    const std::vector<ControlDef> table = {{ControlId{1}, ControlId{0}, Kind::Panel, L"P", 0, 0, 10, 10, L""}};
    EXPECT_TRUE(ui::Arrange(table, 96, 100, 100, false, FakeMetrics(96)).empty());
}

}  // namespace
}  // namespace bv
