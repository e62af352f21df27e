// The real wizard window in the test process: created, filled and shown as
// program start does, with the modal questions answered by the test.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MainU.h"
#include "app/layout.h"
#include "platform/http_transport.h"
#include "platform/ui_handover.h"
#include "platform/win32/wizard_window.h"
#include "tests/support/page_walk.h"
#include "tests/support/recording_questions.h"
#include "transfer/dmClient.h"
#include "util/log.h"
#include "base/error.h"
#include "util/test_switches.h"

namespace bv::test {

// Switches and the log are process-wide: every wizard starts from a clean slate.
inline void ResetProcessState() {
    TestMode = false;
    SkipSwitch = false;
    SetTestSwitches();
}

struct Wizard {
    // `prepare` runs before window creation (to set services up); the timer
    // ticks every `timerMs`.
    explicit Wizard(std::vector<std::wstring> params, std::function<void(TMainF&)> prepare = nullptr,
                    UINT timerMs = 4000) {
        ResetProcessState();
        form.ParamsHook = [params] { return params; };
        if (prepare) prepare(form);
        window.Create(form, timerMs);
        MainF = &form;
        form.FormCreate();
        // The transfer client as the program composes it: the system's
        // internet API, its events handed to this thread's window messages.
        TdmClient::Setup setup;
        setup.transport = http::MakeSystemTransport();
        setup.ownHandover = MakeWindowHandover();
        module = std::make_unique<TdmClient>(std::move(setup));
        form.FormShow();
        window.Show();
        window.PumpMessages();
    }
    ~Wizard() {
        if (!window.Destroyed()) window.Close();
        module.reset();
        MainF = nullptr;
        window.PumpMessages();
        ResetProcessState();
    }
    // Presses `button` and handles the window's messages until a download
    // it started has handed its outcome back, as a user who waits does.
    void Click(ui::ControlId button) {
        SendMessageW(window.Handle(button), BM_CLICK, 0, 0);
        window.PumpMessages();
        AwaitFetched();
    }
    // Handles the window's messages while a worker fetches a file, until its
    // outcome (and any file that waited for it) is in, at most `ms`.
    bool AwaitFetched(int ms = 120000) {
        DWORD start = GetTickCount();
        while (form.Fetching() && !window.Destroyed()) {
            if (GetTickCount() - start > static_cast<DWORD>(ms)) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            window.PumpMessages();
        }
        return true;
    }
    // Walks the pages with the given choices (a sire of -1 keeps the page's
    // own) and presses Install; `during` runs right after. Then ticks the
    // timer until the batch has finished or stands still. False when the
    // folder page refused.
    bool Install(const std::wstring& folder, int language, int sire, int program,
                 const std::function<void()>& during = nullptr) {
        PageChoices choices{folder, language, sire >= 0 ? std::optional<int>(sire) : std::nullopt, program};
        if (!WalkPages(window, [this](ui::ControlId button) { Click(button); }, choices)) return false;
        if (during) during();
        TickUntilFinished();
        return true;
    }
    // Lets the timer tick, the window's messages handled before each tick,
    // until Finish is enabled or `most` ticks have gone by.
    bool TickUntilFinished(int most = 12) {
        bool finished = test::TickUntilFinished(
            window,
            [this] {
                AwaitFetched();
                window.PumpMessages();
                form.OnTimer();  // guarded, as the window's timer runs it
                AwaitFetched();
            },
            most);
        window.PumpMessages();
        return finished;
    }

    RecordingQuestions questions;
    win32::WizardWindow window{WizardLayout(), questions};
    TMainF form{window};
    std::unique_ptr<TdmClient> module;
};

}  // namespace bv::test
