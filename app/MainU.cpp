// The wizard window's handlers.
#include "app/MainU.h"

#include <algorithm>
#include <utility>

#include "app/layout.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/ui_handover.h"
#include "transfer/dmClient.h"
#include "util/log.h"
#include "transfer/notify.h"
#include "base/error.h"
#include "util/error.h"
#include "util/strings.h"

namespace bv {

bool TestMode = false;
bool SkipSwitch = false;
TMainF* MainF = nullptr;
const wchar_t kMusicFileName[] = L"ipanema.mid";

bool IsMusicPath(const std::wstring& text) {
    return NameOf(text).find(L".mid") != std::wstring::npos;
}

namespace {

constexpr uint32_t kLime = 0x00FF00;  // RGB 0, 255, 0

std::wstring Format2(const wchar_t* pattern, const std::wstring& a, const std::wstring& b) {
    std::wstring out = pattern;
    size_t pos = out.find(L"%s");
    if (pos != std::wstring::npos) out.replace(pos, 2, a), pos += a.size();
    pos = out.find(L"%s", pos);
    if (pos != std::wstring::npos) out.replace(pos, 2, b);
    return out;
}

// Runs a fetch, keeping its outcome or what it raised for the window's
// thread to act on.
template <typename Work>
void RunCaught(Work& work, Result<void>& saved, std::exception_ptr& raised) {
    try {
        saved = work();
    } catch (...) {
        raised = std::current_exception();
    }
}

}  // namespace

TMainF::TMainF(ui::View& view) : view_(view) {}

TMainF::~TMainF() { StopFetching(); }

void TMainF::FetchOnWorkers(std::unique_ptr<UiHandover> handover) { handover_ = std::move(handover); }

void TMainF::OnWindowThread(const std::function<void()>& fn) {
    if (handover_ && !handover_->OnUiThread())
        (void)handover_->Call(fn);
    else
        fn();
}

void TMainF::RunFetch(FetchWork work, FetchDone done) {
    if (!handover_) {
        Result<void> saved;
        std::exception_ptr raised;
        RunCaught(work, saved, raised);
        done(saved, raised);
        return;
    }
    if (!completing_) JoinDoneWorkers();
    if (worker_.joinable()) doneWorkers_.push_back(std::move(worker_));
    fetching_ = true;
    stopFetch_ = false;
    auto fetch = [this, work = std::move(work), done = std::move(done)] {
        Result<void> saved;
        std::exception_ptr raised;
        RunCaught(work, saved, raised);
        // The outcome goes to the window's thread, where the next step
        // starts; a window that is closing takes none (it stopped this fetch
        // and waits for this thread).
        (void)handover_->Call([&] {
            fetching_ = false;
            ++completing_;
            Guarded([&] { done(saved, raised); });
            // The batch's first file waited for the music file.
            if (nextWhenIdle_ && !fetching_) {
                nextWhenIdle_ = false;
                Guarded([&] { DownloadNextFile(); });
            }
            --completing_;
        });
    };
    try {
        worker_ = std::thread(std::move(fetch));
    } catch (...) {
        // No thread to be had: nothing is under way after all.
        fetching_ = false;
        throw;
    }
}

void TMainF::JoinDoneWorkers() {
    for (std::thread& done : doneWorkers_)
        if (done.joinable()) done.join();
    doneWorkers_.clear();
}

void TMainF::StopFetching() {
    stopFetch_ = true;
    if (!worker_.joinable() && doneWorkers_.empty()) return;
    // A worker waiting to hand something over gives up at once.
    if (handover_) handover_->Cancel();
    if (completing_) {
        // Asked from inside an outcome being acted on (a close during its
        // message box): its worker waits for that to end, so it is joined
        // later, with the others whose outcomes were handed over.
        if (worker_.joinable()) doneWorkers_.push_back(std::move(worker_));
        return;
    }
    if (worker_.joinable()) worker_.join();
    JoinDoneWorkers();
}

void TMainF::FormCreate() {
    view_.SetText(Ctl::lblVersion, L"April 2024 Version");
    LangExt.clear();
    SireExt.clear();
    FSireFlag = 255;
    Batchlist = std::make_unique<std::vector<BatchEntry>>();
    SetParams(ParamsHook ? ParamsHook() : os::CommandLineParameters());
    WriteLog(L"Form Create, 2 April 2024");
    FillFolderCandidates();
}

void TMainF::SetParams(const std::vector<std::wstring>& params) {
    for (const std::wstring& p : params) {
        if (p.size() < 2 || p[0] != L'-') continue;
        switch (p[1]) {
            case L'D': case L'd': TestMode = true; break;
            case L'L': case L'l': DeepLogging = true; break;
            case L'P': case L'p': SkipSwitch = true; break;
            default: break;
        }
    }
    WriteLog(L"SetParams. Deeplogging on.");
}

void TMainF::FillFolderCandidates() {
    view_.ClearItems(Ctl::lbxInstallFolder);
    if (TestMode) view_.AddItem(Ctl::lbxInstallFolder, L"C:\\TRY");
    for (const wchar_t* folder : {L"C:\\BV500", L"C:\\ZOVOZIVU", L"C:\\BVCON", L"C:\\RANGER", L"C:\\BV"})
        view_.AddItem(Ctl::lbxInstallFolder, folder);
    std::wstring earlier;
    try {
        if (Services.ReadSetting) earlier = Services.ReadSetting(L"BVDir");
    } catch (const AppError& e) {
        // A settings store that cannot be read leaves the fixed candidates.
        view_.questions().ShowError(e.message());
    }
    if (!earlier.empty()) {
        bool known = false;
        std::wstring upper = os::UpperLocale(earlier);
        for (const std::wstring& item : view_.Items(Ctl::lbxInstallFolder))
            known = known || os::UpperLocale(item) == upper;
        if (!known) view_.AddItem(Ctl::lbxInstallFolder, earlier);
    }
    view_.SetItemIndex(Ctl::lbxInstallFolder, 0);
    view_.SetText(Ctl::edInstallFolder, view_.Items(Ctl::lbxInstallFolder).front());
}

void TMainF::FormShow() {
    view_.SetTabsVisible(TestMode);
    view_.ShowPage(Ctl::tbInstallFolder);
    view_.SetItemIndex(Ctl::rgLanguage, 0);
    view_.SetVisible(Ctl::btMusic, false);
    if (Preset.folder) {
        // The list marks the preset folder when it holds it, and nothing else.
        const std::wstring folder = *std::exchange(Preset.folder, std::nullopt);
        const std::vector<std::wstring> items = view_.Items(Ctl::lbxInstallFolder);
        int index = -1;
        for (size_t i = 0; i < items.size() && index < 0; ++i)
            if (os::UpperLocale(items[i]) == os::UpperLocale(folder)) index = static_cast<int>(i);
        view_.SetItemIndex(Ctl::lbxInstallFolder, index);
        view_.SetText(Ctl::edInstallFolder, folder);
    }
    if (Preset.language) view_.SetItemIndex(Ctl::rgLanguage, *std::exchange(Preset.language, std::nullopt));
}

bool TMainF::FormCloseQuery() {
    if (!fetching_) return true;
    // Asked once: a second close while the question is on show is not a
    // second question.
    if (askingClose_) return false;
    askingClose_ = true;
    bool stop = view_.questions().AskYesNo(L"A download is in progress. Stop it and close?");
    askingClose_ = false;
    if (!stop) return false;
    WriteLog(L"The download in progress is stopped: the window closes.");
    StopFetching();
    return true;
}

void TMainF::FormClose() {
    closing_ = true;
    // A fetch still under way ends here; what arrived stays for the next
    // run to continue.
    StopFetching();
    // What a failed file kept stays for the next run to continue.
    Batchlist.reset();
    WriteLog(L"Closing form and application.");
}

void TMainF::NextButtons(ui::ControlId sender) {
    switch (DefOf(sender).tag) {
        case 1:
            LeaveInstallFolderPage();
            break;
        case 4: LeaveLanguagePage(); break;
        case 5: LeaveSirePage(); break;
        case 6:
            ProgIndex = view_.ItemIndex(Ctl::rgProgram);
            view_.ShowPage(Ctl::tbDownload);
            DoDownloads();
            break;
        default: break;
    }
}

// ---- Selections and the batch ----

void TMainF::LeaveLanguagePage() {
    LangExt.clear();
    int index = view_.ItemIndex(Ctl::rgLanguage);
    if (index > 0) LangExt = LowerAscii(view_.Items(Ctl::rgLanguage)[static_cast<size_t>(index)].substr(0, 3));
    if (LangExt == L"ita" && view_.Items(Ctl::rgSireFiles)[3].substr(0, 3) == L"ITA")
        view_.SetItemIndex(Ctl::rgSireFiles, 3);
    if (Preset.sire) view_.SetItemIndex(Ctl::rgSireFiles, *std::exchange(Preset.sire, std::nullopt));
    view_.ShowPage(Ctl::tbSireFiles);
}

void TMainF::LeaveSirePage() {
    SireExt.clear();
    FSireFlag = 255;
    int index = view_.ItemIndex(Ctl::rgSireFiles);
    if (index >= 0) {
        SireExt = LowerAscii(view_.Items(Ctl::rgSireFiles)[static_cast<size_t>(index)].substr(0, 3));
        FSireFlag = static_cast<uint8_t>(index);
    }
    if (SireExt == L"---") SireExt.clear();
    view_.ShowPage(Ctl::tbProgram);
    PreselectProgram();
}

void TMainF::PreselectProgram() {
    view_.SetItemIndex(Ctl::rgProgram, 0);
    if (view_.ItemIndex(Ctl::rgProgram) == 0 && ContainsSubText(L"ZOVOZIVU", InstallFolder, false))
        view_.SetItemIndex(Ctl::rgProgram, 1);
    if (Preset.program) view_.SetItemIndex(Ctl::rgProgram, *std::exchange(Preset.program, std::nullopt));
}

void TMainF::rgProgramClick() {
    if (view_.ItemIndex(Ctl::rgProgram) == 1)
        ShowStatus(L"Be sure the server is up to date if only installing ZOVozivu.");
    else
        ShowStatus(L"");
}

void TMainF::AddToBatch(const BatchEntry& entry) {
    WriteLog(L"DoDownloads, Batchlist.add = " + entry.remote + L";" + entry.local);
    Batchlist->push_back(entry);
}

void TMainF::DoDownloads() {
    WriteLog(L"DoDownloads started.");
    view_.SetVisible(Ctl::pb, true);
    // A new batch is not stalled, whatever the last one did.
    stalled_ = false;
    view_.SetVisible(Ctl::btnRetry, false);
    view_.SetText(Ctl::Panel6, L"Download In Progress");
    if (!Batchlist) Batchlist = std::make_unique<std::vector<BatchEntry>>();
    Batchlist->clear();
    if (const Program* program = ProgramAt(ProgIndex))
        for (const BatchEntry& file : program->files) AddToBatch(file);
    if (!LangExt.empty()) AddToBatch({L"bvlang." + LangExt, L"bvlang." + LangExt});
    if (!SireExt.empty()) AddToBatch({L"bvsires." + SireExt, L"bvsires." + SireExt});
    AddToBatch({L"basefiles.zip", L"BaseFiles.zip"});
    // Painted at once, whether or not the file is fetched on this thread.
    view_.Repaint(Ctl::MainF);
    WriteLog(L"DoDownloads doing DownloadNextFile.");
    DownloadNextFile();
    WriteLog(L"DoDownloads finished DownloadNextFile.");
}

std::wstring TMainF::ArchiveVariant() const {
    std::wstring name = L"basefiles.zip";
    if (FSireFlag == 1) name = L"basefiles_cdn.zip";
    if (FSireFlag == 3) name = L"basefiles_ita.zip";
    if (LowerAscii(LangExt) == L"spa") name = L"basefiles_spa.zip";
    return name;
}

// ---- Download sequencing ----

void TMainF::DownloadNextFile() {
    // A window asked to close starts no further file, nor the finish.
    if (closing_) return;
    // A file still arriving (the music file, fetched while the pages were
    // walked) comes first: the batch goes on when its outcome is in.
    if (fetching_) {
        nextWhenIdle_ = true;
        return;
    }
    if (!Batchlist || Batchlist->empty()) {
        FinishInstallation();
        return;
    }
    BatchEntry entry = Batchlist->front();
    CurrentRemoteName = entry.remote;
    std::wstring localPath = InstallFolder + entry.local;
    if (ContainsSubText(L"basefiles.zip", CurrentRemoteName, false)) CurrentRemoteName = ArchiveVariant();
    Batchlist->erase(Batchlist->begin());
    stalled_ = false;
    untrusted_ = false;
    const bool variant = ContainsSubText(L"basefiles.zip", localPath, false) && CurrentRemoteName != L"basefiles.zip";
    if (!variant || !Services.Listed) {
        FetchBatchFile(entry, localPath, variant, false);
        return;
    }
    // A variant that the vendor's signed list does not name is not asked
    // for: the generic archive is fetched at once. The list may have to be
    // fetched to know: that is done where downloads are.
    auto listed = std::make_shared<bool>(true);
    const std::wstring remote = CurrentRemoteName;
    RunFetch(
        [this, listed, remote]() -> Result<void> {
            *listed = Services.Listed(UrlOf(remote));
            return {};
        },
        [this, listed, entry, localPath](const Result<void>&, std::exception_ptr raised) {
            if (raised) std::rethrow_exception(raised);
            FetchBatchFile(entry, localPath, true, !*listed);
        });
}

void TMainF::FetchBatchFile(const BatchEntry& entry, const std::wstring& localPath, bool variant, bool fallBack) {
    if (fallBack)
        WriteLog(L"DownloadNextFile: " + CurrentRemoteName +
                 L" is not in the vendor's list; the generic archive stands in");
    WriteLog(Format2(L"DownloadNextFile starting for %s and %s", CurrentRemoteName, localPath));
    // The file could not be made or put in place: the batch stalls on it,
    // and the error goes on to the standard error box.
    auto createFailed = [this, entry] {
        if (Batchlist) Batchlist->insert(Batchlist->begin(), entry);
        Stall();
    };
    auto finished = [this, entry](const Result<void>&) {
        if (Notify.Read().nfReady) return;
        // The batch stalls on this file: it goes back to the front, for Retry.
        if (Batchlist) Batchlist->insert(Batchlist->begin(), entry);
        Stall();
        if (OnInstallFinished) OnInstallFinished();
    };
    auto afterFirst = [this, variant, fallBack, localPath, finished, createFailed](const Result<void>& fetched) {
        WriteLog(Format2(L"DownloadNextFile complete for %s and %s", CurrentRemoteName, localPath));
        // Only a variant that the server does not have falls back to the
        // generic archive, whatever the folder already holds; a variant that
        // arrived and failed the vendor's check, or that could not be
        // fetched, is a failure.
        if (fallBack || (variant && !fetched && IsNotThere(fetched.error())))
            DownloadFileDirect(L"basefiles.zip", localPath, finished, createFailed);
        else
            finished(fetched);
    };
    if (fallBack)
        afterFirst(Result<void>());
    else
        DownloadFileDirect(CurrentRemoteName, localPath, afterFirst, createFailed);
}

void TMainF::Stall() {
    // A close asked while the file was fetched finds nothing to retry; what
    // the file kept stays for the next run.
    if (closing_) return;
    stalled_ = true;
    view_.SetText(Ctl::Panel6, L"Download stopped");
    // A file that failed the vendor's check would fail it again: the signed
    // hash does not change by asking once more.
    if (untrusted_) {
        view_.SetVisible(Ctl::btnRetry, false);
        view_.SafeFocus(Ctl::memDownload);
        return;
    }
    view_.SetVisible(Ctl::btnRetry, true);
    view_.SafeFocus(Ctl::btnRetry);
}

std::wstring TMainF::StalledFile() const {
    if (!stalled_ || !Batchlist || Batchlist->empty()) return {};
    return InstallFolder + Batchlist->front().local;
}

void TMainF::btnRetryClick() {
    if (!stalled_ || untrusted_ || fetching_ || closing_ || !Batchlist || Batchlist->empty()) return;
    std::wstring localPath = StalledFile();
    WriteLog(L"Retry of " + localPath);
    view_.SetVisible(Ctl::btnRetry, false);
    view_.SafeFocus(Ctl::memDownload);
    if (!VendorReachable()) {
        ShowStatus(L"Unable to connect to internet");
        Stall();
        if (OnInstallFinished) OnInstallFinished();
        return;
    }
    view_.SetText(Ctl::pnBottom, L"");
    view_.SetText(Ctl::Panel6, L"Download In Progress");
    DownloadNextFile();
}

bool TMainF::VendorReachable() {
    std::wstring host = Services.VendorAuthority ? Services.VendorAuthority() : std::wstring();
    return !Services.CheckForInternet || Services.CheckForInternet(host, 2000);
}

std::wstring TMainF::UrlOf(const std::wstring& remoteName) {
    if (BaseURL.empty() && Services.GetServerBaseURL) BaseURL = Services.GetServerBaseURL();
    return BaseURL + LowerAscii(remoteName);
}

std::wstring InstalledCopyOf(const std::wstring& localPath) {
    // A program file arrives as ".___" and is installed as ".exe".
    if (localPath.size() > 4 && localPath.compare(localPath.size() - 4, 4, L".___") == 0)
        return localPath.substr(0, localPath.size() - 4) + L".exe";
    return localPath;
}

void TMainF::DownloadFileDirect(const std::wstring& remoteName, const std::wstring& localPath, FetchOutcome then,
                                std::function<void()> createFailed) {
    // Progress is counted per file: a retry of the same file that brings
    // no byte past what it had reached does not count as progress.
    if (localPath != progressFile_) {
        progressFile_ = localPath;
        fileReached_ = 0;
    }
    fileGrew_ = false;
    const std::wstring installed = InstalledCopyOf(localPath);
    auto upToDate = std::make_shared<bool>(false);
    // On the worker: everything that may wait on the network or the disk.
    auto work = [this, remoteName, localPath, installed, upToDate]() -> Result<void> {
        std::wstring url = UrlOf(remoteName);
        // A file whose installed copy is already the one the vendor's signed
        // list gives is not fetched again.
        if (Services.UpToDate && Services.UpToDate(url, installed)) {
            if (Services.DiscardPartial) Services.DiscardPartial(localPath);
            *upToDate = true;
            return {};
        }
        if (!IsMusicPath(localPath))
            OnWindowThread([this, localPath] {
                view_.AddLine(Ctl::memDownload, L"Downloading " + localPath + L" ...");
                // Shown at once, also when the download runs on the window's
                // thread (without workers) and holds it.
                view_.Repaint(Ctl::MainF);
            });
        WriteLog(L"DownloadFileDirect url = " + url);
        if (!Services.FetchFile) return Error(DownloadError::Unreachable, L"the program cannot download");
        return Services.FetchFile(url, localPath);
    };
    // On the window's thread, with the outcome.
    auto done = [this, localPath, installed, upToDate, then, createFailed](const Result<void>& saved,
                                                                          std::exception_ptr raised) {
        if (raised) {
            try {
                std::rethrow_exception(raised);
            } catch (const AppError& e) {
                // The file could not be created: the error goes on to the
                // event that started the download; the log keeps why.
                WriteLog(L"DownloadFileDirect Not saved: " + localPath + L" - " + e.message());
                if (createFailed) createFailed();
                throw;
            }
        }
        if (*upToDate) {
            // In the memo where "Downloading" would stand.
            if (!IsMusicPath(localPath)) view_.AddLine(Ctl::memDownload, L"Up to date: " + installed);
            Notify.AddLine(L"Up to date: " + installed);
            WriteLog(L"DownloadFileDirect  Up to date: " + installed);
            Notify.SetReady(true);
            then(saved);
            return;
        }
        if (saved) {
            Notify.AddLine(L"Saved to " + localPath);
            WriteLog(L"DownloadFileDirect  Saved to " + localPath);
            Notify.SetReady(true);
        } else {
            Notify.AddLine(L"Not saved: " + localPath);
            const std::wstring cause = DownloadErrorText(saved.error());
            WriteLog(L"DownloadFileDirect Not saved: " + localPath + L" - " + cause);
            if (saved.error().Is(DownloadError::Untrusted)) {
                UntrustedFiles.push_back(localPath + L": " + cause);
                ShowStatus(L"Not saved: " + localPath + L" - " + cause);
                // What the operator can do: only the vendor can mend it.
                view_.AddLine(Ctl::memDownload,
                              L"The file on the server is not the one the vendor signed: please tell the vendor.");
                untrusted_ = true;
            }
            Notify.SetReady(false);
            // A line too slow to be worth waiting on brings nothing that counts:
            // what dripped in is no reason to go on at once.
            if (saved.error().Is(DownloadError::TooSlow)) fileGrew_ = false;
            // The file arrived but could not take its target's place (read-only,
            // or held open without delete sharing): the file-creation error,
            // with the full path and the system's reason, on the status line and
            // in the error box. Its partial file is gone with the download.
            if (saved.error().Is(DownloadError::NotPlaced)) {
                const std::wstring message = L"Cannot create file \"" + fs::FullPath(localPath) + L"\". " +
                                             os::NativeText(saved.error());
                ShowStatus(message);
                if (createFailed) createFailed();
                throw AppError(L"EFCreateError", message);
            }
        }
        then(saved);
    };
    // The mailbox awaits this download's outcome from now on.
    Notify.Init(NotifyCode::Download);
    RunFetch(std::move(work), std::move(done));
}

// ---- Finishing ----

std::wstring ProblemText(const Error& problem) { return os::ErrorText(problem); }

void TMainF::FinishInstallation() {
    // No step stops the others; what went wrong is gathered, logged with
    // its cause, listed on the download page and told to the caller.
    FinishProblems.clear();
    for (const Error& problem : renameExe()) FinishProblems.push_back(ProblemText(problem));
    if (Services.UnzipExtraBaseFiles) {
        try {
            for (const Error& problem : Services.UnzipExtraBaseFiles(InstallFolder, CurrentRemoteName, view_.questions()))
                FinishProblems.push_back(ProblemText(problem));
        } catch (const std::exception&) {
            // Nothing should escape the extraction; if something does, it
            // is a problem of the finish, which goes on.
            FinishProblems.push_back(L"the start-up files could not be extracted");
        }
    }
    view_.AddLine(Ctl::memDownload, L"Done");
    view_.SetText(Ctl::Panel6, L"Install complete");
    ShowStatus(L"Install complete");
    PlayMusic(false);
    if (const Program* program = ProgramAt(ProgIndex)) {
        Result<void> link = CreateDesktopShortcut(InstallFolder + program->shortcutTarget, program->shortcutName);
        if (!link) FinishProblems.push_back(ProblemText(link.error()));
    }
    // A file the vendor did not vouch for came in: nothing is recorded.
    if (UntrustedFiles.empty()) RecordInstallation();
    for (const std::wstring& problem : FinishProblems) view_.AddLine(Ctl::memDownload, L"Problem: " + problem);
    view_.SetVisible(Ctl::pb, false);
    view_.SetEnabled(Ctl::btnFinish, true);
    view_.SafeFocus(Ctl::btnFinish);
    if (OnInstallFinished) OnInstallFinished();
}

std::vector<Error> TMainF::renameExe() {
    std::vector<Error> problems;
    for (const std::wstring& name : fs::FindFiles(InstallFolder, L"*.___")) {
        std::wstring oldPath = InstallFolder + name;
        std::wstring newPath = oldPath.substr(0, oldPath.size() - 4) + L".exe";
        WriteLog(Format2(L"renameExe   %s to %s", oldPath, newPath));
        // An old program that is running, held open or read-only cannot be
        // deleted; the move then finds it in the way. The delete's reason
        // is the one worth telling.
        uint32_t removeError = 0;
        if (fs::FileExists(newPath)) {
            Result<void> removed = fs::RemoveFile(newPath);
            if (!removed) removeError = removed.error().native;
        }
        Result<void> moved = fs::RenameFile(oldPath, newPath);
        if (moved) continue;
        Error problem(SystemCode(removeError ? removeError : moved.error().native),
                      oldPath + L" was not renamed to " + newPath);
        WriteLog(L"renameExe failed: " + ProblemText(problem));
        problems.push_back(std::move(problem));
    }
    return problems;
}

Result<void> TMainF::CreateDesktopShortcut(const std::wstring& targetPath, const std::wstring& shortcutName) {
    std::wstring desktop = Services.DesktopFolder ? Services.DesktopFolder() : std::wstring();
    std::wstring linkFile = desktop + L"\\" + shortcutName + L".lnk";
    if (fs::FileExists(linkFile)) (void)fs::RemoveFile(linkFile);
    WriteLog(L"Creating shortcut " + linkFile);
    Result<void> saved;
    if (Services.SaveShellLink) saved = Services.SaveShellLink(targetPath, linkFile);
    if (!saved) {
        Error problem = saved.error();
        problem.detail = L"the shortcut " + linkFile + L" could not be written" +
                         (problem.detail.empty() ? L"" : L" (" + problem.detail + L")");
        WriteLog(L"Shortcut not created: " + ProblemText(problem));
        return problem;
    }
    WriteLog(L"Created shortcut.");
    return saved;
}

// ---- The maintenance page ----

void TMainF::Button1Click() {
    std::wstring localPath = L"c:\\try\\zoded.___";
    std::wstring host = Services.VendorAuthority ? Services.VendorAuthority() : std::wstring();
    std::wstring url = L"http://" + host + L"/bvfiles/bvstartup/zoded.___";
    WriteLog(L"Download to File: " + localPath + L", " + url);
    if (Services.FetchFile && Services.FetchFile(url, localPath)) {
        ShowStatus(L"Sucessfully downloaded " + localPath);
    } else {
        // Nothing of the failed file is left: there is no Retry here.
        if (Services.DiscardPartial) Services.DiscardPartial(localPath);
        ShowStatus(L"FAIL download " + localPath);
    }
}

void TMainF::Button2Click() {
    std::wstring remoteName = view_.GetText(Ctl::Edit1);
    std::wstring localPath = InstallFolder + remoteName;
    ShowStatus(L"Downloading " + remoteName + L" ...");
    DownloadFile(remoteName, localPath);
}

void TMainF::DownloadFile(const std::wstring& remoteName, const std::wstring& localPath) {
    std::wstring remote = LowerAscii(remoteName);
    // The vendor host, with its port when it is not 80.
    std::wstring host = Services.VendorAuthority ? Services.VendorAuthority() : std::wstring();
    std::wstring path = L"/bvfiles/bvstartup/" + remote;
    WriteLog(Format2(L"DownloadFile  url: %s, hostfilename: %s", host, path));
    if (!IsMusicPath(localPath)) view_.AddLine(Ctl::memDownload, L"Downloading " + localPath + L" ...");
    Notify.Init(NotifyCode::Download);
    WriteLog(Format2(L"DownloadFile  url: %s, hostfilename: %s", host, path) + L", destname: " + localPath);
    if (dmClient) dmClient->FileFromURL(host, path, localPath);
}

void TMainF::Button3Click() { (void)renameExe(); }


void TMainF::pnTopDblClick() { view_.questions().ShowMessage(L"Version 2 April 2024"); }

void TMainF::btnFinishClick() { view_.Close(); }

void TMainF::tbInstallFolderShow() { view_.SafeFocus(Ctl::lbxInstallFolder); }

ui::ControlId TMainF::FocusOnShow(ui::ControlId page) const {
    if (page == Ctl::tbInstallFolder) return Ctl::lbxInstallFolder;
    if (page == Ctl::TabSheet2) return Ctl::Edit1;
    if (page == Ctl::tbSelectLangfiles) return Ctl::rgLanguage;
    if (page == Ctl::tbSireFiles) return Ctl::rgSireFiles;
    if (page == Ctl::tbProgram) return Ctl::rgProgram;
    if (page == Ctl::tbDownload)
        return view_.IsEnabled(Ctl::btnFinish)               ? Ctl::btnFinish
               : stalled_ && view_.IsVisible(Ctl::btnRetry) ? Ctl::btnRetry
                                                             : Ctl::memDownload;
    return ui::kNoControl;
}

void TMainF::lbxInstallFolderClick() {
    int index = view_.ItemIndex(Ctl::lbxInstallFolder);
    std::vector<std::wstring> items = view_.Items(Ctl::lbxInstallFolder);
    if (index >= 0 && static_cast<size_t>(index) < items.size())
        view_.SetText(Ctl::edInstallFolder, items[static_cast<size_t>(index)]);
}

void TMainF::ShowStatus(const std::wstring& text) {
    view_.SetText(Ctl::pnBottom, text);
    WriteLog(L"   (logg) " + text);
}

void TMainF::ShowProgress(const void*, int, int64_t workCount, int64_t total) {
    if (workCount > fileReached_) {
        fileReached_ = workCount;
        fileGrew_ = true;
    }
    ++progressCalls_;
    if (total > 0) {
        // The whole is known: the bar shows the fraction that has arrived,
        // in tenths of a percent, so a large file on a slow line still moves.
        const int64_t permille = std::clamp<int64_t>(workCount * 1000 / total, 0, 1000);
        view_.SetProgress(Ctl::pb, 1000, static_cast<int>(permille), kLime);
    } else {
        int position = std::clamp(view_.ProgressPosition(Ctl::pb), 0, 100);
        if (progressCalls_ % 100 == 0) {
            if (++progressStep_ > 100) progressStep_ = 1;
            position = progressStep_;
        }
        view_.SetProgress(Ctl::pb, 100, position, kLime);
    }
    if (progressCalls_ % 100 != 0) return;
    view_.Repaint(Ctl::pb);
    view_.SetText(Ctl::pnBottom, std::to_wstring(workCount / 1024) + L" KB");
    view_.Repaint(Ctl::pnBottom);
}

void TMainF::NotifyTimerTimer() {
    TNotify::Fields f = Notify.TakeForTimer();
    if (!f.nfStatus.empty()) ShowStatus(f.nfStatus);
    if (!f.nfReady) return;
    bool goOn = false;
    switch (f.nfCode) {
        case NotifyCode::Hello: {
            std::wstring all;
            for (const std::wstring& line : f.nfReturnList) all += line + L"\r\n";
            view_.questions().ShowMessage(L"Successful : " + all);
            WriteLog(L"Ping returned " + all);
            break;
        }
        case NotifyCode::FileList:
            ShowStatus(L"Files Ready : " + std::to_wstring(f.nfReturnList.size()));
            for (const std::wstring& line : f.nfReturnList) ShowStatus(line);
            break;
        case NotifyCode::FileSent:
            ShowStatus(L"File Sent ");
            for (const std::wstring& line : f.nfReturnList) ShowStatus(line);
            break;
        case NotifyCode::Download:
            for (const std::wstring& line : f.nfReturnList) {
                if (IsMusicPath(line)) continue;
                ShowStatus(line);
                goOn = true;
            }
            break;
        default: break;
    }
    // The mailbox was reset to NotifyCode::Idle when it was taken.
    if (goOn) DownloadNextFile();
}

void TMainF::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const AppError& e) {
        view_.questions().ShowError(e.message());
    } catch (const std::exception& e) {
        std::string what = e.what();
        view_.questions().ShowError(std::wstring(what.begin(), what.end()));
    }
}

void TMainF::OnClick(ui::ControlId ctl) {
    Guarded([&] {
        switch (ctl) {
            case Ctl::btnNext1: case Ctl::btnNext3: case Ctl::btnNext4: case Ctl::btnNext5:
                NextButtons(ctl);
                break;
            case Ctl::btnFinish: btnFinishClick(); break;
            case Ctl::btnRetry: btnRetryClick(); break;
            case Ctl::btMusic: btMusicClick(); break;
            case Ctl::Button1: Button1Click(); break;
            case Ctl::Button2: Button2Click(); break;
            case Ctl::Button3: Button3Click(); break;
            default: break;
        }
    });
}

void TMainF::OnDblClick(ui::ControlId ctl) {
    Guarded([&] {
        if (ctl == Ctl::pnTop) pnTopDblClick();
    });
}

void TMainF::OnChange(ui::ControlId ctl) {
    Guarded([&] {
        if (ctl == Ctl::lbxInstallFolder) lbxInstallFolderClick();
        if (ctl == Ctl::rgProgram) rgProgramClick();
    });
}

void TMainF::OnPageShow(ui::ControlId page) {
    Guarded([&] {
        // The page on show takes the focus: a key pressed next goes to it,
        // not to the button of the page that was left.
        if (page == Ctl::tbInstallFolder)
            tbInstallFolderShow();
        else if (ui::ControlId ctl = FocusOnShow(page); ctl != ui::kNoControl)
            view_.SafeFocus(ctl);
    });
}

void TMainF::OnTimer() {
    Guarded([&] { NotifyTimerTimer(); });
}

bool TMainF::OnCloseQuery() {
    bool close = true;
    Guarded([&] { close = FormCloseQuery(); });
    return close;
}

void TMainF::OnClose() {
    Guarded([&] { FormClose(); });
}

}  // namespace bv
