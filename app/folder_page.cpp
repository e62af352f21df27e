// The wizard's first page: the installation folder, judged and made, the
// connection and the vendor's list checked before the wizard goes on, and
// the music file fetched and played there.
#include <memory>
#include <string>

#include "app/MainU.h"
#include "app/controls.h"
#include "platform/fs.h"
#include "util/log.h"
#include "base/error.h"
#include "util/error.h"
#include "util/strings.h"
#include "web/download_error.h"

namespace bv {

namespace {

// The status line while the folder page's checks run.
const wchar_t kChecking[] = L"Checking the connection and the vendor's list of files ...";

// Whether a new file can be made in the existing folder (ending in a
// backslash); nothing is left behind.
bool CanWriteInFolder(const std::wstring& folder) {
    // An existing folder may still refuse new files (a read-only share or
    // medium, a folder locked by its owner or administrator): every file of
    // the batch would then fail. A probe file, made under a name nobody
    // uses and removed at once, finds out before anything is fetched.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring probe = folder + L"~bvstartup-probe" + std::to_wstring(attempt) + L".tmp";
        if (fs::Stat(probe).exists) continue;
        fs::File file;
        Result<void> made = file.Open(probe, fs::FileMode::CreateNew);
        if (!made) {
            if (fs::Stat(probe).exists) continue;  // someone else's, made meanwhile
            WriteLog(L"InitInstallFolder cannot write in " + folder + L": " + ProblemText(made.error()));
            return false;
        }
        (void)file.Close();
        Result<void> removed = fs::RemoveFile(probe);
        if (!removed) WriteLog(L"InitInstallFolder could not remove " + probe + L": " + ProblemText(removed.error()));
        return true;
    }
    WriteLog(L"InitInstallFolder found no free name for a probe file in " + folder);
    return false;
}

// A message of the folder page; the focus then goes to the folder field,
// the page's own input, rather than to Next, which pressed again at once
// would only bring the same message.
void TellOnFolderPage(ui::View& view, const std::wstring& text) {
    view.questions().ShowMessage(text);
    view.SafeFocus(Ctl::edInstallFolder);
}

}  // namespace

bool TMainF::InitInstallFolder() {
    WriteLog(L"InitInstallFolder start");
    InstallFolder = Trim(DropTrailingBackslash(view_.GetText(Ctl::edInstallFolder)));
    if (InstallFolder.empty()) {
        TellOnFolderPage(view_, L"Must define installation folder");
        return false;
    }
    // A bare drive ("C:" or "C:\") means its root: file names formed as
    // "C:name" would land in the drive's current folder instead.
    bool bareDrive = InstallFolder.size() == 2 && InstallFolder[1] == L':';
    if (bareDrive) {
        InstallFolder += L'\\';
    } else {
        // A relative folder ("Farm", "..\x") would otherwise land wherever
        // the program happened to be started from, and every path, log line
        // and the shortcut would carry the relative text: it is made
        // absolute once, here, and the edit box shows what is used.
        std::wstring full = fs::FullPath(InstallFolder);
        if (full != InstallFolder) {
            InstallFolder = full;
            view_.SetText(Ctl::edInstallFolder, InstallFolder);
        }
        bareDrive = InstallFolder.size() == 3 && InstallFolder[1] == L':' && InstallFolder[2] == L'\\';
    }
    if ((bareDrive ? fs::DirectoryExists(InstallFolder) : fs::ForceDirectories(InstallFolder).ok()) &&
        CanWriteInFolder(AddBackslash(InstallFolder))) {
        InstallFolder = AddBackslash(InstallFolder);
        WriteLog(L"InitInstallFolder = " + InstallFolder);
        return true;
    }
    if (bareDrive) InstallFolder.pop_back();
    TellOnFolderPage(view_, L"Unable to create installation folder");
    WriteLog(L"InitInstallFolder was not created.");
    return false;
}

void TMainF::LeaveInstallFolderPage() {
    // A second Next while the list is being checked is not a second check,
    // nor is one while another fetch (the music file's) is under way.
    if (checkingList_ || fetching_) return;
    folderPageTold_ = false;
    try {
        if (!InitInstallFolder()) return FolderPageLeft(false);
        CheckConnectionAndList();
    } catch (...) {
        // Whoever follows the page (the unattended mode) hears that it
        // stayed, whatever went wrong.
        EndListCheck();
        if (!folderPageTold_) FolderPageLeft(false);
        throw;
    }
}

void TMainF::CheckConnectionAndList() {
    // The connection and then the vendor's signed list are checked here,
    // where the music file is fetched: a list that is missing or fails would
    // stall the batch on its first file three pages on, so the wizard stays
    // on this page. Both run as the files are fetched, on a worker while the
    // window answers (a server that hangs holds the page, not the window; a
    // close stops the list's fetch and the download address's lookup, and
    // waits for a connection check, at most 2 s). The folder cannot be
    // changed meanwhile: the one judged is the one the wizard goes on with.
    UntrustedList.clear();
    checkingList_ = true;
    nextHadFocus_ = view_.HasFocus(Ctl::btnNext1);
    for (ui::ControlId ctl : {Ctl::btnNext1, Ctl::edInstallFolder, Ctl::lbxInstallFolder}) view_.SetEnabled(ctl, false);
    view_.SetText(Ctl::pnBottom, kChecking);
    auto offline = std::make_shared<bool>(false);
    RunFetch(
        [this, offline]() -> Result<void> {
            if (!VendorReachable()) {
                *offline = true;
                return {};
            }
            if (FetchStopped()) return Error(DownloadError::Stopped, L"The check was stopped");
            return Services.CheckList ? Services.CheckList(UrlOf(kMusicFileName)) : Result<void>();
        },
        [this, offline](const Result<void>& list, std::exception_ptr raised) {
            try {
                EndListCheck();
                if (raised) std::rethrow_exception(raised);
                if (*offline) {
                    ShowStatus(L"Unable to connect to internet");
                    return FolderPageLeft(false);
                }
                FolderListChecked(list);
            } catch (...) {
                if (!folderPageTold_) FolderPageLeft(false);
                throw;
            }
        });
}

void TMainF::EndListCheck() {
    if (!checkingList_) return;
    checkingList_ = false;
    for (ui::ControlId ctl : {Ctl::btnNext1, Ctl::edInstallFolder, Ctl::lbxInstallFolder}) view_.SetEnabled(ctl, true);
    if (view_.GetText(Ctl::pnBottom) == kChecking) view_.SetText(Ctl::pnBottom, L"");
    // The keys go where they went before the check (a message of the page
    // then moves them to the folder field).
    if (nextHadFocus_ && view_.ActivePage() == Ctl::tbInstallFolder) view_.SafeFocus(Ctl::btnNext1);
}

void TMainF::FolderListChecked(const Result<void>& list) {
    if (!list && list.error().Is(DownloadError::Untrusted)) {
        UntrustedList = DownloadErrorText(list.error());
        WriteLog(L"LeaveInstallFolderPage: the vendor's list of files cannot be trusted: " + UntrustedList);
        std::wstring cause = UntrustedList;
        if (cause.back() != L'.') cause += L'.';
        TellOnFolderPage(view_, L"The vendor's list of files cannot be trusted: " + cause +
                                    L" Installation is not possible now.");
        return FolderPageLeft(false);
    }
    // One that could not be fetched this time is asked for again by the
    // downloads; the music file, a nicety, then does not wait on the same
    // server again.
    if (list)
        FetchMusicFile();
    else
        WriteLog(L"LeaveInstallFolderPage: the vendor's list of files was not fetched, nor the music file: " +
                 DownloadErrorText(list.error()));
    view_.ShowPage(Ctl::tbSelectLangfiles);
    FolderPageLeft(true);
}

void TMainF::FolderPageLeft(bool wentOn) {
    folderPageTold_ = true;
    // A copy is called: the one told may let go of the hook meanwhile.
    if (std::function<void(bool)> told = OnFolderPageLeft) told(wentOn);
}

// The music file.

void TMainF::FetchMusicFile() {
    std::wstring path = InstallFolder + kMusicFileName;
    if (!fs::FileExists(path))
        DownloadFileDirect(kMusicFileName, path, [this](const Result<void>& saved) { MusicFetched = saved.ok(); });
}

void TMainF::PlayMusic(bool play) {
    std::wstring path = InstallFolder + kMusicFileName;
    if (!fs::FileExists(path)) return;
    try {
        if (play) {
            if (Services.PlayFile) Services.PlayFile(path);
            MusicOpened = true;
        } else if (MusicOpened && Services.StopPlaying) {
            Services.StopPlaying();
        }
    } catch (const std::exception&) {
        // The tune is a nicety: a missing device or a damaged file is ignored.
    }
}

void TMainF::btMusicClick() {
    PlayMusic(MusicTag == 0);
    MusicTag = 1;
}

}  // namespace bv
