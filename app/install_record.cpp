// The installation record and the uninstall's rules.
#include "app/install_record.h"

#include <algorithm>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/partial_file.h"
#include "util/strings.h"

namespace bv {

// The record sits in the installation folder under this name. Its lines are digest, two spaces and
// a name, so `sha256sum -c` run there checks every recorded file.
const wchar_t kRecordName[] = L"bvinstall.sha256";
const wchar_t kUninstallerName[] = L"bvuninstall.exe";

namespace {

// A record line that starts with this text carries a shortcut's full path instead of a digest. The
// eleven characters of the prefix are matched exactly, trailing space included.
constexpr char kShortcutComment[] = "# shortcut ";

// A SHA-256 digest in hex has exactly 64 digits, either case. A 63-character text or one holding
// 'g' is rejected.
bool IsHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Only 'A' to 'F' are lowered, so a digest read from a record compares equal to the lowercase text
// that Sha256 produces.
std::string LowerHex(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A name that stays inside the folder: relative, no drive, no "." or ".."
// segment, no empty segment.
bool IsSafeName(const std::wstring& name) {
    // A colon anywhere is refused, so "C:\x" and "C:x" both fail. The loop then splits at
    // backslashes: "\x" fails on its empty first segment, "a\\b" on its empty middle one, and
    // "a\..\b" on "..".
    if (name.empty() || name.find(L':') != std::wstring::npos) return false;
    size_t start = 0;
    while (true) {
        size_t end = name.find(L'\\', start);
        std::wstring segment = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (segment.empty() || segment == L"." || segment == L"..") return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

// Why a file stays: the system's words when there are some.
std::wstring Why(const Error& error) { return error.HasSystemCode() ? os::NativeText(error) : error.detail; }

// Names are compared by their locale upper case, so "BVUninstall.EXE" matches kUninstallerName.
bool SameName(const std::wstring& a, const std::wstring& b) { return os::UpperLocale(a) == os::UpperLocale(b); }

}  // namespace

// Shortcut lines come first, then one line per file with its backslashes turned to '/'.
// ParseRecord reads this back and turns the slashes back to backslashes.
std::string FormatRecord(const InstallRecord& record) {
    std::string text = "# The files BVStartup installed in this folder; `sha256sum -c " +
                       os::ToUtf8(kRecordName) + "` tells which changed since.\n";
    for (const std::wstring& link : record.shortcuts) text += kShortcutComment + os::ToUtf8(link) + "\n";
    for (const RecordedFile& file : record.files) {
        std::wstring name = file.name;
        std::replace(name.begin(), name.end(), L'\\', L'/');
        text += file.sha256 + "  " + os::ToUtf8(name) + "\n";
    }
    return text;
}

// Any line that is neither a shortcut line nor a well-formed digest line is skipped, which
// includes the header comment. Names that would leave the folder are dropped, and digests are
// stored in lowercase.
InstallRecord ParseRecord(std::string_view text) {
    InstallRecord record;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // `sizeof kShortcutComment - 1` leaves out the terminating NUL, so only the visible prefix
        // is compared.
        if (line.substr(0, sizeof kShortcutComment - 1) == kShortcutComment) {
            std::wstring link = os::FromUtf8(line.substr(sizeof kShortcutComment - 1));
            if (!link.empty()) record.shortcuts.push_back(link);
            continue;
        }
        // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary).
        if (line.size() < 67 || !IsHexDigest(line.substr(0, 64)) || line[64] != ' ' ||
            (line[65] != ' ' && line[65] != '*'))
            continue;
        // The name starts after 64 digits, a space and the mode marker. The minimum length of 67
        // ensures it has at least one character.
        std::wstring name = os::FromUtf8(line.substr(66));
        std::replace(name.begin(), name.end(), L'/', L'\\');
        if (!IsSafeName(name)) continue;
        record.files.push_back({name, LowerHex(line.substr(0, 64))});
    }
    return record;
}

// A file already in `into`, matched by name without regard to case, takes the newer digest in
// place. Unknown files and unknown shortcuts are appended, and the existing order is kept.
void MergeRecord(InstallRecord& into, const InstallRecord& newer) {
    for (const RecordedFile& file : newer.files) {
        auto same = std::find_if(into.files.begin(), into.files.end(),
                                 [&](const RecordedFile& old) { return SameName(old.name, file.name); });
        if (same != into.files.end())
            same->sha256 = file.sha256;
        else
            into.files.push_back(file);
    }
    for (const std::wstring& link : newer.shortcuts) {
        bool known = std::any_of(into.shortcuts.begin(), into.shortcuts.end(),
                                 [&](const std::wstring& old) { return SameName(old, link); });
        if (!known) into.shortcuts.push_back(link);
    }
}

// The path must be strictly longer than the folder with its backslash. For folder "C:\Farm" the
// prefix is "C:\FARM\", so "C:\Farm" itself and "C:\Farm2\x" are both outside.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
    std::wstring prefix = os::UpperLocale(AddBackslash(folder));
    std::wstring upper = os::UpperLocale(path);
    return upper.size() > prefix.size() && upper.compare(0, prefix.size(), prefix) == 0;
}

// An existing record that cannot be read, or any listed file whose digest fails, returns the error
// before anything is written. Names that are unsafe or missing are left out silently. The merged
// record is what gets written and returned.
Result<InstallRecord> WriteInstallRecord(const std::wstring& folder, const std::vector<std::wstring>& names,
                                         const std::vector<std::wstring>& shortcuts, InstallFiles& files) {
    InstallRecord record;
    const std::wstring recordPath = folder + kRecordName;
    if (files.Exists(recordPath)) {
        Result<std::string> old = files.Read(recordPath);
        if (!old) return old.error();
        record = ParseRecord(old.value());
    }
    InstallRecord now;
    for (const std::wstring& name : names) {
        if (!IsSafeName(name) || !files.Exists(folder + name)) continue;
        Result<std::string> digest = files.Sha256(folder + name);
        if (!digest) return digest.error();
        now.files.push_back({name, digest.value()});
    }
    now.shortcuts = shortcuts;
    MergeRecord(record, now);
    Result<void> written = files.Write(recordPath, FormatRecord(record));
    if (!written) return written.error();
    return record;
}

std::vector<std::wstring> UninstallResult::KeptLines() const {
    std::vector<std::wstring> lines;
    for (const std::wstring& name : changed) lines.push_back(L"Kept (changed since it was installed): " + name);
    for (const std::wstring& why : held) lines.push_back(L"Kept (could not be removed): " + why);
    return lines;
}

// Each recorded file is handled in turn: missing ones are skipped, unreadable ones are held,
// changed ones are kept, and matching ones are removed. Shortcuts come next, then the
// uninstallers, then the record, the folders and finally the entry. Anything held stops the run
// before the record goes, so it can be run again.
UninstallResult Uninstall(const std::wstring& folder, InstallFiles& files, const std::wstring& runningUninstaller,
                          const std::function<Result<void>()>& removeEntry) {
    UninstallResult result;
    const std::wstring recordPath = folder + kRecordName;
    if (!files.Exists(recordPath)) {
        result.status = kUninstallNoRecord;
        return result;
    }
    // A record that is there but cannot be read says nothing about what
    // may go: nothing is touched, and the uninstall can be run again.
    Result<std::string> text = files.Read(recordPath);
    if (!text) {
        result.held.push_back(std::wstring(kRecordName) + L": " + Why(text.error()));
        result.status = kUninstallKept;
        return result;
    }
    const InstallRecord record = ParseRecord(text.value());
    InstallRecord left;  // what stays recorded when something is held
    // The uninstaller goes after everything else, and only when nothing was
    // held: the entry that stays must still be able to run it.
    std::vector<RecordedFile> uninstallers;
    // A file stays recorded in `left` whenever it is not removed, so the rewritten record lists
    // exactly what a further run would look at.
    for (const RecordedFile& file : record.files) {
        const std::wstring path = folder + file.name;
        if (!files.Exists(path)) continue;  // gone already: nothing to do
        Result<std::string> digest = files.Sha256(path);
        if (!digest) {
            result.held.push_back(file.name + L": " + Why(digest.error()));
            left.files.push_back(file);
            continue;
        }
        if (digest.value() != file.sha256) {
            result.changed.push_back(file.name);
            left.files.push_back(file);
            continue;
        }
        // Both the default uninstaller and the one now running are set aside here and only dealt
        // with after every other file and shortcut.
        if (SameName(file.name, kUninstallerName) ||
            (!runningUninstaller.empty() && SameName(file.name, runningUninstaller))) {
            uninstallers.push_back(file);
            continue;
        }
        Result<void> removed = files.Remove(path);
        if (!removed) {
            result.held.push_back(file.name + L": " + Why(removed.error()));
            left.files.push_back(file);
            continue;
        }
        result.removed.push_back(file.name);
    }
    // A shortcut is removed only when its target can be resolved and lies inside the folder. One
    // that cannot be resolved is left on disk.
    for (const std::wstring& link : record.shortcuts) {
        if (!files.Exists(link)) continue;
        std::optional<std::wstring> target = files.LinkTarget(link);
        // A shortcut that another installation took over points elsewhere:
        // it is theirs now.
        if (!target || !IsInsideFolder(*target, folder)) continue;
        Result<void> removed = files.Remove(link);
        if (!removed) {
            result.held.push_back(link + L": " + Why(removed.error()));
            left.shortcuts.push_back(link);
            continue;
        }
        result.removed.push_back(link);
    }
    bool runningRecorded = false;
    // If anything was held, every uninstaller stays recorded. Otherwise the running one is left in
    // place and only flagged, and any other uninstaller is removed now.
    for (const RecordedFile& file : uninstallers) {
        if (!result.held.empty()) {
            left.files.push_back(file);
        } else if (!runningUninstaller.empty() && SameName(file.name, runningUninstaller)) {
            runningRecorded = true;  // removed once it has ended
        } else if (Result<void> removed = files.Remove(folder + file.name); !removed) {
            result.held.push_back(file.name + L": " + Why(removed.error()));
            left.files.push_back(file);
        } else {
            result.removed.push_back(file.name);
        }
    }
    // The rewrite keeps only what stayed. A failure to write it is ignored, and the status still
    // reports kUninstallKept.
    if (!result.held.empty()) {
        // The uninstall can be run again for what is left.
        (void)files.Write(recordPath, FormatRecord(left));
        result.status = kUninstallKept;
        return result;
    }
    // The record goes only after every file and shortcut was removed.
    if (Result<void> removed = files.Remove(recordPath); !removed) {
        result.held.push_back(std::wstring(kRecordName) + L": " + Why(removed.error()));
        result.status = kUninstallKept;
        return result;
    }
    // The folders of the recorded files, deepest first, then the folder
    // itself; a folder that still holds something stays.
    std::vector<std::wstring> folders;
    // Each ancestor of a file name is collected: "a\b\c.txt" gives "a\b" and then "a". The `at >
    // 0` test stops before an empty prefix.
    for (const RecordedFile& file : record.files)
        for (size_t at = file.name.rfind(L'\\'); at != std::wstring::npos && at > 0; at = file.name.rfind(L'\\', at - 1))
            folders.push_back(file.name.substr(0, at));
    // Longer names go first, so a subfolder is tried before its parent. Removing a folder that
    // still holds something fails, and that failure is ignored.
    std::sort(folders.begin(), folders.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::wstring& sub : folders) (void)files.RemoveFolder(folder + sub);
    result.removeUninstallerAfterExit = runningRecorded;
    // While the running uninstaller is still in the folder, the folder itself is not tried, and
    // removeUninstallerAfterExit tells the caller to clean up after exit.
    if (!runningRecorded) (void)files.RemoveFolder(DropTrailingBackslash(folder));
    // The entry goes last: until here the uninstall could be run again.
    if (removeEntry) {
        Result<void> entry = removeEntry();
        if (!entry) {
            result.held.push_back(L"the entry in Programs and Features: " + Why(entry.error()));
            result.status = kUninstallKept;
            return result;
        }
    }
    result.entryRemoved = true;
    return result;
}

// ---- On the disk ----

bool DiskInstallFiles::Exists(const std::wstring& path) { return fs::FileExists(path); }

// The file is read in 64 KiB blocks until a read returns zero bytes. The result is 64 lowercase
// hex digits, the form ParseRecord stores.
Result<std::string> DiskInstallFiles::Sha256(const std::wstring& path) {
    fs::File file;
    if (Result<void> opened = file.Open(path, fs::FileMode::Read); !opened) return opened.error();
    crypto::Sha256 hash;
    std::string block(1 << 16, '\0');
    while (true) {
        Result<size_t> got = file.Read(block.data(), block.size());
        if (!got) return got.error();
        if (got.value() == 0) break;
        if (!hash.Update(block.data(), got.value())) return Error(L"SHA-256 failed");
    }
    crypto::Sha256Digest digest;
    if (!hash.Final(digest)) return Error(L"SHA-256 failed");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The high nibble is written first, so the byte 0xA3 becomes "a3".
    for (uint8_t b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
    return hex;
}

Result<std::string> DiskInstallFiles::Read(const std::wstring& path) { return fs::ReadFile(path); }

// The first failing step of create, write and commit is returned. The bytes are written through
// `fs::PartialFile`, and the content is only finished at `Commit`.
Result<void> DiskInstallFiles::Write(const std::wstring& path, std::string_view bytes) {
    fs::PartialFile partial(path);
    if (Result<void> made = partial.Create(); !made) return made;
    if (Result<void> written = partial.file().Write(bytes); !written) return written;
    return partial.Commit();
}

Result<void> DiskInstallFiles::Remove(const std::wstring& path) { return fs::RemoveFile(path); }

Result<void> DiskInstallFiles::RemoveFolder(const std::wstring& path) { return fs::RemoveFolder(path); }

// Without a resolver every shortcut yields no target, so Uninstall removes none of them.
std::optional<std::wstring> DiskInstallFiles::LinkTarget(const std::wstring& link) {
    if (!linkTarget_) return std::nullopt;
    return linkTarget_(link);
}

}  // namespace bv
