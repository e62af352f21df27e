// The wizard window TMainF: the user's choices, the page routing, the status
// line, the progress display and the timer that reads the mailbox. It acts on
// the window only through the narrow view, so tests can drive it.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/programs.h"
#include "app/services.h"
#include "platform/ui.h"
#include "base/error.h"

namespace bv {

class UiHandover;

// Command-line switches, read by SetParams. The skip switch ("-P") belongs
// to the internet check: the product's internet-check service hands
// SkipSwitch on to it.
extern bool TestMode;    // "-D": every page's tab is shown
extern bool SkipSwitch;  // "-P": the internet check answers true without connecting

// The music file: its remote name on the server and its local name.
extern const wchar_t kMusicFileName[];
// Whether a path or a notice names the music file. Only the file name
// counts: a folder such as C:\farm.midwest must not hide every file.
bool IsMusicPath(const std::wstring& text);

class TMainF : public ui::Events {
public:
    explicit TMainF(ui::View& view);
    ~TMainF() override;

    // The user's choices.
    std::wstring InstallFolder;
    std::wstring LangExt;
    std::wstring SireExt;
    int32_t ProgIndex = 0;
    uint8_t FSireFlag = 255;
    std::unique_ptr<std::vector<BatchEntry>> Batchlist;

    // Choices given on the command line without --auto: each page shows its
    // choice preset the first time it comes up, after its own preselection;
    // the operator then walks the pages as usual.
    struct Presets {
        std::optional<std::wstring> folder;
        std::optional<int> language;  // index into the language list
        std::optional<int> sire;      // index into the sire list
        std::optional<int> program;
    } Preset;

    // Handlers, named as the window's events.
    void FormCreate();
    void FormShow();
    // Asked before the window closes: during a download, whether to stop it
    // and close (the download is then stopped, what arrived kept); false
    // keeps the window open.
    bool FormCloseQuery();
    void FormClose();
    void NextButtons(ui::ControlId sender);
    void pnTopDblClick();
    void btnFinishClick();
    // Retry on the download page: checks the connection again and fetches
    // the file the batch stalled on (continuing what it kept of it); the
    // batch then goes on as usual. Nothing happens unless it is stalled.
    void btnRetryClick();
    // Whether the batch is stalled on a file that failed.
    bool Stalled() const { return stalled_; }
    // Whether the last download brought bytes of its file past what the
    // file had reached before (a retry after it then starts at once).
    bool LastDownloadGrew() const { return fileGrew_; }
    // The local path of the file the batch stalled on (empty when none).
    std::wstring StalledFile() const;
    void tbInstallFolderShow();
    // The control a page gives the focus to when it is shown: the folder
    // list, a radio group's checked item, Finish once it is enabled (the
    // memo until then).
    ui::ControlId FocusOnShow(ui::ControlId page) const;
    void lbxInstallFolderClick();
    void NotifyTimerTimer();
    void rgProgramClick();
    void btMusicClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    // From now on each file of the batch and the music file is fetched (and
    // the folder page's connection and vendor's list are checked) by a
    // thread of its own while the window keeps answering; the outcome is
    // handed back to the window's thread through `handover` (made on that
    // thread), where the next step starts, as it would when a blocking fetch
    // returned. Without it a fetch runs on the window's thread.
    void FetchOnWorkers(std::unique_ptr<UiHandover> handover);
    // Whether a file is being fetched, or the folder page's connection and
    // list are being checked (the window's thread asks).
    bool Fetching() const { return fetching_; }
    // Whether the fetch under way was asked to stop; any thread asks.
    bool FetchStopped() const { return stopFetch_.load(); }
    // Runs `fn` on the window's thread: at once there (or without workers);
    // from a worker it is handed over and waited for, and not run at all
    // once the window is closing.
    void OnWindowThread(const std::function<void()>& fn);
    // Fetches one file through the transfer client; the outcome comes later
    // through the mailbox.
    void DownloadFile(const std::wstring& remoteName, const std::wstring& localPath);

    // The install-folder page.
    bool InitInstallFolder();
    // Judges the folder and the connection, then has the vendor's list
    // checked; the wizard goes on (or stays) once the list's outcome is in.
    void LeaveInstallFolderPage();
    void FetchMusicFile();
    void PlayMusic(bool play);

    // Selections and the download batch.
    void LeaveLanguagePage();
    void LeaveSirePage();
    void PreselectProgram();
    void DoDownloads();
    void AddToBatch(const BatchEntry& entry);
    std::wstring ArchiveVariant() const;

    // Download sequencing and the finish.
    void DownloadNextFile();
    // Fetches one file of the batch, unless its installed copy is the one
    // the vendor's signed list gives ("Up to date: "), and then calls `then`
    // with the outcome on the window's thread (at once without workers).
    // When the file cannot be made or put in place, `createFailed` runs and
    // AppError "EFCreateError" is raised instead.
    using FetchOutcome = std::function<void(const Result<void>& saved)>;
    void DownloadFileDirect(const std::wstring& remoteName, const std::wstring& localPath, FetchOutcome then,
                            std::function<void()> createFailed = {});
    // Whether the vendor's server takes a connection within 2 s (the
    // connection check; true when there is none).
    bool VendorReachable();
    // The address of a file on the download server.
    std::wstring UrlOf(const std::wstring& remoteName);
    void FinishInstallation();
    // What could not be renamed, each with the system's reason.
    std::vector<Error> renameExe();
    Result<void> CreateDesktopShortcut(const std::wstring& targetPath, const std::wstring& shortcutName);
    // Places the uninstaller, writes (merging) the record of the files this
    // installation put in the folder and registers the installation in
    // Programs and Features; what fails is a finishing problem.
    void RecordInstallation();

    void SetParams(const std::vector<std::wstring>& params);
    void ShowStatus(const std::wstring& text);
    // A download's progress: the bytes of the file so far and, when it is
    // known, the whole file's size (-1 when not): the bar then shows the
    // fraction arrived; without it a creeping indicator.
    void ShowProgress(const void* sender, int workMode, int64_t workCount, int64_t total = -1);

    ui::View& view() { return view_; }

    // The rest of the program, as the window uses it.
    WizardServices Services;
    // Where the command-line parameters come from (tests give their own).
    std::function<std::vector<std::wstring>()> ParamsHook;
    // Told when the batch has finished or stalled (the unattended mode
    // follows the installation through it).
    std::function<void()> OnInstallFinished;
    // Told once Next on the folder page has been judged, with whether the
    // wizard went on to the language page. The vendor's list is checked by
    // a worker meanwhile, so this may come after the click has returned
    // (the unattended mode walks on from here).
    std::function<void(bool wentOn)> OnFolderPageLeft;

    // What went wrong in the finishing steps of the last batch, one text per
    // problem with its cause: an executable not renamed, a start-up file
    // not extracted, a shortcut not written. Empty after a clean finish.
    std::vector<std::wstring> FinishProblems;

    // The files of this run that arrived but that the vendor's signed list
    // does not vouch for (deleted, never renamed, extracted or linked), each
    // as its path and the cause.
    std::vector<std::wstring> UntrustedFiles;

    // Why the vendor's signed list, checked as the folder page is left,
    // cannot be trusted (missing, or it fails); empty when it can, when no
    // list is required, or when it could not be fetched this time.
    std::wstring UntrustedList;

    // The run's download state.
    std::wstring CurrentRemoteName;
    std::wstring BaseURL;
    int MusicTag = 0;         // btMusic's tag: 0 until it was pressed
    bool MusicOpened = false;  // the player has a file name
    bool MusicFetched = false;  // this run put the music file in the folder

    // ui::Events: every handler runs inside one guard that turns an uncaught
    // error into the standard error box, and the program goes on.
    void OnClick(ui::ControlId ctl) override;
    void OnDblClick(ui::ControlId ctl) override;
    void OnChange(ui::ControlId ctl) override;
    void OnPageShow(ui::ControlId page) override;
    void OnTimer() override;
    bool OnCloseQuery() override;
    void OnClose() override;

private:
    void Guarded(const std::function<void()>& handler);
    void FillFolderCandidates();

    ui::View& view_;
    bool closing_ = false;        // the window was asked to close
    bool stalled_ = false;        // the batch waits on its front file, which failed
    bool untrusted_ = false;      // ... which failed the vendor's check: no Retry
    void Stall();
    // The folder page's list check has its outcome: stay on the page with a
    // message, or fetch the music file and go on.
    void CheckConnectionAndList();
    void FolderListChecked(const Result<void>& list);
    void FolderPageLeft(bool wentOn);
    // The check is over: the page's folder controls and Next answer again.
    void EndListCheck();
    bool checkingList_ = false;   // Next on the folder page waits for the vendor's list
    bool nextHadFocus_ = false;   // ... and Next had the keys when it was pressed
    bool folderPageTold_ = false; // OnFolderPageLeft has heard of this Next
    // Fetches the batch's front file `entry` (taken off the batch) into
    // `localPath`: a start-up archive `variant` falls back to the generic
    // one when the server lacks it, or at once with `fallBack`.
    void FetchBatchFile(const BatchEntry& entry, const std::wstring& localPath, bool variant, bool fallBack);

    // Runs `work` (a fetch) on a worker when there are workers, else here,
    // and then `done` on the window's thread with its outcome or what it
    // raised.
    using FetchWork = std::function<Result<void>()>;
    using FetchDone = std::function<void(const Result<void>& saved, std::exception_ptr raised)>;
    void RunFetch(FetchWork work, FetchDone done);
    // Stops the fetch under way and waits for its worker (within a second; a
    // connection check, within 2 s). Asked from inside an outcome being acted
    // on, it leaves that worker to be joined once the outcome has run.
    void StopFetching();
    void JoinDoneWorkers();
    std::unique_ptr<UiHandover> handover_;
    std::thread worker_;                   // the fetch under way
    std::vector<std::thread> doneWorkers_;  // workers whose outcome was handed over
    std::atomic<bool> stopFetch_{false};
    bool fetching_ = false;      // a worker fetches; its outcome is still to come
    bool nextWhenIdle_ = false;  // the batch's next file waits for that outcome
    int completing_ = 0;         // outcomes being acted on (nested)
    bool askingClose_ = false;   // the close question is on show
    // The file downloaded last, the most bytes of it seen so far, and
    // whether the last download of it went past them.
    std::wstring progressFile_;
    int64_t fileReached_ = 0;
    bool fileGrew_ = false;
    uint64_t progressCalls_ = 0;  // blocks seen in the whole run
    int progressStep_ = 0;        // the bar's creeping position, 1..100
};

// The installed copy of a file of the batch: the ".exe" of a program file
// (fetched as ".___"), the file itself otherwise.
std::wstring InstalledCopyOf(const std::wstring& localPath);

// A finishing problem as one line: its text and the system's reason.
std::wstring ProblemText(const Error& problem);

// The program's one window; null outside its lifetime.
extern TMainF* MainF;

}  // namespace bv
