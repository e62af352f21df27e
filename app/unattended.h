// The unattended mode for deployment: long options choose the folder,
// language, sire file and program; the wizard then walks its own pages
// through the same handlers a user's clicks run, presses Finish when it is
// enabled, and ends with an exit status that deployment tools understand.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "app/MainU.h"
#include "web/retry_policy.h"

namespace bv {

enum UnattendedExit {
    kExitInstalled = 0,
    kExitBadOptions = 1,
    kExitPageRefused = 3,
    kExitStalled = 4,
    kExitClosedEarly = 5,
    // Installed, but a finishing step went wrong (an executable not
    // replaced, a start-up file not extracted, no shortcut).
    kExitInstalledWithProblems = 6,
    // A download failed its integrity check: the vendor's signed list does
    // not vouch for a file that arrived, or the list itself is missing or
    // fails (found as the folder page is left).
    kExitUntrusted = 7,
    // The window could not be created (no display, no desktop to show it
    // on): nothing was done.
    kExitNoWindow = 8,
};

struct UnattendedOptions {
    bool enabled = false;
    std::optional<std::wstring> folder;
    // A choice left out is left to its page, as a user who presses Next
    // leaves it: English; the sire file the page shows (the Italian one
    // after Italian); the program the folder suggests.
    std::optional<int> language;  // index into the language list
    std::optional<int> sire;      // index into the sire list
    std::optional<int> program;
    // --retries=N: how often the file a batch stalled on is tried again,
    // as Retry does, after attempts that brought nothing, after waits of 1,
    // 2, 4 ... seconds (at most 30); an attempt that brought bytes is
    // followed at once, is not counted, and brings the wait back to 1 s
    // (RetryPolicy). The count starts again with each file that stalls (0
    // or more).
    int retries = 0;
    // --uninstall: the uninstaller's run instead of an installation, with
    // --auto unattended; --folder names the folder (the uninstaller's own
    // when left out). The installation's choices do not go with it.
    bool uninstall = false;
    // --help, "/?" or "-?": the usage is shown and nothing else is done.
    bool help = false;
    // --log=FILE: the log (as "-L" writes it) goes to FILE, relative to the
    // current folder, instead of the dated file there.
    std::optional<std::wstring> logFile;
};

// Reads the options: --auto, --folder=, --language=, --sire=, --program=,
// --retries=, --uninstall, --log=, --help (also "/?" and "-?") and
// --vendor-host=, whose value the web module reads. Every parameter is read
// before any is judged, so a problem placed before --auto counts as much as
// one after it. Answers one text per problem, in the order of the
// parameters: an option beginning with "--" or "/" that the program does not
// know, a missing or unknown value. A parameter that looks like --auto
// (other letter case, a value, one dash or a slash) makes the run unattended
// as --auto does, and is a problem itself: the run then ends on standard
// error instead of waiting in a window for a person. The switches ("-D",
// "-L", "-P") and other parameters beginning with one "-" are SetParams'
// business; parameters that are no options are ignored.
std::vector<std::wstring> ParseUnattended(const std::vector<std::wstring>& params, UnattendedOptions& options);

// What --help shows: the command line, each option and the exit statuses.
std::wstring UsageText();

// Drives one installation. Progress goes to `out`, failures to `err`.
class Unattended : public Questions {
public:
    Unattended(TMainF& form, UnattendedOptions options, std::FILE* out, std::FILE* err);
    // Ends a wait for a retry that has not ended yet.
    ~Unattended() override;

    // Walks the pages and presses Install. Afterwards the timer runs the
    // batch; the outcome arrives through the form's OnInstallFinished.
    void Start();
    int ExitCode() const { return exitCode_; }
    // After the message loop: a run that had not ended by itself (the
    // window was closed) says so on standard error, with what it left.
    void Ended();

    // Presses Retry after `waitMs` milliseconds, never from inside the
    // download that stalled and never sleeping the window's thread. By
    // default a thread of its own waits and posts the click to the window;
    // tests give their own.
    std::function<void(uint32_t waitMs)> ScheduleRetry;

    // Modal questions are not asked: they are reported and answered as a
    // dismissal would.
    void ShowMessage(const std::wstring& text) override;
    void ShowError(const std::wstring& text) override;
    // The archive's questions: an encrypted member is skipped, as Cancel
    // does; a member that fails is passed over, as Ignore does.
    Answer AskPassword(const std::wstring& memberName, std::wstring& password) override;
    Answer AskFailure(const Error& failure, bool canRetry) override;

private:
    void Print(std::FILE* f, const std::wstring& text);
    void Finished();
    // From the language page on, once the folder page has been judged.
    void WalkOn(bool folderTaken);
    // Called as each attempt at a file of the batch begins: numbers a new
    // file, and answers the head of its progress lines.
    std::wstring BeginFile(const std::wstring& path);

    TMainF& form_;
    UnattendedOptions options_;
    std::FILE* out_;
    std::FILE* err_;
    int exitCode_ = kExitClosedEarly;
    int fileNumber_ = 0;         // the batch's file being worked on, from 1
    size_t batchSize_ = 0;       // the files of the batch
    std::wstring currentFile_;   // its local path, as installed
    std::wstring fetchedPath_;   // the path it is fetched into, once asked for
    std::wstring retryNote_;     // ", retry k of N" for the attempt that follows a retry
    int savedFiles_ = 0;         // files of the batch that arrived in this run
    std::wstring lastFailure_;   // why the last download or connection check failed
    RetryPolicy policy_{0};      // the retries of the file stalled on
    std::wstring retriedFile_;
    bool done_ = false;
    // The default ScheduleRetry's thread, and what ends its wait early.
    void WaitThenRetry(uint32_t waitMs);
    std::thread waiter_;
    std::mutex waitMutex_;
    std::condition_variable waitEnd_;
    bool stopWaiting_ = false;
};

}  // namespace bv
