// What an installation leaves in its folder and how it is taken away again:
// the record of the files it put there (in sha256sum's format), and the
// uninstall's rules over a file system behind a small interface, so that the
// same rules run on the disk and, in tests, over a fake one.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bv {

// The record, the uninstaller and the Programs and Features entry's key
// live under these names.
extern const wchar_t kRecordName[];
extern const wchar_t kUninstallerName[];

// One recorded file: its name inside the installation folder ("\" between
// subfolders) and its SHA-256 as installed, in lower-case hex.
struct RecordedFile {
    std::wstring name;
    std::string sha256;
    friend bool operator==(const RecordedFile&, const RecordedFile&) = default;
};

struct InstallRecord {
    std::vector<RecordedFile> files;
    // The desktop shortcuts the installations wrote (full paths); kept as
    // comment lines, which `sha256sum -c` passes over.
    std::vector<std::wstring> shortcuts;
};

// The record as text: "<digest>  <name>" lines with "/" between folders, as
// `sha256sum` writes them, and the shortcuts as comment lines.
std::string FormatRecord(const InstallRecord& record);
// Reads a record. A line that is not a digest and a name, or whose name
// could reach outside the folder (an absolute name, a drive, a ".."
// segment), is passed over: a record edited by someone else never makes the
// uninstall touch a file outside its folder.
InstallRecord ParseRecord(std::string_view text);
// Adds `newer` to `into`: a file of the same name (letter case ignored)
// takes the newer digest, the others stay; shortcuts are added once.
void MergeRecord(InstallRecord& into, const InstallRecord& newer);

// The file system the record and the uninstall work on. Paths are full
// Windows paths.
class InstallFiles {
public:
    virtual ~InstallFiles() = default;
    // Whether a file (not a folder) is at `path`.
    virtual bool Exists(const std::wstring& path) = 0;
    // The file's SHA-256 in lower-case hex; fails when it cannot be read
    // (held open by another program without sharing, no rights).
    virtual Result<std::string> Sha256(const std::wstring& path) = 0;
    virtual Result<std::string> Read(const std::wstring& path) = 0;
    // Writes the whole file, taking the place of one there in one step.
    virtual Result<void> Write(const std::wstring& path, std::string_view bytes) = 0;
    virtual Result<void> Remove(const std::wstring& path) = 0;
    // Removes a folder when it is empty; fails otherwise.
    virtual Result<void> RemoveFolder(const std::wstring& path) = 0;
    // The target a shortcut points to; nothing when it cannot be read.
    virtual std::optional<std::wstring> LinkTarget(const std::wstring& link) = 0;
};

// Records `names` (inside `folder`, which ends in "\") with their digests as
// they are now, and `shortcuts`, merged into the record already in the
// folder; a name whose file is missing is left out. Answers the whole
// record written.
Result<InstallRecord> WriteInstallRecord(const std::wstring& folder, const std::vector<std::wstring>& names,
                                         const std::vector<std::wstring>& shortcuts, InstallFiles& files);

// Whether `path` lies inside `folder` (letter case ignored).
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);

enum UninstallStatus {
    kUninstallRemoved = 0,   // everything removed but the files changed since
    kUninstallBadOptions = 1,
    kUninstallNoRecord = 3,  // no installation record in the folder
    kUninstallKept = 6,      // files that could not be removed were kept
};

struct UninstallResult {
    int status = kUninstallRemoved;
    std::vector<std::wstring> removed;  // names in the folder, then shortcuts
    std::vector<std::wstring> changed;  // kept: changed since they were installed
    std::vector<std::wstring> held;     // kept: could not be removed, each with why
    // The running uninstaller, recorded and unchanged, is left to be
    // removed once it has ended (only when everything else went).
    bool removeUninstallerAfterExit = false;
    bool entryRemoved = false;
    // One line for each file kept, as the operator reads them.
    std::vector<std::wstring> KeptLines() const;
};

// Takes away the installation recorded in `folder` (ending in "\"):
// each recorded file whose digest is still the recorded one, the recorded
// shortcuts that still point into the folder, then the record and the
// folders left empty, and last the entry (`removeEntry`). A file that is
// not recorded is never touched; a changed one is kept and listed; one that
// cannot be read or removed is kept and listed, and then the entry, the
// uninstaller and a record of what is left stay, so the uninstall can be
// run again. `runningUninstaller` is the recorded name of the program doing
// this (empty when it runs from elsewhere): it cannot remove itself.
UninstallResult Uninstall(const std::wstring& folder, InstallFiles& files, const std::wstring& runningUninstaller,
                          const std::function<Result<void>()>& removeEntry);

// The installation's file system on the disk; shortcuts are read with
// `linkTarget` (none: they are never read, so never removed).
class DiskInstallFiles : public InstallFiles {
public:
    explicit DiskInstallFiles(std::function<std::optional<std::wstring>(const std::wstring&)> linkTarget)
        : linkTarget_(std::move(linkTarget)) {}
    bool Exists(const std::wstring& path) override;
    Result<std::string> Sha256(const std::wstring& path) override;
    Result<std::string> Read(const std::wstring& path) override;
    Result<void> Write(const std::wstring& path, std::string_view bytes) override;
    Result<void> Remove(const std::wstring& path) override;
    Result<void> RemoveFolder(const std::wstring& path) override;
    std::optional<std::wstring> LinkTarget(const std::wstring& link) override;

private:
    std::function<std::optional<std::wstring>(const std::wstring&)> linkTarget_;
};

}  // namespace bv
