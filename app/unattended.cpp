// The unattended mode.
#include "app/unattended.h"

#include <algorithm>
#include <chrono>

#include "app/layout.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/partial_file.h"
#include "util/host_port.h"
#include "util/log.h"
#include "util/strings.h"
#include "web/download_error.h"

namespace bv {


namespace {

// The index of the item whose first three letters are `code`.
std::optional<int> FindCode(ui::ControlId group, const std::wstring& code) {
    const std::vector<const wchar_t*>& items = DefOf(group).items;
    for (size_t i = 0; i < items.size(); ++i)
        if (LowerAscii(std::wstring(items[i]).substr(0, 3)) == LowerAscii(code)) return static_cast<int>(i);
    return std::nullopt;
}

std::wstring Codes(ui::ControlId group) {
    std::wstring all;
    for (const wchar_t* item : DefOf(group).items)
        all += (all.empty() ? L"" : L" ") + LowerAscii(std::wstring(item).substr(0, 3));
    return all;
}

// A number of times: decimal digits, at most what an int holds.
std::optional<int> Count(const std::wstring& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    if (value > 0x7FFFFFFF) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

namespace {

// Whether `p` looks like --auto: the word in any letter case after "--", "-"
// or "/", with or without a value after "=" or ":".
bool LooksLikeAuto(const std::wstring& p) {
    size_t start = p.compare(0, 2, L"--") == 0 ? 2 : !p.empty() && (p[0] == L'-' || p[0] == L'/') ? 1 : 0;
    if (start == 0) return false;
    size_t end = p.find_first_of(L"=:", start);
    return LowerAscii(p.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)) == L"auto";
}

}  // namespace

std::vector<std::wstring> ParseUnattended(const std::vector<std::wstring>& params, UnattendedOptions& options) {
    std::vector<std::wstring> problems;
    std::vector<std::wstring> choices;  // the installation's options given
    for (const std::wstring& p : params) {
        if (p == L"--help" || p == L"/?" || p == L"-?") {
            options.help = true;
            continue;
        }
        // A deployment that meant --auto must not end up in a window that
        // waits for a person: the slip itself makes the run unattended.
        if (LooksLikeAuto(p)) {
            options.enabled = true;
            if (p != L"--auto")
                problems.push_back(L"the option --auto is written --auto, in small letters, with two dashes and no value: " + p);
            continue;
        }
        if (!p.empty() && p[0] == L'/') {
            problems.push_back(L"unknown option " + p);
            continue;
        }
        if (p.compare(0, 2, L"--") != 0) continue;
        size_t equals = p.find(L'=');
        std::wstring name = p.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2);
        std::wstring value = equals == std::wstring::npos ? std::wstring() : p.substr(equals + 1);
        bool hasValue = equals != std::wstring::npos;
        if (name == L"uninstall") {
            if (hasValue) problems.push_back(L"the option --uninstall takes no value: " + p);
            else options.uninstall = true;
            continue;
        }
        if (name == L"vendor-host") continue;  // read by the web module
        bool known = name == L"folder" || name == L"language" || name == L"sire" || name == L"program" ||
                     name == L"retries" || name == L"log";
        if (!known) {
            problems.push_back(L"unknown option " + p);
            continue;
        }
        if (!hasValue || value.empty()) {
            problems.push_back(L"the option --" + name + L"= needs a value: " + p);
            continue;
        }
        if (name != L"folder" && name != L"log") choices.push_back(p);
        if (name == L"folder") {
            options.folder = value;
        } else if (name == L"log") {
            options.logFile = value;
        } else if (name == L"language") {
            std::optional<int> index = FindCode(Ctl::rgLanguage, value);
            if (index) options.language = index;
            else problems.push_back(L"unknown language '" + value + L"' (one of: " + Codes(Ctl::rgLanguage) + L")");
        } else if (name == L"sire") {
            std::optional<int> index = FindCode(Ctl::rgSireFiles, LowerAscii(value) == L"none" ? L"---" : value);
            if (index) options.sire = index;
            else problems.push_back(L"unknown sire file '" + value + L"' (one of: usa cdn ger ita gbr alt none)");
        } else if (name == L"program") {
            size_t count = DefOf(Ctl::rgProgram).items.size();
            std::optional<int> index = Count(value);
            if (index && static_cast<size_t>(*index) < count) options.program = index;
            else problems.push_back(L"unknown program '" + value + L"' (0 to " + std::to_wstring(count - 1) + L")");
        } else if (name == L"retries") {
            std::optional<int> count = Count(value);
            if (count) options.retries = *count;
            else problems.push_back(L"the option --retries= takes a number of times, 0 or more: " + p);
        }
    }
    if (options.uninstall)
        for (const std::wstring& choice : choices) problems.push_back(L"the option " + choice + L" does not go with --uninstall");
    return problems;
}

std::wstring UsageText() {
    std::wstring programs;
    const std::vector<const wchar_t*>& items = DefOf(Ctl::rgProgram).items;
    for (size_t i = 0; i < items.size(); ++i)
        programs += (programs.empty() ? L"" : L", ") + std::to_wstring(i) + L" " + items[i];
    return L"bvstartup.exe [-D] [-L] [-P] [--log=FILE] [--vendor-host=HOST[:PORT]]\n"
           L"              [--auto] [--folder=FOLDER] [--language=CODE] [--sire=CODE] [--program=N] [--retries=N]\n"
           L"bvstartup.exe --uninstall [--auto] [--folder=FOLDER]\n"
           L"\n"
           L"  -D               test mode: every page has a tab\n"
           L"  -L               writes the log BVSTARTUP_<stamp>.txt into the current folder\n"
           L"  -P               skips the connection check on the first page\n"
           L"  --log=FILE       writes the log into FILE instead (implies -L)\n"
           L"  --vendor-host=HOST[:PORT]  the vendor's web server (a mirror, a test rig)\n"
           L"  --auto           installs unattended: no window waits for a person, progress goes\n"
           L"                   to standard output, problems to standard error (UTF-8)\n"
           L"  --folder=FOLDER  the installation folder (relative: to the current folder)\n"
           L"  --language=CODE  " + Codes(Ctl::rgLanguage) + L"\n"
           L"  --sire=CODE      usa cdn ger ita gbr alt none\n"
           L"  --program=N      the program: " + programs + L"\n"
           L"  --retries=N      with --auto: how often a stalled file is tried again (0)\n"
           L"  --help, /?       shows this text\n"
           L"Without --auto the choices given preset the wizard's pages.\n"
           L"\n"
           L"Exit status: 0 installed, 1 wrong options, 3 the folder page refused to go on,\n"
           L"4 a download stalled, 5 closed before the end, 6 installed with problems,\n"
           L"7 a file failed the vendor's check, 8 the window could not be created.\n";
}

namespace {

// The host and port of an address "http://host[:port]/...".
std::wstring ServerOf(const std::wstring& url) {
    size_t start = url.find(L"://");
    start = start == std::wstring::npos ? 0 : start + 3;
    size_t end = url.find(L'/', start);
    return ConnectionTarget(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
}

}  // namespace

Unattended::Unattended(TMainF& form, UnattendedOptions options, std::FILE* out, std::FILE* err)
    : form_(form), options_(std::move(options)), out_(out), err_(err) {
    form_.OnInstallFinished = [this] { Finished(); };
    ScheduleRetry = [this](uint32_t waitMs) { WaitThenRetry(waitMs); };
    // A file whose installed copy is up to date is not fetched, but it is
    // still a file of the batch: the numbers follow the batch.
    if (auto upToDate = form_.Services.UpToDate) {
        form_.Services.UpToDate = [this, upToDate](const std::wstring& url, const std::wstring& path) {
            std::wstring head = BeginFile(path);
            bool same = upToDate(url, path);
            if (same && !head.empty()) {
                ++savedFiles_;
                retryNote_.clear();
                Print(out_, head + L": up to date: " + path);
            }
            return same;
        };
    }
    // Every fetch is reported with its place in the batch and its size; a
    // failure with its cause, and the server tried when there was no answer.
    auto download = form_.Services.FetchFile;
    form_.Services.FetchFile = [this, download](const std::wstring& url, const std::wstring& path) -> Result<void> {
        std::wstring head = BeginFile(path);
        if (head.empty()) head = L"music file";
        else fetchedPath_ = path;
        Print(out_, head + L": " + url + L" -> " + path);
        Result<void> saved = download ? download(url, path) : Result<void>(Error(L"no download service"));
        // The note of a retry goes with one attempt.
        if (head != L"music file") retryNote_.clear();
        if (saved) {
            if (!IsMusicPath(path)) ++savedFiles_;
            Print(out_, head + L": saved, " + std::to_wstring(fs::Stat(path).size) + L" bytes");
        } else {
            std::wstring cause = DownloadErrorText(saved.error());
            if (saved.error().Is(DownloadError::Unreachable)) cause += L" (tried " + ServerOf(url) + L")";
            lastFailure_ = path + L": " + cause;
            Print(out_, head + L": not saved - " + cause);
        }
        return saved;
    };
    // A connection check that fails names the host and port it tried.
    if (auto check = form_.Services.CheckForInternet) {
        form_.Services.CheckForInternet = [this, check](const std::wstring& host, uint32_t timeoutMs) {
            bool ok = check(host, timeoutMs);
            if (!ok) {
                lastFailure_ = L"no connection to " + ConnectionTarget(host) + L" within " +
                               std::to_wstring(timeoutMs / 1000) + L" s";
                Print(err_, L"the connection check failed: " + lastFailure_);
            }
            return ok;
        };
    }
}

std::wstring Unattended::BeginFile(const std::wstring& path) {
    if (IsMusicPath(path)) return {};
    // The up-to-date question names a program file's installed copy, the
    // fetch its download: one file of the batch.
    if (InstalledCopyOf(path) != currentFile_) {
        currentFile_ = InstalledCopyOf(path);
        fetchedPath_.clear();
        ++fileNumber_;
        retryNote_.clear();
    }
    // The entry being worked on has already left the batch.
    batchSize_ = fileNumber_ + (form_.Batchlist ? form_.Batchlist->size() : 0);
    return L"file " + std::to_wstring(fileNumber_) + L" of " + std::to_wstring(batchSize_) + retryNote_;
}

Unattended::~Unattended() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        stopWaiting_ = true;
    }
    waitEnd_.notify_all();
    if (waiter_.joinable()) waiter_.join();
}

void Unattended::WaitThenRetry(uint32_t waitMs) {
    // The wait before is over: its thread has posted its click and ended.
    if (waiter_.joinable()) waiter_.join();
    ui::View& view = form_.view();
    waiter_ = std::thread([this, &view, waitMs] {
        std::unique_lock<std::mutex> lock(waitMutex_);
        if (waitEnd_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stopWaiting_; })) return;
        // The click reaches the window through its message queue, after
        // the handler that stalled has returned.
        view.PostClick(Ctl::btnRetry);
    });
}

Answer Unattended::AskPassword(const std::wstring& memberName, std::wstring&) {
    Print(err_, L"skipped " + memberName + L": it needs a password");
    return Answer::Cancel;
}

Answer Unattended::AskFailure(const Error& failure, bool canRetry) {
    Print(err_, L"passed over: " + FailureQuestionText(failure, canRetry));
    return Answer::Ignore;
}

void Unattended::Print(std::FILE* f, const std::wstring& text) {
    std::fprintf(f, "%s\n", os::ToUtf8(text).c_str());
    std::fflush(f);
}

void Unattended::ShowMessage(const std::wstring& text) { Print(err_, text); }

void Unattended::ShowError(const std::wstring& text) {
    Print(err_, L"error: " + text);
    // An error during the batch leaves it stalled.
    if (form_.view().ActivePage() == Ctl::tbDownload && !form_.view().IsEnabled(Ctl::btnFinish)) {
        exitCode_ = kExitStalled;
        done_ = true;
        form_.view().PostClose();
    }
}

void Unattended::Start() {
    ui::View& view = form_.view();
    if (options_.folder) view.SetText(Ctl::edInstallFolder, *options_.folder);
    // The folder as the page will use it: a relative one made absolute.
    std::wstring folder = Trim(DropTrailingBackslash(view.GetText(Ctl::edInstallFolder)));
    if (!folder.empty() && !(folder.size() == 2 && folder[1] == L':')) folder = fs::FullPath(folder);
    Print(out_, L"installation folder: " + folder);
    // The folder page goes on once the vendor's list is checked, which a
    // worker may still be doing when the click returns.
    form_.OnFolderPageLeft = [this](bool wentOn) {
        form_.OnFolderPageLeft = nullptr;
        WalkOn(wentOn);
    };
    form_.OnClick(Ctl::btnNext1);
}

void Unattended::WalkOn(bool folderTaken) {
    ui::View& view = form_.view();
    if (!folderTaken) {
        std::wstring status = view.GetText(Ctl::pnBottom);
        if (!status.empty()) Print(err_, status);
        Print(err_, L"the installation folder page refused to go on");
        // A vendor's list that cannot be trusted is an integrity failure,
        // as when the batch's first file meets it.
        exitCode_ = form_.UntrustedList.empty() ? kExitPageRefused : kExitUntrusted;
        done_ = true;
        view.PostClose();
        return;
    }
    // Each page keeps what it preselected unless the option says otherwise;
    // the page's own leaving step then preselects the next page's choice.
    auto chosen = [&view](ui::ControlId group) {
        int index = view.ItemIndex(group);
        std::vector<std::wstring> items = view.Items(group);
        return index >= 0 && static_cast<size_t>(index) < items.size() ? items[static_cast<size_t>(index)]
                                                                       : std::wstring(L"(none)");
    };
    if (options_.language) view.SetItemIndex(Ctl::rgLanguage, *options_.language);
    Print(out_, L"language file: " + chosen(Ctl::rgLanguage));
    form_.OnClick(Ctl::btnNext3);
    if (options_.sire) view.SetItemIndex(Ctl::rgSireFiles, *options_.sire);
    Print(out_, L"sire file: " + chosen(Ctl::rgSireFiles));
    form_.OnClick(Ctl::btnNext4);
    if (options_.program) view.SetItemIndex(Ctl::rgProgram, *options_.program);
    Print(out_, L"installing " + chosen(Ctl::rgProgram));
    form_.OnClick(Ctl::btnNext5);
}

void Unattended::Finished() {
    if (done_) return;
    ui::View& view = form_.view();
    done_ = true;
    if (!form_.UntrustedFiles.empty()) {
        // Whatever else happened, a file the vendor does not vouch for came
        // in place of the vendor's: deployment must hear of it.
        Print(err_, L"a download failed its integrity check:");
        for (const std::wstring& file : form_.UntrustedFiles) Print(err_, L"not trusted: " + file);
        exitCode_ = kExitUntrusted;
        if (view.IsEnabled(Ctl::btnFinish))
            view.PostClick(Ctl::btnFinish);
        else
            view.PostClose();
        return;
    }
    if (view.IsEnabled(Ctl::btnFinish)) {
        exitCode_ = kExitInstalled;
        if (!form_.FinishProblems.empty()) {
            Print(err_, L"installed with problems:");
            for (const std::wstring& problem : form_.FinishProblems) Print(err_, L"problem: " + problem);
            exitCode_ = kExitInstalledWithProblems;
        }
        Print(out_, exitCode_ == kExitInstalled ? L"Install complete" : L"Installed with problems");
        view.PostClick(Ctl::btnFinish);
    } else {
        std::wstring status = view.GetText(Ctl::pnBottom);
        std::wstring file = form_.StalledFile();
        if (form_.Stalled() && file != retriedFile_) {
            retriedFile_ = file;
            policy_ = RetryPolicy(options_.retries);
        }
        // Retries as the Retry button does, at once after a download that
        // brought bytes, else after a wait; the outcome comes back here.
        std::optional<uint32_t> wait =
            form_.Stalled() ? policy_.AfterFailure(form_.LastDownloadGrew()) : std::nullopt;
        if (wait) {
            const std::wstring why = lastFailure_.empty() ? status : lastFailure_;
            Print(out_, L"the download stalled" + (why.empty() ? L"" : L": " + why));
            std::wstring retry = *wait == 0 ? L"retry at once, the file grew"
                                            : L"retry " + std::to_wstring(policy_.Barren()) + L" of " +
                                                  std::to_wstring(options_.retries);
            std::wstring line = *wait == 0 ? retry + L": " + file
                                           : retry + L" in " + std::to_wstring(*wait / 1000) + L" s: " + file;
            Print(out_, line);
            WriteLog(L"Unattended " + line);
            retryNote_ = L", " + retry;
            done_ = false;
            ScheduleRetry(*wait);
            return;
        }
        Print(err_, L"the download stalled" + (status.empty() ? L"" : L": " + status));
        if (!lastFailure_.empty()) Print(err_, L"the cause: " + lastFailure_);
        exitCode_ = kExitStalled;
        view.PostClose();
    }
}

void Unattended::Ended() {
    if (done_) return;
    done_ = true;
    exitCode_ = kExitClosedEarly;
    std::wstring folder = form_.InstallFolder.empty() ? form_.view().GetText(Ctl::edInstallFolder) : form_.InstallFolder;
    std::wstring left;
    if (fileNumber_ == 0) {
        left = L"nothing of the batch was fetched";
    } else {
        left = std::to_wstring(savedFiles_) + L" of " + std::to_wstring(batchSize_) + L" files in place";
        if (savedFiles_ < fileNumber_) {
            const std::wstring unfinished = fetchedPath_.empty() ? currentFile_ : fetchedPath_;
            fs::FileInfo partial = fs::Stat(fs::PartialFile::NameFor(unfinished));
            left += L", " + unfinished + L" not finished" +
                    (partial.exists && partial.size > 0
                         ? L" (" + std::to_wstring(partial.size) + L" bytes of it kept for the next run to continue)"
                         : L"");
        }
    }
    Print(err_, L"the window was closed before the installation ended: " + left + L"; folder " + folder +
                    L"; run the same command again to finish it");
}

}  // namespace bv
