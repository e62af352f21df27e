// Program start: every option judged, then the wizard window, then the
// transfer client module, then the message loop until the window closes;
// the module is destroyed last. With --auto the wizard installs unattended
// and ends with an exit status, never waiting for a person; with
// --uninstall it is the installation's uninstaller; --help shows the usage.
#include <cstdio>
#include <memory>

#include "app/MainU.h"
#include "app/install_record.h"
#include "app/layout.h"
#include "app/system_services.h"
#include "app/unattended.h"
#include "app/uninstall_entry.h"
#include "app/uninstaller.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/settings_backend.h"
#include "platform/win32/wizard_window.h"
#include "transfer/dmClient.h"
#include "util/log.h"
#include "util/strings.h"
#include "web/vendor.h"

namespace {

// The uninstaller's run: the folder given, or the one the program is in.
int Uninstall(const bv::UnattendedOptions& options, const std::vector<std::wstring>& params,
              bv::win32::MessageBoxQuestions& questions) {
    for (const std::wstring& p : params)
        if (p.size() >= 2 && p[0] == L'-' && (p[1] == L'L' || p[1] == L'l')) bv::DeepLogging = true;
    bv::UninstallRun run;
    run.programPath = bv::os::ProgramPath();
    run.folder = bv::AddBackslash(options.folder ? bv::fs::FullPath(*options.folder) : bv::FolderOf(run.programPath));
    run.quiet = options.enabled;
    bv::DiskInstallFiles files(bv::ReadLinkTarget);
    run.files = &files;
    run.confirm = [&questions](const std::wstring& question) { return questions.AskYesNo(question); };
    run.tell = [&questions](const std::wstring& message) { questions.ShowMessage(message); };
    const std::wstring folder = run.folder;
    run.removeEntry = [folder] { return bv::RemoveUninstallEntry(bv::platform::SystemRegistry(), folder); };
    run.removeAfterExit = [](const std::wstring& file) { return bv::os::RemoveAfterExit(file); };
    return bv::RunUninstall(run);
}

// Lines on standard output or error, each as UTF-8.
void PrintLines(std::FILE* f, const std::vector<std::wstring>& lines) {
    for (const std::wstring& line : lines) std::fprintf(f, "%s\n", bv::os::ToUtf8(line).c_str());
    std::fflush(f);
}

// A message for the person who started the program: a message box, or
// standard error where no box can be shown (no display).
void Tell(const std::wstring& text, bool error) {
    if (bv::os::ShowMessageBox(text, error)) return;
    std::wstring lines = text;
    for (size_t at = lines.find(L"\r\n"); at != std::wstring::npos; at = lines.find(L"\r\n", at)) lines.erase(at, 1);
    PrintLines(stderr, {lines});
}

}  // namespace

int main() {
    bv::os::RecordMainThread();
    std::vector<std::wstring> params = bv::os::CommandLineParameters();
    // The copy that removes an uninstaller after it has ended.
    if (!params.empty() && params[0].rfind(bv::os::kRemoveAfterExitOption, 0) == 0)
        return bv::os::RunRemovalAfterExit(params);
    // Every option is read before any is judged, and a refused run has
    // made and fetched nothing: it ends before the window exists.
    bv::Result<bool> vendor = bv::ParseVendorHostOption(params);
    bv::UnattendedOptions options;
    std::vector<std::wstring> problems = bv::ParseUnattended(params, options);
    if (!vendor) problems.insert(problems.begin(), vendor.error().detail);
    std::wstring logFile;
    if (options.logFile) {
        logFile = bv::fs::FullPath(*options.logFile);
        if (!bv::fs::DirectoryExists(bv::FolderOf(logFile)))
            problems.push_back(L"the folder of the log does not exist: --log=" + *options.logFile);
    }
    if (options.help) {
        // Standard output when the caller gave one (a console, a file, a
        // pipe), else a message box; an unattended run never shows one.
        if (options.enabled || bv::os::HasStandardOutput()) {
            std::fputs(bv::os::ToUtf8(bv::UsageText()).c_str(), stdout);
            std::fflush(stdout);
        } else {
            Tell(bv::UsageText(), false);
        }
        return 0;
    }
    if (!problems.empty()) {
        if (options.enabled) {
            PrintLines(stderr, problems);
        } else {
            std::wstring all;
            for (const std::wstring& problem : problems) all += problem + L"\r\n";
            Tell(all + L"\r\nbvstartup.exe --help shows the options.", true);
        }
        return bv::kExitBadOptions;
    }
    if (!logFile.empty()) {
        bv::SetLogFileName(logFile);
        bv::DeepLogging = true;
    }

    bv::win32::MessageBoxQuestions questions;
    if (options.uninstall) return Uninstall(options, params, questions);
    bv::win32::WizardWindow window(bv::WizardLayout(), questions);
    bv::TMainF form(window);
    bv::MainF = &form;
    bv::UseSystemServices(form);
    std::unique_ptr<bv::Unattended> unattended;
    if (options.enabled) {
        unattended = std::make_unique<bv::Unattended>(form, options, stdout, stderr);
        window.SetQuestions(*unattended);
    } else {
        // Choices given without --auto: the operator finds them preset.
        form.Preset = {options.folder, options.language, options.sire, options.program};
    }
    if (!window.Create(form)) {
        // No display, no desktop: nobody could see a window or a message box.
        const uint32_t code = bv::os::LastErrorCode();
        PrintLines(stderr, {L"the window could not be created (is there a display to show it on?): " +
                            (code ? bv::os::SystemErrorText(code) + L" (" + std::to_wstring(code) + L")"
                                  : std::wstring(L"the system gave no reason"))});
        return bv::kExitNoWindow;
    }
    questions.owner = window.Handle(bv::Ctl::MainF);
    form.FormCreate();
    {
        bv::TdmClient::Setup setup;
        setup.transport = bv::http::MakeSystemTransport();
        setup.ownHandover = bv::MakeWindowHandover();
        bv::TdmClient module(std::move(setup));
        bv::dmClient = &module;
        form.FormShow();
        window.Show();
        if (unattended) unattended->Start();
        window.RunMessageLoop();
        if (unattended) unattended->Ended();
        bv::MainF = nullptr;
        bv::dmClient = nullptr;
    }
    return unattended ? unattended->ExitCode() : 0;
}
