// The wizard's handlers natively, over the in-memory view and a scratch
// drive C:, so a whole installation runs under the sanitizers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app/MainU.h"
#include "app/layout.h"
#include "app/unattended.h"
#include "platform/fs.h"
#include "platform/partial_file.h"
#include "platform/ui_handover.h"
#include "tests/app/memory_view.h"
#include "tests/support/fake_services.h"
#include "tests/support/page_walk.h"
#include "tests/support/scratch_dir.h"
#include "transfer/dmClient.h"
#include "transfer/notify.h"
#include "util/log.h"
#include "util/test_switches.h"
#include "tests/support/text.h"

namespace bv {
namespace {

class WizardLogic : public testing::Test {
protected:
    void SetUp() override {
        fs::MapDrive(L'C', drive_.host());
        TestMode = SkipSwitch = false;
        Wire(form_);
        module_ = std::make_unique<TdmClient>();
        form_.FormShow();
    }
    void TearDown() override { module_.reset(); }

    // Attaches a form to the view, gives it the fakes and creates it.
    void Wire(TMainF& form) {
        view_.Attach(form);
        fake_.Install(form.Services);
        form.ParamsHook = [] { return std::vector<std::wstring>{}; };
        form.FormCreate();
    }

    // The pages walked over the handlers, as the in-memory window has them.
    bool Walk(const test::PageChoices& choices) {
        return test::WalkPages(view_, [this](ui::ControlId button) { form_.OnClick(button); }, choices);
    }

    test::ScratchDir drive_;
    test::MemoryView view_;
    TMainF form_{view_};
    std::unique_ptr<TdmClient> module_;
    // Its whileFetching runs while the window's thread is held by a fetch.
    test::FakeServices fake_ = [] {
        test::FakeServices fake;
        fake.body = "data";
        return fake;
    }();

    std::wstring Unzipped() const { return fake_.unzips.empty() ? L"" : fake_.unzips.back().first; }
    std::vector<std::wstring> Links() const {
        std::vector<std::wstring> links;
        for (const auto& [target, link] : fake_.links) links.push_back(link + L" -> " + target);
        return links;
    }
};

TEST_F(WizardLogic, SpanishCanadaWithTheFallbackArchive) {
    fake_.missing = {L"basefiles_spa.zip"};
    ASSERT_TRUE(Walk({.folder = L"  C:\\Farm\\BV500\\  ", .language = 1, .sire = 1}));
    EXPECT_EQ(form_.InstallFolder, L"C:\\Farm\\BV500\\");
    test::TickUntilFinished(view_, [this] { form_.OnTimer(); });

    EXPECT_EQ(fake_.Names(), (std::vector<std::wstring>{L"ipanema.mid", L"zoded.___", L"bvlang.spa", L"bvsires.cdn",
                                                     L"basefiles_spa.zip", L"basefiles.zip"}));
    EXPECT_EQ(Unzipped(), L"basefiles_spa.zip");
    EXPECT_EQ(Links(), std::vector<std::wstring>{L"C:\\Desktop\\Bovista 500.lnk -> C:\\Farm\\BV500\\ZODed.exe"});
    std::vector<std::wstring> files = fs::FindFiles(L"C:\\Farm\\BV500", L"*");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"BaseFiles.zip", L"ZODed.exe", L"bvlang.spa", L"bvsires.cdn",
                                                L"ipanema.mid"}));
    EXPECT_TRUE(view_.IsEnabled(Ctl::btnFinish));
    EXPECT_TRUE(view_.HasFocus(Ctl::btnFinish));
    EXPECT_FALSE(view_.IsVisible(Ctl::pb));
    EXPECT_EQ(view_.Lines(Ctl::memDownload).size(), 6u);  // five files started and "Done"
    form_.OnClick(Ctl::btnFinish);
    EXPECT_TRUE(view_.closed);
    EXPECT_EQ(form_.Batchlist, nullptr);
}

// A reinstall over what is already there, by what the vendor's signed list
// says: a start-up variant it does not name is not asked for (the generic
// archive stands in, whatever the folder holds); a file whose installed copy
// it gives (the ".exe" of a program file, the file itself otherwise) is not
// fetched, its partial file goes, and the archive already there is
// extracted as after a download; a file that arrives but cannot take its
// target's place stalls the batch and is said on the status line and in
// the error box, with the full path and the system's reason, until a new
// batch starts.
TEST_F(WizardLogic, AReinstallFetchesOnlyWhatTheListSaysChanged) {
    const std::wstring folder = L"C:\\Farm";
    const std::vector<std::wstring> installed = {L"ipanema.mid", L"ZODed.exe", L"bvlang.spa", L"bvsires.cdn",
                                                 L"BaseFiles.zip"};
    ASSERT_TRUE(fs::ForceDirectories(folder));
    const std::wstring refused = L"Cannot create file \"" + folder + L"\\bvsires.cdn\". " +
                                 os::NativeText(Error(SystemCode(32), L""));
    struct Case {
        const char* name;
        std::set<std::wstring> unlisted, upToDate, notPlaced;
        std::vector<std::wstring> requested;
        bool finished;
    };
    const Case cases[] = {
        {"the Spanish variant is not in the list", {L"basefiles_spa.zip"}, {}, {},
         {L"zoded.___", L"bvlang.spa", L"bvsires.cdn", L"basefiles.zip"}, true},
        {"everything up to date", {L"basefiles_spa.zip"}, {L"zoded.___", L"bvlang.spa", L"bvsires.cdn", L"basefiles.zip"},
         {}, {}, true},
        {"only the program changed", {L"basefiles_spa.zip"}, {L"bvlang.spa", L"bvsires.cdn", L"basefiles.zip"}, {},
         {L"zoded.___"}, true},
        {"the variant itself up to date", {}, {L"zoded.___", L"bvlang.spa", L"bvsires.cdn", L"basefiles_spa.zip"}, {},
         {}, true},
        {"the sire file cannot be put in place", {L"basefiles_spa.zip"}, {L"zoded.___", L"bvlang.spa"},
         {L"bvsires.cdn"}, {L"bvsires.cdn"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::wstring& name : installed) ASSERT_TRUE(fs::WriteFile(folder + L"\\" + name, "installed"));
        fake_.urls.clear();
        fake_.checked.clear();
        fake_.discarded.clear();
        fake_.unzips.clear();
        fake_.unlisted = c.unlisted;
        fake_.upToDate = c.upToDate;
        fake_.notPlaced = c.notPlaced;
        view_.questions_.errors.clear();
        view_.SetEnabled(Ctl::btnFinish, false);
        TMainF form{view_};
        Wire(form);
        form.FormShow();
        ASSERT_TRUE(test::WalkPages(view_, [&form](ui::ControlId b) { form.OnClick(b); },
                                    {.folder = folder, .language = 1, .sire = 1}))
            << testing::PrintToString(view_.GetText(Ctl::pnBottom)) << testing::PrintToString(view_.questions_.messages);
        test::TickUntil([&form] { form.OnTimer(); }, [&] { return view_.IsEnabled(Ctl::btnFinish) || form.Stalled(); });
        EXPECT_EQ(fake_.Names(), c.requested);
        // The program is asked for by its installed copy.
        ASSERT_FALSE(fake_.checked.empty());
        EXPECT_EQ(fake_.checked.front(), L"zoded.___ -> " + folder + L"\\ZODed.exe");
        EXPECT_EQ(view_.IsEnabled(Ctl::btnFinish), c.finished);
        if (c.finished) {
            ASSERT_EQ(fake_.unzips.size(), 1u);
            EXPECT_EQ(fake_.unzips[0].second, folder + L"\\");
            EXPECT_TRUE(view_.questions_.errors.empty());
            // What an up-to-date file had kept of an earlier download goes,
            // and the memo says it is up to date instead of fetching it.
            std::vector<std::wstring> memo = view_.Lines(Ctl::memDownload);
            if (c.upToDate.count(L"zoded.___")) {
                EXPECT_NE(std::find(fake_.discarded.begin(), fake_.discarded.end(), folder + L"\\ZODed.___"),
                          fake_.discarded.end());
                EXPECT_NE(std::find(memo.begin(), memo.end(), L"Up to date: " + folder + L"\\ZODed.exe"), memo.end());
            }
            if (c.upToDate.count(L"basefiles.zip")) {
                EXPECT_NE(std::find(memo.begin(), memo.end(), L"Up to date: " + folder + L"\\BaseFiles.zip"),
                          memo.end());
            }
        } else {
            EXPECT_TRUE(form.Stalled());
            EXPECT_TRUE(view_.IsVisible(Ctl::btnRetry));
            EXPECT_EQ(view_.GetText(Ctl::pnBottom), refused);
            EXPECT_EQ(view_.questions_.errors, std::vector<std::wstring>{refused});
            EXPECT_TRUE(fake_.unzips.empty());
            // A new batch starts without the last one's Retry.
            fake_.notPlaced.clear();
            form.DoDownloads();
            EXPECT_FALSE(view_.IsVisible(Ctl::btnRetry));
            EXPECT_FALSE(form.Stalled());
        }
        EXPECT_EQ(fs::ReadFile(folder + L"\\ZODed.exe").value(), c.upToDate.count(L"zoded.___") ? "installed" : "data");
        form.OnClose();
    }
    fake_.unlisted.clear();
    fake_.upToDate.clear();
    fake_.notPlaced.clear();
    view_.Attach(form_);
}

// The maintenance page's download of the test file keeps nothing of it when
// it fails: there is no Retry there to continue it.
TEST_F(WizardLogic, AFailedTestDownloadLeavesNoPartialFile) {
    fake_.missing = {L"zoded.___"};
    form_.OnClick(Ctl::Button1);
    EXPECT_EQ(view_.GetText(Ctl::pnBottom), L"FAIL download c:\\try\\zoded.___");
    EXPECT_EQ(fake_.discarded, std::vector<std::wstring>{L"c:\\try\\zoded.___"});
}

// The window builds itself from the table: one window entry, every id once
// (it tells the controls apart), every parent listed before its children.
TEST(WizardLayoutTable, IdsAreUniqueAndParentsComeFirst) {
    std::set<ui::ControlId> seen;
    int windows = 0;
    for (const ui::ControlDef& def : WizardLayout()) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(def.id));
        if (def.kind == ui::Kind::Window) {
            ++windows;
        } else {
            EXPECT_TRUE(seen.count(def.parent)) << "parent listed first";
        }
        EXPECT_TRUE(seen.insert(def.id).second) << "id used once";
    }
    EXPECT_EQ(windows, 1);
}

// Each program's files, in order, as the log tells the batch, and its
// shortcut; the language and sire files follow the program's.
TEST_F(WizardLogic, EveryProgramHasItsBatchAndShortcut) {
    test::ScratchDir cwd;
    cwd.Enter();
    SetTestSwitches();
    DeepLogging = true;
    struct Case {
        int language, sire, program;
        std::vector<std::string> added;  // after "DoDownloads, Batchlist.add = "
        std::wstring link;
    };
    const Case cases[] = {
        {0, 6, 0, {"zoded.___;ZODed.___", "basefiles.zip;BaseFiles.zip"}, L"Bovista 500.lnk -> C:\\P\\ZODed.exe"},
        {0, 6, 1, {"zovozivu.___;ZOVozivu.___", "ruvuvevu.___;RUVuvevu.___", "basefiles.zip;BaseFiles.zip"},
         L"BV Client.lnk -> C:\\P\\ZOVozivu.exe"},
        {0, 6, 2,
         {"zoded.___;ZODed.___", "zovozivu.___;ZOVozivu.___", "ruvuvevu.___;RUVuvevu.___",
          "basefiles.zip;BaseFiles.zip"},
         L"Bovista 500.lnk -> C:\\P\\ZODed.exe"},
        {0, 6, 3, {"bvcon.___;ZODed.___", "basefiles.zip;BaseFiles.zip"}, L"Bovista 500.lnk -> C:\\P\\ZODed.exe"},
        {0, 6, 4, {"rangerwin.___;RangerWin.___", "basefiles.zip;BaseFiles.zip"}, L"Ranger.lnk -> C:\\P\\RangerWin.exe"},
        {2, 3, 5,
         {"lumenwin.___;ZODed.___", "bvlang.ita;bvlang.ita", "bvsires.ita;bvsires.ita", "basefiles.zip;BaseFiles.zip"},
         L"Bovista Lumen.lnk -> C:\\P\\ZODed.exe"},
    };
    const std::string marker = "DoDownloads, Batchlist.add = ";
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.program);
        fake_.links.clear();
        ASSERT_TRUE(Walk({L"C:\\P", c.language, c.sire, c.program}));
        test::TickUntilFinished(view_, [this] { form_.OnTimer(); });
        view_.SetEnabled(Ctl::btnFinish, false);

        Result<std::string> read = fs::ReadFile(LogFileName());
        ASSERT_TRUE(read);
        const std::string& log = read.value();
        std::vector<std::string> added;
        for (size_t at = log.find(marker, seen); at != std::string::npos; at = log.find(marker, at + 1)) {
            size_t end = log.find_first_of("\r\n", at);
            added.push_back(log.substr(at + marker.size(), end - at - marker.size()));
            seen = end;
        }
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(Links(), std::vector<std::wstring>{L"C:\\Desktop\\" + c.link});
    }
    SetTestSwitches();
}

// Every page takes the focus when it is shown, so a key pressed next goes to
// a control on it: the folder list, the checked radio item, the memo while
// the batch runs and Finish once it is enabled.
TEST_F(WizardLogic, EveryPageShownTakesTheFocus) {
    EXPECT_TRUE(view_.HasFocus(Ctl::lbxInstallFolder));
    view_.SetText(Ctl::edInstallFolder, L"C:\\Focus");
    struct Step {
        ui::ControlId button, focus;
    };
    const Step steps[] = {{Ctl::btnNext1, Ctl::rgLanguage},
                          {Ctl::btnNext3, Ctl::rgSireFiles},
                          {Ctl::btnNext4, Ctl::rgProgram},
                          {Ctl::btnNext5, Ctl::memDownload}};
    std::vector<std::string> focusWhileFetching;
    fake_.whileFetching = [&](const std::wstring&) {
        focusWhileFetching.push_back(view_.HasFocus(Ctl::memDownload) ? "memo" : "elsewhere");
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(s.button));
        form_.OnClick(s.button);
        EXPECT_TRUE(view_.HasFocus(s.focus));
    }
    // The music file was fetched from the folder page; the batch's files
    // while the memo had the focus.
    EXPECT_EQ(focusWhileFetching.front(), "elsewhere");
    EXPECT_EQ(focusWhileFetching.back(), "memo");
    test::TickUntilFinished(view_, [this] { form_.OnTimer(); });
    ASSERT_TRUE(view_.IsEnabled(Ctl::btnFinish));
    EXPECT_TRUE(view_.HasFocus(Ctl::btnFinish));
    // Pages opened by their tabs in test mode take it too.
    view_.ShowPage(Ctl::TabSheet2);
    EXPECT_TRUE(view_.HasFocus(Ctl::Edit1));
    view_.ShowPage(Ctl::tbDownload);
    EXPECT_TRUE(view_.HasFocus(Ctl::btnFinish));
    view_.ShowPage(Ctl::tbInstallFolder);
    EXPECT_TRUE(view_.HasFocus(Ctl::lbxInstallFolder));
}

// The downloads hold the window's thread: the whole window is painted before
// the batch's first file, and again with each memo line, before it is fetched.
TEST_F(WizardLogic, TheWindowIsPaintedBeforeEachFileIsFetched) {
    struct Seen {
        std::wstring file;
        int repaints;
        std::wstring lastLine;
    };
    std::vector<Seen> seen;
    fake_.whileFetching = [&](const std::wstring& name) {
        std::vector<std::wstring> lines = view_.Lines(Ctl::memDownload);
        seen.push_back({name, view_.repaints[Ctl::MainF], lines.empty() ? L"" : lines.back()});
    };
    ASSERT_TRUE(Walk({.folder = L"C:\\Paint"}));
    test::TickUntilFinished(view_, [this] { form_.OnTimer(); });
    ASSERT_EQ(seen.size(), 4u);  // the music file, then the batch's three
    EXPECT_EQ(seen[0].file, L"ipanema.mid");
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(std::string(seen[i].file.begin(), seen[i].file.end()));
        EXPECT_GT(seen[i].repaints, seen[i - 1].repaints);
        EXPECT_EQ(seen[i].lastLine.rfind(L"Downloading C:\\Paint\\", 0), 0u) << "its memo line shown";
    }
}

// A close asked while a file arrives (the in-memory window closes at once)
// lets that file end; no tick starts another, nor the finish.
TEST_F(WizardLogic, ACloseDuringADownloadStartsNoFurtherFile) {
    fake_.whileFetching = [&](const std::wstring& name) {
        if (name == L"zoded.___") view_.PostClose();
    };
    ASSERT_TRUE(Walk({.folder = L"C:\\Closed"}));
    ASSERT_TRUE(view_.closed);
    for (int tick = 0; tick < 8; ++tick) form_.OnTimer();
    EXPECT_EQ(fake_.Names(), (std::vector<std::wstring>{L"ipanema.mid", L"zoded.___"}));
    EXPECT_TRUE(fs::FileExists(L"C:\\Closed\\ZODed.___"));
    EXPECT_FALSE(view_.IsEnabled(Ctl::btnFinish));
    EXPECT_EQ(Unzipped(), L"");
    EXPECT_TRUE(Links().empty());
}

TEST_F(WizardLogic, ProgressCreepsEveryHundredBlocksAndWraps) {
    for (int i = 1; i <= 99; ++i) form_.ShowProgress(nullptr, 0, 2048);
    EXPECT_EQ(view_.ProgressPosition(Ctl::pb), 50);
    EXPECT_EQ(view_.repaints[Ctl::pb], 0);
    form_.ShowProgress(nullptr, 0, 3 * 1024 + 1023);
    EXPECT_EQ(view_.ProgressPosition(Ctl::pb), 1);
    EXPECT_EQ(view_.GetText(Ctl::pnBottom), L"3 KB");
    EXPECT_EQ(view_.barColor, 0x00FF00u);
    for (int i = 0; i < 100 * 100; ++i) form_.ShowProgress(nullptr, 0, int64_t{1} << 40);
    EXPECT_EQ(view_.ProgressPosition(Ctl::pb), 1);
    EXPECT_EQ(view_.GetText(Ctl::pnBottom), L"1073741824 KB");
    EXPECT_EQ(view_.repaints[Ctl::pb], 101);
}

// ---- The folder page's write check ----

// Makes a host folder refuse new files, or lets it take them again. Root
// ignores permissions, so for root the folder gets the immutable attribute
// (which binds root too) where the file system has it. Answers whether the
// folder now refuses a new file.
bool LockFolder(const std::string& path, bool lock) {
    if (geteuid() != 0) {
        ::chmod(path.c_str(), lock ? 0555 : 0755);
    } else {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = lock ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    std::string probe = path + "/lock-check";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

// With workers, each file is fetched off the window's thread: the handlers
// return at once, the batch's first file waits for the music file's
// outcome, the memo line reaches the window through the hand-over, and a
// close during a file asks first: No keeps it going, Yes stops it (the fetch
// sees the stop) before the window closes.
TEST_F(WizardLogic, FetchesOffTheWindowsThreadAndAStopEndsTheFile) {
    auto handover = std::make_unique<PumpedHandover>();
    PumpedHandover& pump = *handover;
    form_.FetchOnWorkers(std::move(handover));
    std::atomic<bool> inProgramFile{false}, sawStop{false};
    auto fake = form_.Services.FetchFile;
    form_.Services.FetchFile = [&](const std::wstring& url, const std::wstring& path) -> Result<void> {
        if (test::FakeServices::NameOf(url) != L"zoded.___") return fake(url, path);
        inProgramFile = true;
        for (int i = 0; i < 1000 && !form_.FetchStopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawStop = form_.FetchStopped();
        return Error(DownloadError::Stopped, L"The download was stopped");
    };
    // The folder page's Next returns at once too: the vendor's list is
    // checked by a worker, and the page goes on when its outcome is in.
    bool listAwaited = false;
    auto click = [&](ui::ControlId button) {
        form_.OnClick(button);
        if (button != Ctl::btnNext1) return;
        listAwaited = view_.ActivePage() == Ctl::tbInstallFolder && form_.Fetching() &&
                      !view_.IsEnabled(Ctl::btnNext1) && !view_.GetText(Ctl::pnBottom).empty();
        for (int i = 0; i < 500 && view_.ActivePage() == Ctl::tbInstallFolder; ++i) pump.Pump(10);
        // The page answers again, and the status line no longer says it checks.
        EXPECT_TRUE(view_.IsEnabled(Ctl::btnNext1));
        EXPECT_EQ(view_.GetText(Ctl::pnBottom), L"");
    };
    ASSERT_TRUE(test::WalkPages(view_, click, {.folder = L"C:\\Farm"}));
    EXPECT_TRUE(listAwaited);
    EXPECT_EQ(fake_.listChecks.size(), 1u);
    EXPECT_EQ(view_.ActivePage(), Ctl::tbDownload);
    EXPECT_TRUE(form_.Fetching());
    for (int i = 0; i < 500 && !inProgramFile; ++i) pump.Pump(10);
    ASSERT_TRUE(inProgramFile) << "the batch did not go on after the music file";
    EXPECT_TRUE(form_.MusicFetched);
    for (int i = 0; i < 100 && view_.Lines(Ctl::memDownload).empty(); ++i) pump.Pump(10);
    EXPECT_EQ(view_.Lines(Ctl::memDownload), std::vector<std::wstring>{L"Downloading C:\\Farm\\ZODed.___ ..."});
    EXPECT_TRUE(form_.Fetching());

    view_.questions_.yesNo = {false, true};
    EXPECT_FALSE(form_.OnCloseQuery());
    EXPECT_TRUE(form_.Fetching());
    EXPECT_FALSE(form_.FetchStopped());
    EXPECT_TRUE(form_.OnCloseQuery());
    EXPECT_TRUE(sawStop);
    form_.OnClose();
    EXPECT_EQ(view_.questions_.yesNoAsks,
              (std::vector<std::wstring>(2, L"A download is in progress. Stop it and close?")));
    EXPECT_EQ(fake_.Names(), std::vector<std::wstring>{L"ipanema.mid"});
    EXPECT_EQ(form_.Batchlist, nullptr);
}

// While the folder page's checks run, its Next and folder choice are
// disabled (a second Next is no second check) and a close stops them: the
// list's fetch sees the stop, its outcome is never acted on, and nothing is
// told of a page left.
TEST_F(WizardLogic, AClosingWindowStopsTheFolderPagesChecks) {
    auto handover = std::make_unique<PumpedHandover>();
    PumpedHandover& pump = *handover;
    form_.FetchOnWorkers(std::move(handover));
    std::atomic<int> checks{0};
    std::atomic<bool> sawStop{false};
    form_.Services.CheckList = [&](const std::wstring&) -> Result<void> {
        ++checks;
        for (int i = 0; i < 1000 && !form_.FetchStopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawStop = form_.FetchStopped();
        return Error(DownloadError::Stopped, L"The download was stopped");
    };
    int told = 0;
    form_.OnFolderPageLeft = [&told](bool) { ++told; };
    view_.SetText(Ctl::edInstallFolder, L"C:\\Farm");
    form_.OnClick(Ctl::btnNext1);
    for (int i = 0; i < 1000 && checks == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(checks, 1);
    EXPECT_TRUE(form_.Fetching());
    EXPECT_FALSE(view_.IsEnabled(Ctl::btnNext1));
    EXPECT_FALSE(view_.IsEnabled(Ctl::edInstallFolder));
    EXPECT_FALSE(view_.IsEnabled(Ctl::lbxInstallFolder));
    EXPECT_EQ(view_.GetText(Ctl::pnBottom), L"Checking the connection and the vendor's list of files ...");
    form_.OnClick(Ctl::btnNext1);
    pump.Pump(10);
    EXPECT_EQ(view_.ActivePage(), Ctl::tbInstallFolder);

    view_.questions_.yesNo = {true};
    EXPECT_TRUE(form_.OnCloseQuery());
    EXPECT_TRUE(sawStop) << "the list's fetch did not see the stop";
    form_.OnClose();
    pump.Pump(10);
    EXPECT_EQ(checks, 1) << "a second Next checked again";
    EXPECT_EQ(view_.questions_.yesNoAsks.size(), 1u);
    EXPECT_EQ(view_.ActivePage(), Ctl::tbInstallFolder);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(fake_.urls.empty()) << "the music file was fetched after the close";
}

// With workers, the unattended mode walks on from the folder page once the
// outcome of its checks is handed back, whatever it is: the installation, a
// list the vendor did not sign (7), no connection (3), a check that threw
// (3). None leaves the run waiting, and a refusal closes the window from
// inside the outcome without waiting on the worker that delivered it.
TEST_F(WizardLogic, UnattendedWithWorkersFollowsTheFolderPagesOutcome) {
    struct Case {
        const char* name;
        std::function<void(WizardServices&)> fault;
        int status;
    };
    const Case cases[] = {
        {"installs", nullptr, kExitInstalled},
        {"list not trusted",
         [](WizardServices& s) {
             s.CheckList = [](const std::wstring&) -> Result<void> {
                 return Error(DownloadError::Untrusted, L"the signature of the vendor's list of files does not verify");
             };
         },
         kExitUntrusted},
        {"no connection",
         [](WizardServices& s) { s.CheckForInternet = [](const std::wstring&, uint32_t) { return false; }; },
         kExitPageRefused},
        {"a check that throws",
         [](WizardServices& s) {
             s.CheckList = [](const std::wstring&) -> Result<void> { throw std::runtime_error("out of memory"); };
         },
         kExitPageRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_.closed = false;
        view_.SetEnabled(Ctl::btnFinish, false);
        TMainF form{view_};
        Wire(form);
        if (c.fault) c.fault(form.Services);
        auto handover = std::make_unique<PumpedHandover>();
        PumpedHandover& pump = *handover;
        form.FetchOnWorkers(std::move(handover));
        form.FormShow();
        UnattendedOptions options;
        ASSERT_TRUE(ParseUnattended({L"--auto", L"--folder=C:\\W"}, options).empty());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Unattended run(form, options, out, err);
        run.Start();
        EXPECT_EQ(view_.ActivePage(), Ctl::tbInstallFolder) << "the page went on before its checks' outcome";
        test::TickUntil([&] { pump.Pump(20), form.OnTimer(); }, [this] { return view_.closed; }, 300);
        std::string o = test::ReadAndClose(out), e = test::ReadAndClose(err);
        EXPECT_TRUE(view_.closed) << o << e;
        EXPECT_EQ(run.ExitCode(), c.status) << o << e;
    }
    view_.Attach(form_);
}

// A file that fails the vendor's check stalls the batch without Retry (the
// signed hash does not change by asking again) and with the memo's line for
// the operator; a file that fails otherwise stalls it with Retry. Either
// way the header says the download stopped, and Retry brings back the one
// for a download in progress.
TEST_F(WizardLogic, AStallSaysSoAndOffersRetryOnlyWhereItCanHelp) {
    const std::wstring vendorLine = L"The file on the server is not the one the vendor signed: please tell the vendor.";
    struct Case {
        const char* name;
        bool untrusted;
    };
    for (const Case& c : {Case{"untrusted", true}, Case{"missing", false}}) {
        SCOPED_TRACE(c.name);
        test::MemoryView view;
        TMainF form{view};
        view.Attach(form);
        fake_.Install(form.Services);
        form.ParamsHook = [] { return std::vector<std::wstring>{}; };
        form.FormCreate();
        form.FormShow();
        fake_.untrusted.clear();
        fake_.missing.clear();
        (c.untrusted ? fake_.untrusted : fake_.missing).insert(L"bvsires.usa");
        ASSERT_TRUE(test::WalkPages(view, [&form](ui::ControlId b) { form.OnClick(b); },
                                    {.folder = std::wstring(L"C:\\Stall-") + (c.untrusted ? L"u" : L"m")}));
        test::TickUntil([&form] { form.OnTimer(); }, [&form] { return form.Stalled(); });
        ASSERT_TRUE(form.Stalled());
        EXPECT_EQ(view.GetText(Ctl::Panel6), L"Download stopped");
        EXPECT_EQ(view.IsVisible(Ctl::btnRetry), !c.untrusted);
        std::vector<std::wstring> memo = view.Lines(Ctl::memDownload);
        EXPECT_EQ(std::count(memo.begin(), memo.end(), vendorLine), c.untrusted ? 1 : 0);
        fake_.untrusted.clear();
        fake_.missing.clear();
        form.OnClick(Ctl::btnRetry);
        // Retry helps only where it is offered.
        EXPECT_EQ(form.Stalled(), c.untrusted);
        EXPECT_EQ(view.GetText(Ctl::Panel6), c.untrusted ? L"Download stopped" : L"Download In Progress");
        form.OnClose();
    }
}

// An existing folder that refuses new files is refused on the folder page,
// with the page's message, before the connection check or any fetch; a
// folder that takes them is accepted and keeps nothing of the check, not
// even beside a file that happens to bear the check's first name.
TEST_F(WizardLogic, TheFolderPageChecksThatItCanWriteThere) {
    test::ScratchDir cwd;
    cwd.Enter();
    SetTestSwitches();
    DeepLogging = true;
    bool checked = false;
    form_.Services.CheckForInternet = [&checked](const std::wstring&, uint32_t) { return checked = true; };

    ASSERT_TRUE(fs::ForceDirectories(L"C:\\Locked"));
    std::string locked = fs::HostPath(L"C:\\Locked");
    if (!LockFolder(locked, true)) {
        LockFolder(locked, false);
        GTEST_SKIP() << "this file system cannot make a folder refuse new files to this user";
    }
    view_.SetText(Ctl::edInstallFolder, L"C:\\Locked");
    form_.OnClick(Ctl::btnNext1);
    LockFolder(locked, false);
    EXPECT_EQ(view_.ActivePage(), Ctl::tbInstallFolder);
    EXPECT_EQ(view_.questions_.messages, std::vector<std::wstring>{L"Unable to create installation folder"});
    EXPECT_EQ(form_.InstallFolder, L"C:\\Locked");
    EXPECT_FALSE(checked);
    EXPECT_TRUE(fake_.Names().empty());
    EXPECT_TRUE(fs::ListDirectory(L"C:\\Locked").empty());
    Result<std::string> log = fs::ReadFile(LogFileName());
    ASSERT_TRUE(log);
    EXPECT_NE(log.value().find("InitInstallFolder cannot write in C:\\Locked\\: "), std::string::npos) << log.value();
    EXPECT_NE(log.value().find("InitInstallFolder was not created."), std::string::npos);

    // A file named as the first probe is another's: it stays as it was.
    ASSERT_TRUE(fs::ForceDirectories(L"C:\\Open"));
    ASSERT_TRUE(fs::WriteFile(L"C:\\Open\\~bvstartup-probe0.tmp", "someone's"));
    view_.questions_.messages.clear();
    view_.SetText(Ctl::edInstallFolder, L"C:\\Open");
    form_.OnClick(Ctl::btnNext1);
    EXPECT_EQ(view_.ActivePage(), Ctl::tbSelectLangfiles);
    EXPECT_TRUE(view_.questions_.messages.empty());
    EXPECT_EQ(form_.InstallFolder, L"C:\\Open\\");
    EXPECT_TRUE(checked);
    std::vector<std::wstring> files = fs::FindFiles(L"C:\\Open", L"*");
    std::sort(files.begin(), files.end());
    // The music file is the one fetch the page makes.
    EXPECT_EQ(files, (std::vector<std::wstring>{L"ipanema.mid", L"~bvstartup-probe0.tmp"}));
    EXPECT_EQ(fs::ReadFile(L"C:\\Open\\~bvstartup-probe0.tmp").value(), "someone's");
    SetTestSwitches();
}

// The vendor's signed list is checked as the folder page is left, with the
// music file's address: one that is missing or fails keeps the wizard on the
// page, before anything is fetched, with a message giving the cause and the
// focus on the folder field; Next once the vendor has put it right goes on.
// One that could not be fetched this time goes on, without the music file
// (the downloads ask for the list again).
TEST_F(WizardLogic, AListThatCannotBeTrustedKeepsTheWizardOnTheFolderPage) {
    struct Case {
        const char* what;
        Error list;
        std::wstring message;  // none: the page goes on
    };
    const std::wstring head = L"The vendor's list of files cannot be trusted: ";
    const Case cases[] = {
        {"signature", Error(DownloadError::Untrusted, L"the signature of the vendor's list of files does not verify"),
         head + L"the signature of the vendor's list of files does not verify. Installation is not possible now."},
        {"missing", Error(DownloadError::Untrusted, L"the vendor's list of files is missing"),
         head + L"the vendor's list of files is missing. Installation is not possible now."},
        {"not fetched", Error(DownloadError::Unreachable, L"the vendor's list of files could not be fetched: timed out"),
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view_.ShowPage(Ctl::tbInstallFolder);
        view_.questions_.messages.clear();
        fake_.urls.clear();
        fake_.listChecks.clear();
        fake_.listFails = c.list;
        const std::wstring folder = L"C:\\List-" + std::wstring(c.what, c.what + std::strlen(c.what));
        view_.SetText(Ctl::edInstallFolder, folder);
        form_.OnClick(Ctl::btnNext1);
        EXPECT_EQ(fake_.listChecks, std::vector<std::wstring>{L"http://vendor.test/dl/ipanema.mid"});
        if (c.message.empty()) {
            EXPECT_EQ(view_.ActivePage(), Ctl::tbSelectLangfiles);
            EXPECT_TRUE(view_.questions_.messages.empty());
            EXPECT_TRUE(form_.UntrustedList.empty());
            EXPECT_TRUE(fake_.Names().empty());
            continue;
        }
        EXPECT_EQ(view_.ActivePage(), Ctl::tbInstallFolder);
        EXPECT_EQ(view_.questions_.messages, std::vector<std::wstring>{c.message});
        EXPECT_EQ(form_.UntrustedList, c.list.detail);
        EXPECT_TRUE(fake_.Names().empty());
        EXPECT_TRUE(view_.HasFocus(Ctl::edInstallFolder));
        // The vendor puts the list right: Next goes on, and the music comes.
        fake_.listFails.reset();
        form_.OnClick(Ctl::btnNext1);
        EXPECT_EQ(view_.ActivePage(), Ctl::tbSelectLangfiles);
        EXPECT_TRUE(form_.UntrustedList.empty());
        EXPECT_EQ(fake_.Names(), std::vector<std::wstring>{L"ipanema.mid"});
        EXPECT_TRUE(fs::FileExists(folder + L"\\ipanema.mid"));
    }
}

// ---- The unattended mode's options ----

TEST(UnattendedOptionsTest, EveryOptionIsReadAndEveryProblemNamed) {
    struct Case {
        std::vector<std::wstring> params;
        bool enabled;
        std::optional<int> language, sire, program;
        int retries;
        std::vector<std::wstring> problems;
    };
    const std::optional<int> none;
    const Case cases[] = {
        {{L"--auto"}, true, none, none, none, 0, {}},
        {{L"--auto", L"--language=ita", L"--sire=ita", L"--program=2"}, true, 2, 3, 2, 0, {}},
        {{L"--auto", L"--language=SPA", L"--sire=NONE", L"--program=5", L"--retries=20"}, true, 1, 6, 5, 20, {}},
        {{L"--language=est", L"--sire=cdn"}, false, 12, 1, none, 0, {}},
        {{L"--auto", L"--retries=0", L"--retries=2147483647"}, true, none, none, none, 2147483647, {}},
        // The switches keep their own rules, other parameters are not options,
        // and the vendor host is the web module's to read.
        {{L"-L", L"-Debug", L"-language=xx", L"C:\\BV500", L"--vendor-host=h:81", L"--auto"}, true, none, none,
         none, 0, {}},
        // A misspelt option is named; what was read stays read.
        {{L"--auto", L"--folder=C:\\TYPO", L"--langauge=ita", L"--sire=ita", L"--program=0"}, true, none, 3, 0, 0,
         {L"unknown option --langauge=ita"}},
        // A problem before --auto counts as much as one after it, and each
        // is named, in order.
        {{L"-L", L"--language=xx", L"--auto"}, true, none, none, none, 0,
         {L"unknown language 'xx' (one of: eng spa ita ger fra rus dut por chn pol cze svk est)"}},
        {{L"--program=6", L"--D", L"--sire=fra", L"--auto", L"--retries=-1"}, true, none, none, none, 0,
         {L"unknown program '6' (0 to 5)", L"unknown option --D",
          L"unknown sire file 'fra' (one of: usa cdn ger ita gbr alt none)",
          L"the option --retries= takes a number of times, 0 or more: --retries=-1"}},
        {{L"--auto", L"--program=-1", L"--program=x", L"--retries=2147483648", L"--retries=1x"}, true, none, none, none, 0,
         {L"unknown program '-1' (0 to 5)", L"unknown program 'x' (0 to 5)",
          L"the option --retries= takes a number of times, 0 or more: --retries=2147483648",
          L"the option --retries= takes a number of times, 0 or more: --retries=1x"}},
        // An option without its value (perhaps lost to a blank), or with an
        // empty one, and a value where none is taken.
        {{L"--auto", L"--folder", L"--folder=", L"--language=", L"--auto=yes", L"--", L"--Folder=C:\\X"}, true, none,
         none, none, 0,
         {L"the option --folder= needs a value: --folder", L"the option --folder= needs a value: --folder=",
          L"the option --language= needs a value: --language=",
          L"the option --auto is written --auto, in small letters, with two dashes and no value: --auto=yes",
          L"unknown option --", L"unknown option --Folder=C:\\X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.params));
        UnattendedOptions o;
        EXPECT_EQ(ParseUnattended(c.params, o), c.problems);
        EXPECT_EQ(o.enabled, c.enabled);
        EXPECT_EQ(o.language, c.language);
        EXPECT_EQ(o.sire, c.sire);
        EXPECT_EQ(o.program, c.program);
        EXPECT_EQ(o.retries, c.retries);
    }
    UnattendedOptions o;
    EXPECT_TRUE(ParseUnattended({L"--folder=C:\\BV500"}, o).empty());
    EXPECT_EQ(o.folder, std::optional<std::wstring>(L"C:\\BV500"));
}

// Whatever stands beside it, a parameter that looks like --auto makes the run
// unattended (so a slip ends on standard error, never in a window waiting
// for a person), and unless it is exactly --auto it is a problem itself. An
// unknown option beginning with "/" is named as one beginning with "--" is;
// --help, "/?" and "-?" ask for the usage; --log= names the log's file.
TEST(UnattendedOptionsTest, LookalikesOfAutoHelpSlashesAndTheLog) {
    const std::wstring autoRule = L"the option --auto is written --auto, in small letters, with two dashes and no value: ";
    struct Case {
        std::vector<std::wstring> params;
        bool enabled, help;
        std::optional<std::wstring> logFile;
        std::vector<std::wstring> problems;
    };
    const std::optional<std::wstring> none;
    const Case cases[] = {
        {{L"--Auto"}, true, false, none, {autoRule + L"--Auto"}},
        {{L"-auto", L"--folder=C:\\F", L"--language=ita"}, true, false, none, {autoRule + L"-auto"}},
        {{L"/auto"}, true, false, none, {autoRule + L"/auto"}},
        {{L"/AUTO:yes", L"-AUTO=1", L"--auto"}, true, false, none, {autoRule + L"/AUTO:yes", autoRule + L"-AUTO=1"}},
        // Only the word counts: other words that begin alike are not it.
        {{L"--autox", L"-automatic", L"--au"}, false, false, none,
         {L"unknown option --autox", L"unknown option --au"}},
        {{L"--help"}, false, true, none, {}},
        {{L"/?"}, false, true, none, {}},
        {{L"--auto", L"-?"}, true, true, none, {}},
        {{L"--HELP", L"--help=x"}, false, false, none, {L"unknown option --HELP", L"unknown option --help=x"}},
        {{L"/D", L"/folder=C:\\X", L"-D", L"/"}, false, false, none,
         {L"unknown option /D", L"unknown option /folder=C:\\X", L"unknown option /"}},
        {{L"--log=C:\\logs\\setup.txt", L"--auto"}, true, false, L"C:\\logs\\setup.txt", {}},
        {{L"--log", L"--log="}, false, false, none,
         {L"the option --log= needs a value: --log", L"the option --log= needs a value: --log="}},
        // The log goes with the uninstaller too; an installation's choice does not.
        {{L"--uninstall", L"--log=u.txt", L"--auto"}, true, false, L"u.txt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.params));
        UnattendedOptions o;
        EXPECT_EQ(ParseUnattended(c.params, o), c.problems);
        EXPECT_EQ(o.enabled, c.enabled);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.logFile, c.logFile);
    }
    // A choice given beside a slip is still read: the run fails on the
    // slip alone.
    UnattendedOptions o;
    ASSERT_EQ(ParseUnattended({L"-auto", L"--folder=C:\\F", L"--language=ita", L"--program=3"}, o).size(), 1u);
    EXPECT_EQ(o.folder, std::optional<std::wstring>(L"C:\\F"));
    EXPECT_EQ(o.language, std::optional<int>(2));
    EXPECT_EQ(o.program, std::optional<int>(3));
}

// The usage names every option the parser reads and every exit status.
TEST(UnattendedOptionsTest, TheUsageNamesEveryOptionAndStatus) {
    const std::wstring usage = UsageText();
    for (const wchar_t* option : {L"-D", L"-L", L"-P", L"--log=FILE", L"--vendor-host=HOST[:PORT]", L"--auto",
                                  L"--folder=FOLDER", L"--language=CODE", L"--sire=CODE", L"--program=N",
                                  L"--retries=N", L"--uninstall", L"--help", L"/?"})
        EXPECT_NE(usage.find(option), std::wstring::npos) << testing::PrintToString(std::wstring(option));
    EXPECT_NE(usage.find(L"eng spa ita ger fra rus dut por chn pol cze svk est"), std::wstring::npos);
    EXPECT_NE(usage.find(L"5 Lumen"), std::wstring::npos);
    for (const wchar_t* status : {L"0 installed", L"1 wrong options", L"3 the folder page refused", L"4 a download stalled",
                                  L"5 closed before the end", L"6 installed with problems", L"7 a file failed",
                                  L"8 the window could not be created"})
        EXPECT_NE(usage.find(status), std::wstring::npos) << testing::PrintToString(std::wstring(status));
}

// Choices left out are left to the pages, as a user who only presses Next
// leaves them: the Italian language brings the Italian sire file and its
// archive, a folder named for ZOVozivu brings that program; a choice given
// wins over the page's.
TEST_F(WizardLogic, UnattendedLeavesOmittedChoicesToThePages) {
    struct Case {
        std::vector<std::wstring> params;
        std::vector<std::wstring> requested;
        std::string told;  // on standard output
    };
    const Case cases[] = {
        {{L"--folder=C:\\A"}, {L"ipanema.mid", L"zoded.___", L"bvsires.usa", L"basefiles.zip"},
         "language file: ENG English\nsire file: USA  USA\ninstalling Bovista\n"},
        {{L"--language=ita", L"--folder=C:\\B"},
         {L"ipanema.mid", L"zoded.___", L"bvlang.ita", L"bvsires.ita", L"basefiles_ita.zip"},
         "language file: ITA Italiano\nsire file: ITA Italiano\ninstalling Bovista\n"},
        {{L"--language=ita", L"--sire=gbr", L"--folder=C:\\C"},
         {L"ipanema.mid", L"zoded.___", L"bvlang.ita", L"bvsires.gbr", L"basefiles.zip"}, "sire file: GBR Great Britain\n"},
        {{L"--folder=C:\\Farm\\ZOVozivu"},
         {L"ipanema.mid", L"zovozivu.___", L"ruvuvevu.___", L"bvsires.usa", L"basefiles.zip"}, "installing ZOVozivu\n"},
        {{L"--folder=C:\\Farm\\ZOVozivu2", L"--program=0"},
         {L"ipanema.mid", L"zoded.___", L"bvsires.usa", L"basefiles.zip"}, "installing Bovista\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.params));
        // Each run ends by closing its window, so each has a window of its own.
        fake_.urls.clear();
        view_.closed = false;
        view_.SetEnabled(Ctl::btnFinish, false);
        TMainF form{view_};
        Wire(form);
        form.FormShow();
        view_.SetItemIndex(Ctl::rgSireFiles, 0);
        UnattendedOptions options;
        std::vector<std::wstring> args = c.params;
        args.push_back(L"--auto");
        ASSERT_TRUE(ParseUnattended(args, options).empty());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Unattended run(form, options, out, err);
        run.Start();
        test::TickUntil([&form] { form.OnTimer(); }, [this] { return view_.closed; });
        std::string o = test::ReadAndClose(out), e = test::ReadAndClose(err);
        EXPECT_EQ(run.ExitCode(), kExitInstalled) << o << e;
        EXPECT_EQ(fake_.Names(), c.requested);
        EXPECT_NE(o.find(c.told), std::string::npos) << o;
    }
    view_.Attach(form_);
}

// --retries: after a stall the file is tried again, as Retry does, after
// waits of 1, 2 ... seconds, each retry told and each pressed only once the
// download that stalled has returned; a file that arrives at last lets the
// batch finish with status 0, without fetching the saved files again. A
// file that still fails after the last retry ends the run with status 4, and
// what the failed file left stays for the next run. Without --retries the
// first stall ends the run, unless the download made its file grow: a retry
// after progress starts at once and is not counted.
TEST_F(WizardLogic, UnattendedRetriesTheStalledFile) {
    struct Case {
        const wchar_t* retries;
        int failures;  // how often bvsires.usa fails before it arrives
        int exitCode;
        std::vector<std::wstring> requested;
        std::vector<std::string> told;
        std::vector<uint32_t> waits;
        bool grows = false;  // each failed download of bvsires.usa brings more bytes of it
    };
    const std::vector<std::wstring> once{L"ipanema.mid", L"zoded.___", L"bvsires.usa"};
    const Case cases[] = {
        {L"--retries=3", 2, kExitInstalled,
         {L"ipanema.mid", L"zoded.___", L"bvsires.usa", L"bvsires.usa", L"bvsires.usa", L"basefiles.zip"},
         {"retry 1 of 3 in 1 s: C:\\R\\bvsires.usa\n", "retry 2 of 3 in 2 s: C:\\R\\bvsires.usa\n",
          "Install complete"},
         {1000, 2000}},
        {L"--retries=1", 5, kExitStalled, {L"ipanema.mid", L"zoded.___", L"bvsires.usa", L"bvsires.usa"},
         {"retry 1 of 1 in 1 s: C:\\R\\bvsires.usa\n"}, {1000}},
        {L"--retries=0", 5, kExitStalled, once, {}, {}},
        {L"--retries=0", 3, kExitInstalled,
         {L"ipanema.mid", L"zoded.___", L"bvsires.usa", L"bvsires.usa", L"bvsires.usa", L"bvsires.usa",
          L"basefiles.zip"},
         {"retry at once, the file grew: C:\\R\\bvsires.usa\n", "Install complete"},
         {0, 0, 0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.retries)));
        (void)fs::RemoveFile(L"C:\\R\\ipanema.mid");
        fake_.urls.clear();
        view_.closed = false;
        view_.SetEnabled(Ctl::btnFinish, false);
        TMainF form{view_};
        Wire(form);
        int failures = c.failures;
        std::vector<std::wstring> discarded;
        form.Services.FetchFile = [&](const std::wstring& url, const std::wstring& path) -> Result<void> {
            std::wstring name = url.substr(url.find_last_of(L'/') + 1);
            fake_.urls.push_back(url);
            if (name == L"bvsires.usa" && failures > 0) {
                --failures;
                if (c.grows) form.ShowProgress(nullptr, 0, 1000 * (c.failures - failures));
                return Error(DownloadError::Cut, L"Connection closed after 1 of 2 bytes");
            }
            return fs::WriteFile(path, "data");
        };
        form.Services.DiscardPartial = [&](const std::wstring& path) { discarded.push_back(path); };
        form.FormShow();
        UnattendedOptions options;
        ASSERT_TRUE(ParseUnattended({L"--auto", L"--folder=C:\\R", L"--program=0", c.retries}, options).empty());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Unattended run(form, options, out, err);
        std::vector<uint32_t> waits;
        bool retryDue = false;
        run.ScheduleRetry = [&](uint32_t waitMs) {
            EXPECT_FALSE(retryDue) << "a retry was asked for before the last one was pressed";
            waits.push_back(waitMs);
            retryDue = true;
        };
        run.Start();
        // The test's clock: a retry that fell due is pressed on the next
        // turn of the loop, as the window's queue would deliver it.
        test::TickUntil(
            [&] {
                if (!retryDue) return form.OnTimer();
                retryDue = false;
                form.OnClick(Ctl::btnRetry);
            },
            [this] { return view_.closed; });
        if (!view_.closed) form.OnClose();
        std::string o = test::ReadAndClose(out), e = test::ReadAndClose(err);
        EXPECT_EQ(run.ExitCode(), c.exitCode) << o << e;
        EXPECT_EQ(fake_.Names(), c.requested);
        for (const std::string& text : c.told) EXPECT_NE(o.find(text), std::string::npos) << text << "\n" << o;
        EXPECT_EQ(waits, c.waits);
        if (c.exitCode == kExitStalled) {
            EXPECT_NE(e.find("the download stalled"), std::string::npos) << e;
        }
        EXPECT_TRUE(discarded.empty());
        if (c.told.empty()) {
            EXPECT_EQ(o.find("retry"), std::string::npos) << o;
        }
    }
    view_.Attach(form_);
}

// Choices given without --auto preset the pages as each comes up, after the
// page's own preselection (the Italian sire file after Italian, ZOVozivu for
// a folder named for it); the operator walks them as usual, and what the
// operator changes is what is installed. The folder list marks the preset
// folder only when it holds it.
TEST_F(WizardLogic, ChoicesWithoutAutoPresetThePages) {
    {
        TMainF form{view_};
        form.Preset = {L"C:\\Farm\\ZOVOZIVU", 2, 4, 4};
        Wire(form);
        form.FormShow();
        EXPECT_EQ(view_.GetText(Ctl::edInstallFolder), L"C:\\Farm\\ZOVOZIVU");
        EXPECT_EQ(view_.ItemIndex(Ctl::lbxInstallFolder), -1);
        EXPECT_EQ(view_.ItemIndex(Ctl::rgLanguage), 2);
        form.OnClick(Ctl::btnNext1);
        ASSERT_EQ(view_.ActivePage(), Ctl::tbSelectLangfiles);
        form.OnClick(Ctl::btnNext3);
        EXPECT_EQ(view_.ItemIndex(Ctl::rgSireFiles), 4);  // GBR, not the Italian one
        form.OnClick(Ctl::btnNext4);
        EXPECT_EQ(view_.ItemIndex(Ctl::rgProgram), 4);  // Ranger, not ZOVozivu
        view_.SetItemIndex(Ctl::rgProgram, 0);
        form.OnClick(Ctl::btnNext5);
        test::TickUntilFinished(view_, [&form] { form.OnTimer(); });
        EXPECT_EQ(fake_.Names(), (std::vector<std::wstring>{L"ipanema.mid", L"zoded.___", L"bvlang.ita", L"bvsires.gbr",
                                                         L"basefiles.zip"}));
        form.OnClose();
    }
    {
        TMainF form{view_};
        form.Preset.folder = L"c:\\bvcon";
        Wire(form);
        form.FormShow();
        EXPECT_EQ(view_.GetText(Ctl::edInstallFolder), L"c:\\bvcon");
        EXPECT_EQ(view_.ItemIndex(Ctl::lbxInstallFolder), 2);
        EXPECT_EQ(view_.ItemIndex(Ctl::rgLanguage), 0);
    }
    view_.Attach(form_);
}

// What a script reads of an unattended run: files numbered as the batch
// numbers them (an up-to-date file among them, a retry under its file's
// number), "Installed with problems" for status 6, and on standard error
// every non-zero status's reason: the stalled file's cause with the server
// tried, the connection check's host and port, and a window closed before
// the end with what the run left.
TEST_F(WizardLogic, UnattendedTellsScriptsWhatHappenedAndWhy) {
    struct Case {
        const char* name;
        std::wstring retries;
        int failures;  // how often bvsires.usa fails before it arrives
        std::function<void(test::FakeServices&)> arrange;
        bool closeAtFirstRetry;
        int exitCode;
        std::vector<std::string> out, err;  // each in this order
        std::vector<std::string> absent;    // in neither
    };
    const Case cases[] = {
        {"RetriesKeepTheirFilesNumber", L"--retries=3", 2, nullptr, false, kExitInstalled,
         {"installation folder: C:\\R\n", "file 1 of 3: http://vendor.test/dl/zoded.___ -> C:\\R\\ZODed.___\n",
          "file 2 of 3: http://vendor.test/dl/bvsires.usa -> C:\\R\\bvsires.usa\n",
          "file 2 of 3: not saved - Connection refused (tried vendor.test port 80)\n",
          "the download stalled: C:\\R\\bvsires.usa: Connection refused (tried vendor.test port 80)\n",
          "retry 1 of 3 in 1 s: ",
          "file 2 of 3, retry 1 of 3: http://vendor.test/dl/bvsires.usa", "file 2 of 3, retry 2 of 3: saved, 4 bytes\n",
          "file 3 of 3: http://vendor.test/dl/basefiles.zip", "Install complete\n"},
         {},
         {"of 4", "of 5", "Installed with problems"}},
        {"AnUpToDateFileIsNumbered", L"--retries=0", 0,
         [](test::FakeServices& f) {
             f.upToDate = {L"zoded.___"};
             ASSERT_TRUE(fs::ForceDirectories(L"C:\\R"));
             ASSERT_TRUE(fs::WriteFile(L"C:\\R\\ZODed.exe", "old"));
         },
         false, kExitInstalled,
         {"file 1 of 3: up to date: C:\\R\\ZODed.exe\n", "file 2 of 3: http://vendor.test/dl/bvsires.usa",
          "file 3 of 3: http://vendor.test/dl/basefiles.zip", "Install complete\n"},
         {},
         {"of 4", "zoded.___"}},
        {"AStallSaysItsCause", L"--retries=0", 99, nullptr, false, kExitStalled, {"file 2 of 3: not saved - "},
         {"the download stalled", "the cause: C:\\R\\bvsires.usa: Connection refused (tried vendor.test port 80)\n"},
         {"Install complete"}},
        {"ProblemsAreNoCompleteInstall", L"--retries=0", 0, [](test::FakeServices& f) { f.linkFails = true; }, false,
         kExitInstalledWithProblems, {"file 3 of 3: saved", "Installed with problems\n"},
         {"installed with problems:\n", "problem: the shortcut C:\\Desktop\\Bovista 500.lnk could not be written"},
         {"Install complete"}},
        {"NoConnectionNamesHostAndPort", L"--retries=0", 0, [](test::FakeServices& f) { f.online = false; }, false,
         kExitPageRefused, {"installation folder: C:\\R\n"},
         {"the connection check failed: no connection to vendor.test port 80 within 2 s\n",
          "Unable to connect to internet\n", "the installation folder page refused to go on\n"},
         {"file 1"}},
        {"ClosedDuringAWaitSaysWhatItLeft", L"--retries=2", 99, nullptr, true, kExitClosedEarly,
         {"file 2 of 3: not saved", "retry 1 of 2 in 1 s: "},
         {"the window was closed before the installation ended: 1 of 3 files in place, C:\\R\\bvsires.usa not "
          "finished (3 bytes of it kept for the next run to continue); folder C:\\R\\; run the same command again"},
         {"the cause: ", "Install complete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(drive_.host() + "/R");
        fake_ = test::FakeServices{};
        fake_.body = "data";
        view_.closed = false;
        view_.SetEnabled(Ctl::btnFinish, false);
        if (c.arrange) c.arrange(fake_);
        TMainF form{view_};
        Wire(form);
        int failures = c.failures;
        auto fetch = form.Services.FetchFile;
        form.Services.FetchFile = [&](const std::wstring& url, const std::wstring& path) -> Result<void> {
            if (url.find(L"bvsires.usa") != std::wstring::npos && failures > 0) {
                --failures;
                fake_.urls.push_back(url);
                // What a cut download keeps to continue from.
                EXPECT_TRUE(fs::WriteFile(fs::PartialFile::NameFor(path), "abc"));
                return Error(DownloadError::Unreachable, L"Connection refused");
            }
            return fetch(url, path);
        };
        form.FormShow();
        UnattendedOptions options;
        ASSERT_TRUE(ParseUnattended({L"--auto", L"--folder=C:\\R", L"--program=0", c.retries}, options).empty());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Unattended run(form, options, out, err);
        bool retryDue = false, closeNow = false;
        run.ScheduleRetry = [&](uint32_t) { (c.closeAtFirstRetry ? closeNow : retryDue) = true; };
        run.Start();
        test::TickUntil(
            [&] {
                if (closeNow) return view_.Close();
                if (!retryDue) return form.OnTimer();
                retryDue = false;
                form.OnClick(Ctl::btnRetry);
            },
            [this] { return view_.closed; });
        if (!view_.closed) form.OnClose();
        // The message loop has ended.
        run.Ended();
        std::string o = test::ReadAndClose(out), e = test::ReadAndClose(err);
        EXPECT_EQ(run.ExitCode(), c.exitCode) << o << e;
        auto inOrder = [](const std::string& text, const std::vector<std::string>& pieces) {
            size_t at = 0;
            for (const std::string& piece : pieces) {
                size_t found = text.find(piece, at);
                EXPECT_NE(found, std::string::npos) << piece << "\n--- in ---\n" << text;
                if (found != std::string::npos) at = found + piece.size();
            }
        };
        inOrder(o, c.out);
        inOrder(e, c.err);
        for (const std::string& text : c.absent) EXPECT_EQ((o + e).find(text), std::string::npos) << text << "\n" << o << e;
    }
    fake_ = test::FakeServices{};
    view_.Attach(form_);
}

}  // namespace
}  // namespace bv
