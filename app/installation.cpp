// What the finishing steps leave for Windows: the uninstaller, the record of
// the installed files and the entry in Programs and Features.
#include <algorithm>

#include "app/MainU.h"
#include "app/install_record.h"
#include "archive/unzip.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "util/log.h"
#include "util/strings.h"

namespace bv {

namespace {

// Whether the finishing problems say that `member` was not extracted (the
// extraction names each member's problems "start-up file NAME: ...").
bool MemberFailed(const std::vector<std::wstring>& problems, const std::wstring& member) {
    const std::wstring prefix = L"start-up file " + member + L":";
    return std::any_of(problems.begin(), problems.end(), [&](const std::wstring& problem) {
        return problem.compare(0, prefix.size(), prefix) == 0 ||
               problem == L"the start-up files could not be extracted";
    });
}

std::wstring TwoDigits(int n) { return (n < 10 ? L"0" : L"") + std::to_wstring(n); }

}  // namespace

void TMainF::RecordInstallation() {
    if (!Services.PlaceUninstaller) return;
    const Program* program = ProgramAt(ProgIndex);
    std::vector<std::wstring> names;
    if (program) {
        for (const BatchEntry& file : program->files) {
            // The program under its new name, or under the name it arrived
            // with when it could not be renamed.
            std::wstring renamed = file.local;
            if (renamed.size() > 4 && renamed.compare(renamed.size() - 4, 4, L".___") == 0)
                renamed = renamed.substr(0, renamed.size() - 4) + L".exe";
            names.push_back(fs::FileExists(InstallFolder + file.local) ? file.local : renamed);
        }
    }
    if (!LangExt.empty()) names.push_back(L"bvlang." + LangExt);
    if (!SireExt.empty()) names.push_back(L"bvsires." + SireExt);
    names.push_back(L"BaseFiles.zip");
    // A member that was not extracted left the file before it in place,
    // which may be the operator's own.
    for (const std::wstring& member : StartupMembers(CurrentRemoteName))
        if (!MemberFailed(FinishProblems, member)) names.push_back(member);
    if (MusicFetched) names.push_back(kMusicFileName);

    const std::wstring uninstaller = InstallFolder + kUninstallerName;
    Result<void> placed = Services.PlaceUninstaller(uninstaller);
    if (placed) {
        names.push_back(kUninstallerName);
    } else {
        Error problem = placed.error();
        problem.detail = L"the uninstaller " + uninstaller + L" could not be written";
        FinishProblems.push_back(ProblemText(problem));
        WriteLog(L"RecordInstallation: " + FinishProblems.back());
    }

    std::vector<std::wstring> shortcuts;
    std::wstring link;
    if (program && Services.DesktopFolder)
        link = Services.DesktopFolder() + L"\\" + program->shortcutName + L".lnk";
    if (!link.empty() && fs::FileExists(link) && Services.ReadLinkTarget) {
        std::optional<std::wstring> target = Services.ReadLinkTarget(link);
        if (target && IsInsideFolder(*target, InstallFolder)) shortcuts.push_back(link);
    }

    DiskInstallFiles disk(Services.ReadLinkTarget);
    Result<InstallRecord> record = WriteInstallRecord(InstallFolder, names, shortcuts, disk);
    if (!record) {
        Error problem = record.error();
        problem.detail = L"the record of the installation " + InstallFolder + kRecordName + L" could not be written";
        FinishProblems.push_back(ProblemText(problem));
        WriteLog(L"RecordInstallation: " + FinishProblems.back());
        return;
    }
    WriteLog(L"RecordInstallation: " + std::to_wstring(record.value().files.size()) + L" files in " + InstallFolder +
             kRecordName);
    // Without an uninstaller the entry could remove nothing.
    if (!placed || !Services.RegisterInstallation) return;

    uint64_t bytes = 0;
    for (const RecordedFile& file : record.value().files) bytes += fs::Stat(InstallFolder + file.name).size;
    const os::LocalTime now = os::Now();
    UninstallEntry entry;
    entry.folder = InstallFolder.size() == 3 ? InstallFolder : DropTrailingBackslash(InstallFolder);
    entry.displayName = program ? program->shortcutName : L"Bovista";
    entry.displayIcon = program ? InstallFolder + program->shortcutTarget : uninstaller;
    entry.version = os::FromUtf8(BV_PRODUCT_VERSION);
    entry.publisher = os::FromUtf8(BV_PUBLISHER);
    entry.installDate = std::to_wstring(now.year) + TwoDigits(now.month) + TwoDigits(now.day);
    entry.uninstaller = uninstaller;
    entry.estimatedSizeKb = static_cast<uint32_t>(std::min<uint64_t>((bytes + 1023) / 1024, 0xFFFFFFFFu));
    Result<void> registered = Services.RegisterInstallation(entry);
    if (!registered) {
        FinishProblems.push_back(L"the entry in Programs and Features was not written: " +
                                 ProblemText(registered.error()));
        WriteLog(L"RecordInstallation: " + FinishProblems.back());
    } else {
        WriteLog(L"RecordInstallation: registered " + entry.displayName + L" in Programs and Features");
    }
}

}  // namespace bv
