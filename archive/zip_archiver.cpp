// ZipArchiver, the facade of the ZIP component: opening and closing, and an
// update's copy of the archive, which takes the archive's place at the
// close only when members were added.
#include "archive/zip_archiver.h"

#include <algorithm>
#include <cwchar>

#include "archive/zip_crypto.h"
#include "archive/zip_internal.h"
#include "archive/zip_member_reader.h"
#include "archive/zip_member_writer.h"
#include "archive/zip_unpacker.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "util/strings.h"

namespace bv {

namespace zip {

// The key form of index_, so looking up a member's name ignores case.
std::wstring Upper(const std::wstring& s) { return os::UpperLocale(s); }

std::wstring ToBackslashes(std::wstring s) {
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return s;
}

// Takes the drive or network host and share off a path. For example, "C:\a\b" gives "\a\b",
// "\\host\share\a" gives "\a", and "\\host" or "\\host\share" give an empty string.
std::wstring CutDrive(const std::wstring& s, wchar_t sep) {
    if (s.size() >= 2 && s[1] == L':') return s.substr(2);
    if (s.size() >= 2 && s[0] == sep && s[1] == sep) {
        size_t host = s.find(sep, 2);
        if (host == std::wstring::npos) return {};
        size_t share = s.find(sep, host + 1);
        return share == std::wstring::npos ? std::wstring() : s.substr(share);
    }
    return s;
}

}  // namespace zip

namespace {

using zip::CutDrive;
using zip::kFilterBits;
using zip::ToBackslashes;
using zip::Upper;

}  // namespace

uint32_t ZipEntry::DosAttributes() const {
    const uint32_t mode = UnixMode();
    // Without a Unix mode, the stored attributes are answered whole, upper bits included.
    if (mode == 0) return externalAttributes;
    constexpr uint32_t kTypeBits = 0170000, kFolderType = 0040000, kOwnerWrite = 0200;
    // For example, mode 0100644 (a regular file the owner may write) gives archive only, while
    // 040555 gives directory plus read-only.
    uint32_t attributes = (mode & kTypeBits) == kFolderType ? fs::kAttrDirectory : fs::kAttrArchive;
    if (!(mode & kOwnerWrite)) attributes |= fs::kAttrReadOnly;
    return attributes;
}

bool ZipEntry::IsDirectory() const {
    return (DosAttributes() & fs::kAttrDirectory) != 0 ||
           (!name.empty() && (name.back() == L'/' || name.back() == L'\\'));
}

ZipArchiver::ZipArchiver(bv::Questions& questions) : Questions(&questions) {}

std::wstring ZipArchiver::ScanReport() const {
    if (!scanned_) return {};
    return L"the archive's directory is damaged; " + std::to_wstring(entries_.size()) +
           L" members were found by scanning";
}

// Errors from closing are swallowed, since a destructor must not raise; the password is wiped only
// after the close.
ZipArchiver::~ZipArchiver() {
    try {
        CloseArchive();
    } catch (const std::exception&) {
    }
    crypto::Wipe(Password.data(), Password.size());
}

bv::Questions& ZipArchiver::Ask() { return *Questions; }

void ZipArchiver::OpenArchive(uint16_t mode) { Open(mode, nullptr); }

void ZipArchiver::OpenArchiveFromMemory(std::string_view bytes) { Open(fmOpenRead, &bytes); }

void ZipArchiver::Open(uint16_t mode, const std::string_view* memory) {
    // An archive read from memory needs no file name.
    if (FileName.empty() && !memory) throw EZipError(ZipError::BlankFileName);
    // An archive already open is closed first, which writes its directory if it was being written,
    // before every piece of state is reset.
    CloseArchive();
    updateDepth_ = 0;
    listings_.clear();
    entries_.clear();
    index_.clear();
    comment_.clear();
    scanned_ = false;
    damagedCount_ = 0;
    damaged_.clear();
    offsetBias_ = 0;
    directoryStart_ = 0;
    directoryWritten_ = false;
    membersWritten_ = 0;
    archiveSize_ = 0;
    openPath_ = FileName.empty() ? std::wstring() : fs::FullPath(FileName);
    if (mode == fmOpenReadWrite && !memory) {
        OpenForUpdate();
        return;
    }
    if (mode == fmCreate) {
        Result<void> opened = file_.Open(FileName, fs::FileMode::Create);
        if (!opened) throw EZipError(ZipError::CreateFile, FileName, opened.error().native);
        mode_ = Mode::Writing;
        return;
    }
    if (memory) {
        file_.OpenMemory(*memory);
    } else {
        // On a removable drive the existence check is skipped, and the open itself reports the
        // failure.
        if (!fs::IsRemovableDrive(openPath_) && !fs::FileExists(FileName))
            throw EZipError(ZipError::FileNotFound, FileName);
        Result<void> opened = file_.Open(FileName, fs::FileMode::Read);
        if (!opened) throw EZipError(ZipError::ArchiveRead, FileName, opened.error().native);
    }
    mode_ = Mode::Reading;
    // If ReadDirectory raises, the guard abandons the archive (file closed, entries dropped); the
    // index is built only after a successful read.
    AbandonUnlessDone abandon(*this);
    ReadDirectory();
    abandon.done = true;
    RebuildIndex();
}

void ZipArchiver::CloseArchive() {
    if (mode_ == Mode::Closed) return;
    Mode was = mode_;
    // An archive being written gets its directory at the close unless one is already on disk; if
    // WriteDirectory raises, the guard abandons the archive and also drops an update's partial
    // file.
    if (was == Mode::Writing && !directoryWritten_) {
        AbandonUnlessDone abandon(*this);
        WriteDirectory();
        abandon.done = true;
    }
    // The archive is marked closed and its entries dropped before the close result is checked, so
    // even a failed close leaves the archiver closed.
    mode_ = Mode::Closed;
    Result<void> closed = file_.Close();
    entries_.clear();
    index_.clear();
    // A failed close while writing throws the update away and raises DiskFull; a failed close
    // after reading is ignored.
    if (!closed && was == Mode::Writing) {
        FinishUpdate(false);
        throw EZipError(ZipError::DiskFull, L"", closed.error().native);
    }
    FinishUpdate(true);
}

void ZipArchiver::OpenForUpdate() {
    if (!fs::FileExists(FileName)) throw EZipError(ZipError::FileNotFound, FileName);
    Result<uint32_t> attributes = fs::GetAttributes(FileName);
    if (attributes && (attributes.value() & fs::kAttrReadOnly))
        throw EZipError(ZipError::NoUpdate, FileName, std::wstring(L"it is read-only"));
    Result<void> opened = file_.Open(FileName, fs::FileMode::Read);
    if (!opened) throw EZipError(ZipError::ArchiveRead, FileName, opened.error().native);
    mode_ = Mode::Reading;
    AbandonUnlessDone abandon(*this);
    ReadDirectory();
    // A directory rebuilt by the scan, or offsets that count from
    // another start than the file's, would be written anew wrong.
    if (scanned_) throw EZipError(ZipError::NoUpdate, FileName, ScanReport());
    if (offsetBias_ != 0)
        throw EZipError(ZipError::NoUpdate, FileName, std::wstring(L"it does not start at the beginning of its file"));
    Result<uint64_t> size = file_.Size();
    if (!size) throw EZipError(ZipError::ArchiveRead, FileName, size.error().native);
    archiveSize_ = size.value();
    // The archive up to its directory is copied into the partial file; then the archive is closed
    // and the partial file reopened read-write as file_, so new members follow the copied ones.
    update_ = std::make_unique<fs::PartialFile>(openPath_);
    CopyMembersInto(*update_);
    (void)file_.Close();
    opened = file_.Open(update_->path(), fs::FileMode::ReadWrite);
    if (!opened) throw EZipError(ZipError::CreateFile, update_->path(), opened.error().native);
    abandon.done = true;
    mode_ = Mode::Writing;
    // The directory on disk is the archive's own until a member is added.
    directoryWritten_ = true;
    RebuildIndex();
}

void ZipArchiver::CopyMembersInto(fs::PartialFile& partial) {
    // Members are copied as they are; the directory is written anew.
    if (fs::Stat(partial.path()).exists) throw EZipError(ZipError::CreateFile, partial.path());
    Result<void> made = partial.Create();
    if (!made) throw EZipError(ZipError::CreateFile, partial.path(), made.error().native);
    // Copied in blocks of 1 MiB. For example, a directory starting at 2.5 MiB takes reads of 1
    // MiB, 1 MiB and 0.5 MiB.
    std::vector<uint8_t> block(1u << 20);
    for (uint64_t at = 0; at < directoryStart_;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), directoryStart_ - at));
        Result<void> read = file_.ReadAt(at, block.data(), n);
        if (!read) throw EZipError(ZipError::ArchiveRead, FileName, read.error().native);
        Result<void> written = partial.file().Write(block.data(), n);
        if (!written) throw EZipError(ZipError::DiskFull, L"", written.error().native);
        at += n;
    }
    Result<void> closed = partial.file().Close();
    if (!closed) throw EZipError(ZipError::DiskFull, L"", closed.error().native);
}

void ZipArchiver::FinishUpdate(bool keep) {
    if (!update_) return;
    // Thrown away (the partial file rolls back) unless members were added.
    std::unique_ptr<fs::PartialFile> partial = std::move(update_);
    if (!keep || membersWritten_ == 0) return;
    Result<void> moved = partial->Commit();
    if (!moved) throw EZipError(ZipError::CreateFile, openPath_, moved.error().native);
}

void ZipArchiver::Abandon() {
    // Abandon never raises: the close result is dropped.
    mode_ = Mode::Closed;
    (void)file_.Close();
    entries_.clear();
    index_.clear();
    update_.reset();
}

void ZipArchiver::RebuildIndex() {
    index_.clear();
    // Names equal apart from case map to the last such entry.
    for (size_t i = 0; i < entries_.size(); ++i) index_[Upper(entries_[i].name)] = i;
}

}  // namespace bv
