// Program start: the wizard window, then the transfer client module, then
// the message loop until the window closes; the module is destroyed last.
// With --auto the wizard installs unattended and ends with an exit status;
// with --uninstall it is the installation's uninstaller.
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
    if (options.enabled && !problems.empty()) {
        for (const std::wstring& problem : problems) std::fprintf(stderr, "%s\n", bv::os::ToUtf8(problem).c_str());
        return bv::kExitBadOptions;
    }

    bv::win32::MessageBoxQuestions questions;
    if (options.uninstall) {
        if (!problems.empty()) {
            std::wstring all;
            for (const std::wstring& problem : problems) all += (all.empty() ? L"" : L"\r\n") + problem;
            questions.ShowError(all);
            return bv::kExitBadOptions;
        }
        return Uninstall(options, params, questions);
    }
    // Without --auto only the vendor host matters before the window: a
    // mistyped mirror must not leave the user installing from another
    // server.
    if (!vendor) {
        questions.ShowError(vendor.error().detail);
        return bv::kExitBadOptions;
    }
    bv::win32::WizardWindow window(bv::WizardLayout(), questions);
    bv::TMainF form(window);
    bv::MainF = &form;
    bv::UseSystemServices(form);
    std::unique_ptr<bv::Unattended> unattended;
    if (options.enabled) {
        unattended = std::make_unique<bv::Unattended>(form, options, stdout, stderr);
        window.SetQuestions(*unattended);
    }
    if (!window.Create(form)) return 1;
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
        bv::MainF = nullptr;
        bv::dmClient = nullptr;
    }
    return unattended ? unattended->ExitCode() : 0;
}
