// The wizard's pages walked as an operator does: the folder, then the
// language, the sire file and the program, each chosen or left to the page,
// then Install. One walk for the tests over the in-memory view and over the
// real window; the unattended mode keeps its own, which reports as it goes.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/controls.h"
#include "platform/ui.h"

namespace bv::test {

struct PageChoices {
    std::wstring folder;
    // An item of each page's group; none keeps the page's own choice.
    std::optional<int> language = std::nullopt, sire = std::nullopt, program = std::nullopt;
};

// Walks to Install, pressing each page's button with `click`; false when
// the folder page refused to go on (nothing further is pressed).
inline bool WalkPages(ui::View& view, const std::function<void(ui::ControlId)>& click, const PageChoices& choices) {
    view.SetText(Ctl::edInstallFolder, choices.folder);
    click(Ctl::btnNext1);
    if (view.ActivePage() != Ctl::tbSelectLangfiles) return false;
    if (choices.language) view.SetItemIndex(Ctl::rgLanguage, *choices.language);
    click(Ctl::btnNext3);
    if (choices.sire) view.SetItemIndex(Ctl::rgSireFiles, *choices.sire);
    click(Ctl::btnNext4);
    if (choices.program) view.SetItemIndex(Ctl::rgProgram, *choices.program);
    click(Ctl::btnNext5);
    return true;
}

// Lets the wizard's timer tick (`tick` runs one) until `done` holds, at most
// `most` ticks: a batch moves one step per tick, so a batch of a few files
// ends within a dozen. Answers whether `done` held.
inline bool TickUntil(const std::function<void()>& tick, const std::function<bool()>& done, int most = 12) {
    for (int n = 0; n < most && !done(); ++n) tick();
    return done();
}

// Ticks until Finish is enabled (the batch has finished) or the ticks run out.
inline bool TickUntilFinished(ui::View& view, const std::function<void()>& tick, int most = 12) {
    return TickUntil(tick, [&view] { return view.IsEnabled(Ctl::btnFinish); }, most);
}

}  // namespace bv::test
