// The wizard window under Wine: switches, tabs, page routing, the version
// message, the status line, the progress display, the timer's reading of the
// mailbox, and a screenshot of every page.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/fs.h"
#include "tests/app/screenshot.h"
#include "tests/app/wizard_fixture.h"
#include "transfer/notify.h"

namespace bv {
namespace {

using test::Wizard;

// The six pages in the same order as the tab captions checked below; used to check that only one
// page is visible and to take one screenshot per page.
const ui::ControlId kPages[] = {Ctl::tbInstallFolder, Ctl::TabSheet2,  Ctl::tbSelectLangfiles,
                      Ctl::tbSireFiles,     Ctl::tbProgram,  Ctl::tbDownload};

// A scratch folder in the build tree as the current directory, so the log
// file lands there.
class InScratchDir {
public:
    // Remembers the current directory, deletes and recreates scratch-<name> beneath it so it
    // starts empty, and then makes it the current directory.
    explicit InScratchDir(const std::string& name) {
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        previous_ = cwd;
        dir_ = std::filesystem::path(cwd) / ("scratch-" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        SetCurrentDirectoryW(dir_.wstring().c_str());
    }
    // Only the current directory is restored; the scratch folder and its log stay behind.
    ~InScratchDir() { SetCurrentDirectoryW(previous_.c_str()); }
    // LogFileName is read relative to the current directory, so this works only while the object
    // is alive; it returns an empty string when the read fails.
    std::string LogText() const {
        Result<std::string> bytes = fs::ReadFile(LogFileName());
        return bytes ? bytes.value() : std::string();
    }

private:
    std::wstring previous_;
    std::filesystem::path dir_;
};

// D sets test mode, L sets logging and P sets skip, in either case, but only as the second
// character after a leading dash. "-LP" sets logging only, and "/D", "--D" and a bare "D" set
// nothing.
TEST(Switches, OnlyTheSecondCharacterOfADashParameterCounts) {
    struct Case {
        std::vector<std::wstring> params;
        bool test, log, skip;
    };
    const Case cases[] = {
        {{L"-d"}, true, false, false},      {{L"-D"}, true, false, false},
        {{L"-Dx"}, true, false, false},     {{L"-Debug"}, true, false, false},
        {{L"D"}, false, false, false},      {{L"/D"}, false, false, false},
        {{L"--D"}, false, false, false},    {{L"-L", L"-P"}, false, true, true},
        {{L"-LP"}, false, true, false},     {{L"-l", L"-p", L"-d"}, true, true, true},
        {{L"--vendor-host=x:8080"}, false, false, false},
        {{}, false, false, false},
    };
    for (const Case& c : cases) {
        // Declared before the Wizard, so the Wizard is destroyed first and the directory is
        // restored afterwards. Each case gets a freshly emptied folder, so the emptiness check
        // below sees only this case's log.
        InScratchDir dir("switches");
        Wizard w(c.params);
        // The parameter is narrowed one element at a time, which is enough for these ASCII
        // switches.
        SCOPED_TRACE(c.params.empty() ? "(none)" : std::string(c.params[0].begin(), c.params[0].end()));
        EXPECT_EQ(TestMode, c.test);
        EXPECT_EQ(DeepLogging, c.log);
        EXPECT_EQ(SkipSwitch, c.skip);
        EXPECT_EQ(w.window.TabsVisible(), c.test);
        EXPECT_EQ(IsWindowVisible(w.window.TabControl()) != FALSE, c.test);
        // The log file exists only with the log switch.
        EXPECT_EQ(std::filesystem::is_empty(std::filesystem::current_path()), !c.log);
    }
}

// Without switches, the window should show its design-time texts, selections, progress position
// 50, hidden extras and disabled Finish button.
TEST(Window, StartsOnTheFolderPageWithItsDesignState) {
    Wizard w({});
    EXPECT_EQ(w.window.ActivePage(), Ctl::tbInstallFolder);
    EXPECT_TRUE(IsWindowVisible(w.window.Handle(Ctl::tbInstallFolder)));
    EXPECT_EQ(w.window.GetText(Ctl::lblVersion), L"April 2024 Version");
    EXPECT_EQ(w.window.GetText(Ctl::pnTop), L"Bovista Installer");
    EXPECT_EQ(w.window.ItemIndex(Ctl::rgLanguage), 0);
    EXPECT_EQ(w.window.ItemIndex(Ctl::rgSireFiles), 0);
    EXPECT_EQ(w.window.ItemIndex(Ctl::rgProgram), 0);
    EXPECT_FALSE(w.window.IsVisible(Ctl::btMusic));
    EXPECT_FALSE(w.window.IsVisible(Ctl::pb));
    EXPECT_EQ(w.window.ProgressPosition(Ctl::pb), 50);
    EXPECT_FALSE(w.window.IsEnabled(Ctl::btnFinish));
    EXPECT_EQ(w.form.FSireFlag, 255);
    EXPECT_EQ(w.window.GetText(Ctl::btnNext1), L"Next    ");
    EXPECT_EQ(w.window.GetText(Ctl::btnNext5), L"Install");
    EXPECT_EQ(w.window.Items(Ctl::rgLanguage).size(), 13u);
    EXPECT_EQ(w.window.Items(Ctl::rgLanguage)[1], L"SPA Espa\u00f1ol");
    EXPECT_EQ(w.window.Items(Ctl::rgSireFiles)[0], L"USA  USA");
    EXPECT_EQ(w.window.Items(Ctl::rgProgram)[2], L"Bovista + ZOVozivu");
    // The client area is the designed 435 by 491 at 96 dots per inch.
    RECT client;
    GetClientRect(w.window.Handle(Ctl::MainF), &client);
    EXPECT_EQ(client.right, 435);
    EXPECT_EQ(client.bottom, 491);
    // The main form's caption is empty; the title text is in the pnTop banner.
    EXPECT_EQ(w.window.GetText(Ctl::MainF), L"");
}

TEST(Window, TestModeShowsEveryTabCaptionedWithItsPageName) {
    Wizard w({L"-D"});
    HWND tabs = w.window.TabControl();
    // ASSERT rather than EXPECT, because the loop below reads six items.
    ASSERT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 6);
    const wchar_t* names[] = {L"tbInstallFolder", L"TabSheet2", L"tbSelectLangfiles",
                              L"tbSireFiles",     L"tbProgram", L"tbDownload"};
    for (int i = 0; i < 6; ++i) {
        wchar_t buf[64] = L"";
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buf;
        item.cchTextMax = 64;
        SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(buf, names[i]);
    }
    // A tab opens its page, in any order.
    SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
    // TCM_SETCURSEL does not send TCN_SELCHANGE itself, so the notification the tab control would
    // send is built by hand (hwndFrom, idFrom 0, code) and sent to the main form.
    NMHDR hdr{tabs, 0, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(w.window.Handle(Ctl::MainF), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr));
    EXPECT_EQ(w.window.ActivePage(), Ctl::TabSheet2);
    // TabSheet2 is not on the Next-button path, where btnNext1 goes straight to tbSelectLangfiles,
    // so a tab is the way this test reaches it.
    EXPECT_TRUE(IsWindowVisible(w.window.Handle(Ctl::Button1)));
    EXPECT_EQ(w.window.GetText(Ctl::Edit1), L"bvlang.pol");
}

TEST(Window, NextButtonsWalkThePagesInOrder) {
    Wizard w({});
    struct Step {
        ui::ControlId button, expected;
    };
    const Step steps[] = {{Ctl::btnNext1, Ctl::tbSelectLangfiles},
                          {Ctl::btnNext3, Ctl::tbSireFiles},
                          {Ctl::btnNext4, Ctl::tbProgram},
                          {Ctl::btnNext5, Ctl::tbDownload}};
    for (const Step& s : steps) {
        w.Click(s.button);
        EXPECT_EQ(w.window.ActivePage(), s.expected);
        EXPECT_TRUE(IsWindowVisible(w.window.Handle(s.expected)));
        for (ui::ControlId other : kPages) {
            if (other != s.expected) {
                EXPECT_FALSE(IsWindowVisible(w.window.Handle(other)));
            }
        }
    }
    // A button that is not a page button changes nothing.
    w.form.NextButtons(Ctl::btMusic);
    EXPECT_EQ(w.window.ActivePage(), Ctl::tbDownload);
}

TEST(Window, InstallTakesTheProgramChoice) {
    Wizard w({L"-D"});
    w.window.ShowPage(Ctl::tbProgram);
    // Clicks the radio button at index 4; pumping lets the click's messages be handled before
    // ItemIndex is read. Install then copies the index into ProgIndex.
    SendMessageW(w.window.RadioHandle(Ctl::rgProgram, 4), BM_CLICK, 0, 0);
    w.window.PumpMessages();
    EXPECT_EQ(w.window.ItemIndex(Ctl::rgProgram), 4);
    w.Click(Ctl::btnNext5);
    EXPECT_EQ(w.form.ProgIndex, 4);
    EXPECT_EQ(w.window.ActivePage(), Ctl::tbDownload);
}

TEST(Window, EnterPressesThePageButtonButNotInTheMemo) {
    Wizard w({L"-D"});
    w.window.ShowPage(Ctl::tbSireFiles);
    // MSG fields in order are hwnd, message, wParam, lParam, time and point. Enter on a sire-file
    // radio button is consumed and presses that page's button, which moves to tbProgram.
    MSG enter{w.window.RadioHandle(Ctl::rgSireFiles, 2), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_TRUE(w.window.PreTranslate(enter));
    EXPECT_EQ(w.window.ActivePage(), Ctl::tbProgram);
    w.window.ShowPage(Ctl::tbDownload);
    MSG inMemo{w.window.Handle(Ctl::memDownload), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    // Enter inside the download memo is not consumed, so it reaches the memo; other keys are never
    // consumed.
    EXPECT_FALSE(w.window.PreTranslate(inMemo));
    MSG other{w.window.Handle(Ctl::memDownload), WM_KEYDOWN, 'A', 0, 0, {0, 0}};
    EXPECT_FALSE(w.window.PreTranslate(other));
    // Finish is disabled: Enter on its page presses nothing.
    MSG onPage{w.window.Handle(Ctl::btMusic), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    // On the download page Enter is still consumed (true), but with Finish disabled the window is
    // not destroyed.
    EXPECT_TRUE(w.window.PreTranslate(onPage));
    EXPECT_FALSE(w.window.Destroyed());
}

TEST(Window, BannerDoubleClickShowsTheVersionAndNothingElse) {
    Wizard w({});
    w.Click(Ctl::btnNext1);
    // The point (200, 20) is in client coordinates inside the banner. w.questions records the
    // message box instead of showing it, and the page and status line must stay unchanged.
    SendMessageW(w.window.Handle(Ctl::pnTop), WM_LBUTTONDBLCLK, 0, MAKELPARAM(200, 20));
    w.window.PumpMessages();
    EXPECT_EQ(w.questions.messages, std::vector<std::wstring>{L"Version 2 April 2024"});
    EXPECT_EQ(w.window.ActivePage(), Ctl::tbSelectLangfiles);
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"");
}

TEST(Window, StatusLineIsShownAndLogged) {
    InScratchDir dir("status");
    Wizard w({L"-L"});
    w.form.ShowStatus(L"Hello there");
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"Hello there");
    w.form.ShowStatus(L"");
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"");
    std::string log = dir.LogText();
    // Status lines are logged with the "(logg)" tag, and an empty status still writes a tagged
    // line.
    EXPECT_NE(log.find(":     (logg) Hello there\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(":     (logg) \r\n"), std::string::npos) << log;
}

TEST(Window, ProgressMovesOnEveryHundredthBlockOfTheRun) {
    InScratchDir dir("progress");
    Wizard w({L"-L"});
    w.form.ShowStatus(L"before");
    // 99 calls do not move the bar or change the status. Only each hundredth call updates them,
    // whatever the byte counts.
    for (int i = 1; i <= 99; ++i) w.form.ShowProgress(nullptr, 0, i * 1000);
    EXPECT_EQ(w.window.ProgressPosition(Ctl::pb), 50);
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"before");
    // The hundredth call shows only that call's size in whole KB, truncated: 103423 / 1024 =
    // 100.99, which gives "100 KB". The bar steps from 50 to 1.
    w.form.ShowProgress(nullptr, 0, 102400 + 1023);
    EXPECT_EQ(w.window.ProgressPosition(Ctl::pb), 1);
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"100 KB");
    // The counters live for the whole run: a new file goes on from there.
    for (int i = 0; i < 100; ++i) w.form.ShowProgress(nullptr, 0, 5 * 1024);
    EXPECT_EQ(w.window.ProgressPosition(Ctl::pb), 2);
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"5 KB");
    // After 100 steps the bar wraps from 100 back to 1.
    for (int i = 0; i < 98 * 100; ++i) w.form.ShowProgress(nullptr, 0, 1);
    EXPECT_EQ(w.window.ProgressPosition(Ctl::pb), 100);
    for (int i = 0; i < 100; ++i) w.form.ShowProgress(nullptr, 0, 1);
    EXPECT_EQ(w.window.ProgressPosition(Ctl::pb), 1);
    // The KB text is not logged.
    EXPECT_EQ(dir.LogText().find("KB"), std::string::npos);

    // The bar is lime on white.
    w.window.SetVisible(Ctl::pb, true);
    // 5000 more calls are 50 steps, from 1 to 51, so a quarter of the way across is filled and
    // three quarters is still empty.
    for (int i = 0; i < 50 * 100; ++i) w.form.ShowProgress(nullptr, 0, 1);
    HWND bar = w.window.Handle(Ctl::pb);
    RECT r;
    GetClientRect(bar, &r);
    HDC dc = GetDC(bar);
    COLORREF filled = GetPixel(dc, r.right / 4, r.bottom / 2);
    COLORREF empty = GetPixel(dc, r.right * 3 / 4, r.bottom / 2);
    ReleaseDC(bar, dc);
    EXPECT_EQ(filled, RGB(0, 255, 0));
    EXPECT_EQ(empty, RGB(255, 255, 255));
}

TEST(Window, TimerActsOnTheMailboxAndResetsIt) {
    Wizard w({});
    // Every "next file" the timer starts is a request for the batch's front entry.
    int nextCalls = 0;
    // The stub counts each fetch and always fails as unreachable, so every file started is seen
    // and the batch can go no further.
    w.form.Services.FetchFile = [&](const std::wstring&, const std::wstring&) -> Result<void> {
        ++nextCalls;
        return Error(DownloadError::Unreachable, L"offline");
    };
    w.form.InstallFolder = L"C:\\X\\";
    // Five entries, so one failed fetch still leaves files in the batch. The second field
    // ("F.___") is the name joined to InstallFolder in the "Not saved" line.
    for (int i = 0; i < 5; ++i) w.form.Batchlist->push_back({L"f.___", L"F.___"});

    // A running status is shown on every tick until the next reset.
    Notify.Init(NotifyCode::Download);
    Notify.SetStatus(L"2048 bytes");
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"2048 bytes");
    w.window.SetText(Ctl::pnBottom, L"");
    // The running status is not used up by a tick; it is shown again after the panel was cleared.
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"2048 bytes");
    EXPECT_EQ(nextCalls, 0);

    // A saved file: its line is shown and the next file starts (and fails
    // here, which leaves Download with "Not saved: " and the flag down).
    Notify.AddLine(L"Saved to C:\\BV500\\ZODed.___");
    Notify.SetReady(true);
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"Saved to C:\\BV500\\ZODed.___");
    EXPECT_EQ(nextCalls, 1);
    TNotify::Fields f = Notify.Read();
    EXPECT_EQ(f.nfCode, NotifyCode::Download);
    EXPECT_FALSE(f.nfReady);
    EXPECT_EQ(f.nfReturnList, std::vector<std::wstring>{L"Not saved: C:\\X\\F.___"});
    // A stalled batch: no tick starts anything any more.
    w.form.NotifyTimerTimer();
    EXPECT_EQ(nextCalls, 1);

    // The music file's notice starts nothing and shows nothing.
    w.window.SetText(Ctl::pnBottom, L"");
    Notify.Init(NotifyCode::Download);
    // A saved line for the .mid file neither shows text nor starts a fetch.
    Notify.Post({L"Saved to C:\\BV500\\ipanema.mid"});
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"");
    EXPECT_EQ(nextCalls, 1);

    // A result arriving under Idle is dropped.
    Notify.Post({L"ResponseAbort"});
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"");
    EXPECT_FALSE(Notify.Read().nfReady);

    // A failed answer that then breaks: both lines, in order, under Download.
    Notify.Init(NotifyCode::Download);
    // After Init this tick makes the second fetch. Both lines are handled in order, so the status
    // ends on the last one.
    Notify.Post({L"Failed", L"ResponseAbort"});
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"ResponseAbort");
    EXPECT_EQ(nextCalls, 2);

    // Hello: one message box with every line; FileList: count, then each line;
    // FileSent: "File Sent ".
    Notify.Init(NotifyCode::Hello);
    Notify.Post({L"pong", L"v2"});
    w.form.NotifyTimerTimer();
    // Hello joins "Successful : " and each line with CRLF into a single message.
    EXPECT_EQ(w.questions.messages, std::vector<std::wstring>{L"Successful : pong\r\nv2\r\n"});
    Notify.Init(NotifyCode::FileList);
    Notify.Post({L"a.dat", L"b.dat"});
    w.form.NotifyTimerTimer();
    // FileList leaves the status showing its last line.
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"b.dat");
    Notify.Init(NotifyCode::FileSent);
    Notify.Post({});
    w.form.NotifyTimerTimer();
    EXPECT_EQ(w.window.GetText(Ctl::pnBottom), L"File Sent ");
    EXPECT_EQ(nextCalls, 2);
}

// Another program holding the log open without sharing: the line is lost,
// the caller never knows, and the next call after the lock appends again.
TEST(Log, ALockedFileLosesTheLineOnly) {
    InScratchDir dir("locked");
    // Reset before and after, so DeepLogging and the rest of the process state do not carry over
    // between tests. The log is read before the second reset.
    test::ResetProcessState();
    DeepLogging = true;
    WriteLog(L"first");
    // Share mode 0 keeps any other open of the file failing while this handle is held.
    HANDLE lock = CreateFileW(LogFileName().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    WriteLog(L"while locked");
    CloseHandle(lock);
    WriteLog(L"after");
    std::string log = dir.LogText();
    test::ResetProcessState();
    EXPECT_NE(log.find(":  first\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("while locked"), std::string::npos) << log;
    EXPECT_NE(log.find(":  after\r\n"), std::string::npos) << log;
    // Three line ends in all, including those of "first" and "after"; the locked write adds none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST(Window, SafeFocusNeedsAVisibleEnabledControl) {
    Wizard w({});
    // The folder page's list took the focus when the page was shown.
    ASSERT_EQ(GetForegroundWindow(), w.window.Handle(Ctl::MainF));
    EXPECT_TRUE(w.window.HasFocus(Ctl::lbxInstallFolder));
    EXPECT_TRUE(w.window.SafeFocus(Ctl::edInstallFolder));
    EXPECT_TRUE(w.window.HasFocus(Ctl::edInstallFolder));
    // SafeFocus returns false, and moves no focus, for a control that is hidden or disabled;
    // btMusic and MediaPlayer1 are not visible at start.
    EXPECT_FALSE(w.window.SafeFocus(Ctl::btnFinish));  // on a hidden page, and disabled
    EXPECT_FALSE(w.window.SafeFocus(Ctl::btMusic));
    EXPECT_FALSE(w.window.SafeFocus(Ctl::MediaPlayer1));
}

TEST(Window, FinishClosesTheWindowAndLogsIt) {
    InScratchDir dir("finish");
    Wizard w({L"-L", L"-D"});
    w.window.ShowPage(Ctl::tbDownload);
    // Finish starts disabled, so it is enabled by hand before it is clicked.
    w.window.SetEnabled(Ctl::btnFinish, true);
    w.Click(Ctl::btnFinish);
    EXPECT_TRUE(w.window.Destroyed());
    // Closing the form also releases the batch list and leaves the pointer null.
    EXPECT_EQ(w.form.Batchlist, nullptr);
    std::string log = dir.LogText();
    // The final log line is exactly 34 bytes. A log shorter than that makes size() - 34 wrap and
    // substr throw.
    EXPECT_EQ(log.substr(log.size() - 34), ":  Closing form and application.\r\n");
}

TEST(Window, ScreenshotOfEveryPage) {
    Wizard w({L"-D"});
    // The folder is relative to the current directory; SaveWindowPng would also create it.
    std::filesystem::create_directories("screenshots");
    for (ui::ControlId page : kPages) {
        w.window.ShowPage(page);
        // The download page gets a memo line and is shown with its bar and music button, which
        // start hidden.
        if (page == Ctl::tbDownload) {
            w.window.AddLine(Ctl::memDownload, L"Downloading C:\\BV500\\ZODed.___ ...");
            w.window.SetVisible(Ctl::pb, true);
            w.window.SetVisible(Ctl::btMusic, true);
        }
        // RDW_UPDATENOW with RDW_ALLCHILDREN repaints the form and every child at once, so the
        // captured pixels show the page just selected.
        RedrawWindow(w.window.Handle(Ctl::MainF), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        w.window.PumpMessages();
        // The file is named after the page's name from DefOf, narrowed one element at a time.
        std::wstring name = DefOf(page).name;
        std::string file = "screenshots/" + std::string(name.begin(), name.end()) + ".png";
        EXPECT_TRUE(test::SaveWindowPng(w.window.Handle(Ctl::MainF), file)) << file;
        // More than 1000 bytes is a rough check that a real image was written, not just the chunk
        // headers.
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }
}

}  // namespace
}  // namespace bv
