// The uninstaller's run.
#include "app/uninstaller.h"

#include "platform/os.h"
#include "util/log.h"
#include "util/strings.h"

namespace bv {

namespace {

// Writes the text as UTF-8 with a newline and flushes at once, so each line reaches a redirected
// stream before the run ends.
void Print(std::FILE* f, const std::wstring& text) {
    std::fprintf(f, "%s\n", os::ToUtf8(text).c_str());
    std::fflush(f);
}

}  // namespace

std::wstring UninstallQuestion(const std::wstring& folder) {
    return L"Remove the Bovista installation in " + DropTrailingBackslash(folder) +
           L"?\r\n\r\nThe programs and the files the installation put there are removed, with the "
           L"desktop shortcut and the entry in Programs and Features. The farmer's own files (herd data, "
           L"and any installed file changed since) stay in the folder.";
}

int RunUninstall(const UninstallRun& run) {
    // With a final backslash the folder joins file names directly, as folder + kRecordName does
    // below.
    const std::wstring folder = AddBackslash(run.folder);
    WriteLog(L"Uninstall of " + folder);
    // Without the record nothing is touched: a quiet run reports on err, a shown run through tell
    // when it is given.
    if (!run.files->Exists(folder + kRecordName)) {
        std::wstring text = L"There is no installation record (" + std::wstring(kRecordName) + L") in " +
                            DropTrailingBackslash(folder) + L": nothing was removed.";
        WriteLog(L"Uninstall: " + text);
        if (run.quiet) Print(run.err, text);
        else if (run.tell) run.tell(text);
        return kUninstallNoRecord;
    }
    // Only a shown run with a confirm callback asks; declining answers 5, the number unattended.h
    // gives kExitClosedEarly.
    if (!run.quiet && run.confirm && !run.confirm(UninstallQuestion(folder))) {
        WriteLog(L"Uninstall declined");
        return 5;
    }
    std::wstring running;
    if (!run.programPath.empty() && IsInsideFolder(run.programPath, folder))
        running = run.programPath.substr(folder.size());
    UninstallResult result = Uninstall(folder, *run.files, running, run.removeEntry);
    for (const std::wstring& name : result.removed) WriteLog(L"Uninstall removed " + name);
    std::vector<std::wstring> kept = result.KeptLines();
    for (const std::wstring& line : kept) WriteLog(L"Uninstall " + line);
    // Removal after exit is arranged only when Uninstall asks for it and a callback exists; a
    // failure is logged and leaves the status as it is.
    if (result.removeUninstallerAfterExit && run.removeAfterExit) {
        Result<void> started = run.removeAfterExit(run.programPath);
        if (!started) WriteLog(L"Uninstall: the uninstaller will stay: " + os::ErrorText(started.error()));
    }
    WriteLog(L"Uninstall ended with status " + std::to_wstring(result.status));
    // A quiet run prints the kept lines, then a one-line summary, all on out; a shown run gets one
    // message with the kept lines after a blank line.
    if (run.quiet) {
        for (const std::wstring& line : kept) Print(run.out, line);
        Print(run.out, result.status == kUninstallRemoved ? L"Uninstalled from " + DropTrailingBackslash(folder)
                                                          : L"Uninstalled in part: run the uninstall again once "
                                                            L"the files kept are no longer in use.");
    } else if (run.tell) {
        std::wstring text = result.status == kUninstallRemoved
                                ? L"The installation in " + DropTrailingBackslash(folder) + L" was removed."
                                : L"The installation in " + DropTrailingBackslash(folder) +
                                      L" was removed in part. Close the programs that use the files kept, "
                                      L"then uninstall again.";
        if (!kept.empty()) {
            text += L"\r\n";
            for (const std::wstring& line : kept) text += L"\r\n" + line;
        }
        run.tell(text);
    }
    return result.status;
}

}  // namespace bv
