// Windows implementation of the file services.
#include "platform/fs.h"
#include "platform/os.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace bv::fs {
namespace {

// The error of the call that just failed.
Error Fail(const std::wstring& detail = {}) { return os::LastError(detail); }
// Stores `code` as the thread's last error, so that Fail builds the Error exactly as it would
// after a failed system call.
Error FailWith(DWORD code, const std::wstring& detail = {}) {
    SetLastError(code);
    return Fail(detail);
}

// File keeps its handle as an integer, with -1 (the value of INVALID_HANDLE_VALUE) meaning closed;
// this turns it back into a HANDLE for the system calls.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Owns a file handle for the length of one call.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // The handle is marked gone before it is closed, so the destructor never closes it a second
    // time; the result says whether CloseHandle succeeded.
    bool close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

// Writes all bytes; a write that stores nothing counts as a full disk.
Result<void> WriteAll(HANDLE h, const char* p, size_t size) {
    while (size > 0) {
        // WriteFile counts in a DWORD, so each call writes at most 1 GiB. For example, 3 GiB goes
        // out in three calls when each is written whole, and a short write continues from where it
        // stopped.
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(h, p, chunk, &written, nullptr)) return Fail();
        // Without this check, a device that accepts nothing would keep the loop turning forever.
        if (written == 0) return FailWith(ERROR_DISK_FULL);
        p += written;
        size -= written;
    }
    return {};
}

}  // namespace

// --- One open file ---

Result<void> File::Open(const std::wstring& path, FileMode mode) {
    (void)Close();
    // Unless a mode says otherwise, an existing file is opened, and others may read, write and
    // delete it meanwhile.
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case FileMode::Read: break;
        case FileMode::ReadWrite:
            // DELETE access is what lets RenameOver rename the file through this handle; other
            // processes may only read while it is open.
            access |= GENERIC_WRITE | DELETE;
            share = FILE_SHARE_READ;
            break;
        case FileMode::Create:
            access |= GENERIC_WRITE | DELETE;
            share = FILE_SHARE_READ;
            disposition = CREATE_ALWAYS;
            break;
        case FileMode::CreateExclusive:
            // Write access only and no sharing at all: no other open of the file succeeds until
            // this handle is closed.
            access = GENERIC_WRITE;
            share = 0;
            disposition = CREATE_ALWAYS;
            break;
        case FileMode::CreateNew:
            access = GENERIC_WRITE;
            share = FILE_SHARE_READ;
            // CREATE_NEW fails when the file is already there instead of overwriting it.
            disposition = CREATE_NEW;
            break;
    }
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error names the path, and handle_ stays -1 from the Close above.
    if (h == INVALID_HANDLE_VALUE) return Fail(path);
    handle_ = reinterpret_cast<intptr_t>(h);
    return {};
}

bool File::IsOpen() const { return handle_ != -1; }

Result<void> File::RenameOver(const std::wstring& from, const std::wstring& to) {
    if (handle_ == -1) return Error(L"the file is not open: " + from);
    // The rename of the open handle: FILE_RENAME_INFO with the target's full
    // name, replacing what is there.
    std::wstring target = FullPath(to);
    // sizeof(FILE_RENAME_INFO) already holds one wide character of FileName; the extra room covers
    // the rest of the name plus a terminator. For a 20-character target that is 21 wide characters
    // past the header.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    // The length is in bytes with the terminator excluded: 40 for a 20-character name.
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    info->FileName[target.size()] = L'\0';
    // On success the handle is closed too, so the File ends closed with the file under its new
    // name. On failure the File stays open.
    if (!SetFileInformationByHandle(H(handle_), FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return Fail(from);
    return Close();
}

Result<void> File::Close() {
    // Closing a closed File is not an error, which lets Open call Close unconditionally.
    if (handle_ == -1) return {};
    BOOL ok = CloseHandle(H(handle_));
    // The handle counts as gone even when CloseHandle fails, so it is never closed twice.
    handle_ = -1;
    if (!ok) return Fail();
    return {};
}

Result<size_t> File::Read(void* buffer, size_t size) {
    // At most 1 GiB is read per call, since ReadFile counts in a DWORD. A caller asking for more
    // gets fewer bytes and reads again; zero bytes means the end of the file.
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(H(handle_), buffer, chunk, &got, nullptr)) return Fail();
    return static_cast<size_t>(got);
}

Result<void> File::Write(const void* buffer, size_t size) {
    return WriteAll(H(handle_), static_cast<const char*>(buffer), size);
}

Result<void> File::Seek(uint64_t position) {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(position);
    // The position counts from the file's start and is passed as a signed 64-bit offset.
    if (!SetFilePointerEx(H(handle_), li, nullptr, FILE_BEGIN)) return Fail();
    return {};
}

Result<uint64_t> File::Size() {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(H(handle_), &li)) return Fail();
    return static_cast<uint64_t>(li.QuadPart);
}

Result<void> File::Truncate() {
    // Cuts the file at the current position, so a Seek beforehand decides the new length.
    if (!SetEndOfFile(H(handle_))) return Fail();
    return {};
}

Result<void> File::Empty() {
    LARGE_INTEGER start{};
    // The position goes to 0 and the end of the file is set there, so the file is empty and the
    // next write starts at its beginning.
    if (!SetFilePointerEx(H(handle_), start, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle_))) return Fail();
    return {};
}

Result<void> File::Flush() {
    if (!FlushFileBuffers(H(handle_))) return Fail();
    return {};
}

Result<void> File::SetDosTime(uint32_t dosDateTime) {
    FILETIME local, utc;
    // A DOS date and time keeps the date in the high 16 bits and the time in the low 16, in local
    // time. It is turned into UTC because SetFileTime takes UTC. Only the last-write time is
    // changed.
    if (!DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16),
                               static_cast<WORD>(dosDateTime & 0xFFFF), &local) ||
        !LocalFileTimeToFileTime(&local, &utc) ||
        !SetFileTime(H(handle_), nullptr, nullptr, &utc))
        return Fail();
    return {};
}

// --- Paths ---

FileInfo Stat(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FileInfo info;
    // A path that cannot be queried reads as not existing, with the other fields left at their
    // defaults.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return info;
    info.exists = true;
    info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Joins the two 32-bit halves: a high half of 1 and a low half of 0 make 4294967296 bytes.
    info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Kept as the raw FILETIME value: 100-nanosecond ticks since 1601, in UTC.
    info.writeTime = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    return info;
}

Result<std::string> ReadFile(const std::wstring& path) {
    // Full sharing lets the file be read while another process has it open for writing or
    // deleting.
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return Fail(path);
    std::string bytes;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        // Reads 64 KiB at a time until ReadFile answers zero bytes at the end of the file. A
        // failure on the way discards everything read so far.
        if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return Fail(path);
        if (got == 0) break;
        bytes.append(buf, got);
    }
    return bytes;
}

namespace {

// Writes the bytes to a file opened with `access` and `disposition` and closes it.
Result<void> WriteWhole(const std::wstring& path, DWORD access, DWORD disposition, std::string_view bytes) {
    Handle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return Fail(path);
    Result<void> written = WriteAll(h.get(), bytes.data(), bytes.size());
    // A failed close is reported only when the writes succeeded, so a write error wins. The handle
    // is closed either way.
    if (!h.close() && written) return Fail(path);
    return written;
}

}  // namespace

Result<void> WriteFile(const std::wstring& path, std::string_view bytes) {
    return WriteWhole(path, GENERIC_WRITE, CREATE_ALWAYS, bytes);
}

Result<void> AppendFile(const std::wstring& path, std::string_view bytes) {
    // With FILE_APPEND_DATA as the only access, every write lands at the end of the file.
    // OPEN_EXISTING makes a missing file an error instead of creating it.
    return WriteWhole(path, FILE_APPEND_DATA, OPEN_EXISTING, bytes);
}

Result<void> RemoveFile(const std::wstring& path) {
    if (!::DeleteFileW(path.c_str())) return Fail(path);
    return {};
}

Result<uint64_t> OpenedFileSize(const std::wstring& path) {
    // Full sharing lets a file that another process holds open still be measured, through its own
    // handle.
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length{};
    if (!h.valid() || !GetFileSizeEx(h.get(), &length)) return Fail(path);
    return static_cast<uint64_t>(length.QuadPart);
}

Result<uint32_t> GetAttributes(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES is how this call reports failure; any other value is the attribute
    // bits.
    if (a == INVALID_FILE_ATTRIBUTES) return Fail(path);
    return static_cast<uint32_t>(a);
}

Result<void> SetAttributes(const std::wstring& path, uint32_t attributes) {
    if (!SetFileAttributesW(path.c_str(), attributes)) return Fail(path);
    return {};
}

Result<uint32_t> GetDosTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    WORD date = 0, time = 0;
    // The last-write time is converted from UTC to local and then packed with the date in the high
    // word and the time in the low word, the form SetDosTime takes.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return Fail(path);
    return (uint32_t(date) << 16) | time;
}

uint32_t DosTimeNow() {
    SYSTEMTIME st;
    FILETIME ft;
    WORD date = 0, time = 0;
    GetLocalTime(&st);
    // The local clock is turned into a FILETIME and then into the DOS form.
    SystemTimeToFileTime(&st, &ft);
    FileTimeToDosDateTime(&ft, &date, &time);
    return (uint32_t(date) << 16) | time;
}

bool IsRemovableDrive(const std::wstring& path) {
    // Only a path that starts with a drive letter and a colon is checked, so UNC and relative
    // paths never count as removable.
    if (path.size() < 2 || path[1] != L':') return false;
    wchar_t d = path[0];
    // Drives A and B are taken as removable without asking the system.
    if (d == L'a' || d == L'A' || d == L'b' || d == L'B') return true;
    std::wstring root = path.substr(0, 2) + L"\\";
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE;
}

std::vector<DirEntry> ListDirectory(const std::wstring& folder) {
    std::vector<DirEntry> out;
    std::wstring pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    // A folder that cannot be listed gives an empty list, the same as an empty folder.
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = data.cFileName;
        // The folder's entries for itself and its parent are left out.
        if (name == L"." || name == L"..") continue;
        DirEntry entry;
        entry.name = name;
        entry.attributes = data.dwFileAttributes;
        entry.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.push_back(std::move(entry));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return out;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    // When the size cannot be had, the path comes back as it was given.
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    // The first call answers the length with the terminator and the second the length without it,
    // which resize keeps. For a 10-character result, n is 11 and then 10.
    n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return out;
}

// --- Folders ---

Result<void> RemoveFolder(const std::wstring& path) {
    if (!::RemoveDirectoryW(path.c_str())) return Fail(path);
    return {};
}

Result<void> ForceDirectories(const std::wstring& path) {
    std::wstring p = path;
    while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
    // Reached only for an empty path, which has no folder to make.
    if (p.empty()) return FailWith(ERROR_PATH_NOT_FOUND, path);
    // Walks up to the deepest folder that exists, then creates the missing
    // ones on the way down: a loop, so no depth can exhaust the stack.
    std::vector<std::wstring> missing;
    std::wstring at = p;
    // For C:\a\b\c where only C:\a exists, C:\a\b\c and C:\a\b are recorded as missing and the
    // walk stops at C:\a; the loop below then creates C:\a\b, then C:\a\b\c.
    for (;;) {
        DWORD attrs = GetFileAttributesW(at.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            // A file standing where a folder is needed blocks the whole path.
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return FailWith(ERROR_ALREADY_EXISTS, path);
            break;
        }
        missing.push_back(at);
        size_t cut = at.find_last_of(L"\\/");
        // Stops where no parent is left: a bare relative name, or a name right after a leading
        // separator.
        if (cut == std::wstring::npos || cut == 0) break;
        at = at.substr(0, cut);
        // The drive itself, such as C:, is never tested or created.
        if (at.size() == 2 && at[1] == L':') break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (CreateDirectoryW(it->c_str(), nullptr)) continue;
        DWORD error = os::LastErrorCode();
        // A folder made by someone else between the check and the create counts as made. Any other
        // failure stops, and the folders already made stay in place.
        if (error != ERROR_ALREADY_EXISTS || !DirectoryExists(*it)) return FailWith(error, path);
    }
    return {};
}

Result<FolderWalk> MakeFoldersWithin(const std::wstring& root, const std::wstring& relative, bool create) {
    // Without `create`, nothing is made and the walk reports done at once.
    if (!create) return FolderWalk::Done;
    std::wstring full = root;
    if (!relative.empty()) {
        // A separator joins the parts unless `root` already ends in one or in a drive colon, so C:
        // and a give C:a.
        if (!full.empty() && full.back() != L'\\' && full.back() != L':') full += L'\\';
        full += relative;
    }
    if (full.empty()) return FolderWalk::Done;
    Result<void> made = ForceDirectories(full);
    if (!made) return made.error();
    return FolderWalk::Done;
}

bool PathTooLong(const std::wstring& path, bool folder) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) return false;
    // CreateDirectoryW keeps 12 characters for an 8.3 name below the folder.
    return path.size() >= (folder ? MAX_PATH - 12 : MAX_PATH);
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    auto open = [](const std::wstring& p) {
        // No access rights asked: only the identity is read. Folders need
        // backup semantics to be opened at all.
        return CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    // If either path cannot be opened, the two count as different files.
    Handle ha(open(a));
    if (!ha.valid()) return false;
    Handle hb(open(b));
    if (!hb.valid()) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle(ha.get(), &ia) || !GetFileInformationByHandle(hb.get(), &ib)) {
        // No identity to compare: fall back on the full paths, letter case ignored.
        auto full = [](const std::wstring& p) {
            DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
            std::wstring out(n, L'\0');
            out.resize(GetFullPathNameW(p.c_str(), n, out.data(), nullptr));
            return out;
        };
        std::wstring fa = full(a), fb = full(b);
        // An ordinal comparison that ignores case and applies no locale rules.
        return CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(),
                                    static_cast<int>(fb.size()), TRUE) == CSTR_EQUAL;
    }
    // The same volume serial and the same file index mean the same file, even when it is reached
    // through different paths.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::wstring CurrentDirectory() {
    // The first call answers the size with the terminator, and the second answers the length
    // without it, which resize keeps.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring out(n, L'\0');
    n = GetCurrentDirectoryW(n, out.data());
    out.resize(n);
    return out;
}

std::vector<std::wstring> FindFiles(const std::wstring& folder, const std::wstring& mask) {
    std::vector<std::wstring> names;
    std::wstring pattern = folder;
    // A drive such as C: is joined without a separator, so the mask applies in that drive's
    // current folder.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
    pattern += mask;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // No match and an unreadable folder both give an empty list.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // The system also matches the short 8.3 name ("x.___bak" as "X~1.___"):
        // only the long name counts.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && MaskMatches(mask, data.cFileName))
            names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

Result<void> RenameFile(const std::wstring& from, const std::wstring& to) {
    // MoveFileW fails when the target already exists.
    if (!MoveFileW(from.c_str(), to.c_str())) return Fail(from);
    return {};
}

Result<void> RenameOver(const std::wstring& from, const std::wstring& to) {
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Fail(from);
    return {};
}

Result<void> MatchNameCase(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    // FindFirstFileW on the exact path answers the name as it is stored on disk.
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return Fail(path);
    FindClose(find);
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    const std::wstring name = path.substr(folder.size());
    // The name as given already matches the stored one, case included, so nothing needs renaming.
    if (name == data.cFileName) return {};
    // Only the letter case differs: the file is renamed away and back, as a
    // rename to the same name in another case is not made everywhere.
    const std::wstring step = folder + L"~bvcase" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount()) + L".tmp";
    if (!MoveFileW(path.c_str(), step.c_str())) return Fail(path);
    // If the way back fails, the file is moved back under its stored name, and the first error is
    // the one returned.
    if (!MoveFileW(step.c_str(), path.c_str())) {
        Error failed = Fail(path);
        (void)MoveFileW(step.c_str(), (folder + data.cFileName).c_str());
        return failed;
    }
    return {};
}

// ERROR_HANDLE_DISK_FULL is the other code the system uses for a full disk.
bool IsDiskFull(uint32_t native) { return native == ERROR_DISK_FULL || native == ERROR_HANDLE_DISK_FULL; }

void MapDrive(wchar_t, const std::string&) {}
std::string HostPath(const std::wstring& path) {
    std::string out;
    // Each character past 0x7F becomes '?', so only ASCII paths come through unchanged.
    for (wchar_t c : path) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace bv::fs
