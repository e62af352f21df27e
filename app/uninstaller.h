// The uninstaller: the wizard's own program, copied into the installation
// folder, run with --uninstall (one question, then what was kept) or with
// --uninstall --auto (what was kept on standard output, and an exit status
// for deployment tools).
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/install_record.h"

namespace bv {

struct UninstallRun {
    std::wstring folder;  // the installation folder
    bool quiet = false;   // --auto: no question, the outcome on the output
    // The running program's file; when it is the folder's recorded
    // uninstaller, it is left to removeAfterExit.
    std::wstring programPath;
    InstallFiles* files = nullptr;
    // The window's question and message (unused when quiet): true to go on.
    std::function<bool(const std::wstring& question)> confirm;
    std::function<void(const std::wstring& message)> tell;
    std::function<Result<void>()> removeEntry;
    std::function<Result<void>(const std::wstring& file)> removeAfterExit;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// The question the window asks before anything is removed.
std::wstring UninstallQuestion(const std::wstring& folder);

// Runs the uninstall; answers the exit status (UninstallStatus, or 5 when
// the operator said no to the question).
int RunUninstall(const UninstallRun& run);

}  // namespace bv
