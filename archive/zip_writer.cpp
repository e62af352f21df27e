// Writing an archive: the files a mask chooses, each member's fields (name
// bytes, flags, method, time, attributes; its data is written by
// zip_member_writer.cpp), members compressed ahead on worker threads when
// asked, and the central directory with its end records.
#include <algorithm>

#include "archive/zip_archiver.h"
#include "archive/zip_deflate.h"
#include "archive/zip_internal.h"
#include "archive/zip_member_writer.h"
#include "archive/zip_packer.h"
#include "archive/zip_records.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "util/strings.h"

namespace bv {

namespace {

using zip::CutDrive;
using zip::kFilterBits;
using zip::SerializeExtras;
using zip::ToBackslashes;
using zip::Upper;

}  // namespace

// A failed seek and a failed write are both raised as a full disk, with the system's code.
void ZipArchiver::WriteAt(uint64_t position, const std::string& bytes) {
    Result<void> written = file_.Seek(position);
    if (written) written = file_.Write(bytes.data(), bytes.size());
    if (!written) throw EZipError(ZipError::DiskFull, L"", written.error().native);
}

void ZipArchiver::WriteMember(ZipEntry& e, fs::File& source, zip::Packer* packer, size_t index) {
    if (!writer_) writer_ = std::make_unique<zip::MemberWriter>(file_, RandomSource);
    // Each member is written where the directory began, and the position after the member becomes
    // the directory's new start. The directory on disk is out of date until WriteDirectory runs
    // again.
    directoryStart_ = writer_->Write(e, source, packer, index);
    directoryWritten_ = false;
}

void ZipArchiver::WriteDirectory() {
    std::string out;
    for (const ZipEntry& e : entries_) {
        std::string extra = SerializeExtras(e.extras);
        zip::CentralRecord record = e;
        // The lengths come from the strings written just after the record, not from the entry's
        // stored length fields.
        record.nameLength = static_cast<uint16_t>(e.rawName.size());
        record.extraLength = static_cast<uint16_t>(extra.size());
        record.commentLength = static_cast<uint16_t>(e.comment.size());
        zip::Write(out, record);
        out += e.rawName;
        out += extra;
        out += e.comment;
    }
    uint64_t dirSize = out.size();
    uint64_t dirEnd = directoryStart_ + dirSize;
    uint64_t count = entries_.size();
    // Either limit adds the Zip64 end record and its locator. Because dirEnd is at least both
    // dirSize and directoryStart_, this record is present whenever the fields below are saturated.
    if (dirEnd >= 0xFFFFFFFF || count >= 0xFFFF) {
        zip::Zip64EndRecord z64End;
        z64End.entriesOnDisk = z64End.entries = count;
        z64End.directorySize = dirSize;
        z64End.directoryOffset = directoryStart_;
        zip::Write(out, z64End);
        zip::Zip64Locator locator;
        locator.endOffset = dirEnd;
        zip::Write(out, locator);
    }
    zip::EndRecord endRecord;
    // An archive being updated keeps its comment; a new one has none.
    endRecord.comment = comment_;
    // Example: 70000 members put 0xFFFF here, and the real count goes in the Zip64 record, which
    // the check above adds for any count from 0xFFFF up.
    endRecord.entriesOnDisk = endRecord.entries = count > 65534 ? 0xFFFF : static_cast<uint16_t>(count);
    endRecord.directorySize = dirSize >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(dirSize);
    endRecord.directoryOffset =
        directoryStart_ >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(directoryStart_);
    zip::Write(out, endRecord);
    WriteAt(directoryStart_, out);
    // Truncating after the write cuts off whatever lay beyond the new directory, such as a longer
    // old directory or members rolled back.
    Result<void> cut = file_.Truncate();
    if (!cut) throw EZipError(ZipError::DiskFull, L"", cut.error().native);
    directoryWritten_ = true;
}

std::wstring ZipArchiver::StoredName(const std::wstring& fullPath, const std::wstring& root,
                                     bool directory) const {
    std::wstring name;
    switch (Options.StorePath) {
        case spNoPath: name = NameOf(fullPath); break;
        case spRelativePath:
            if (Upper(fullPath.substr(0, root.size())) == Upper(root)) name = fullPath.substr(root.size());
            else name = CutDrive(fullPath, L'\\');
            break;
        case spFullPath:
        case spFullPathWithDrive: name = CutDrive(fullPath, L'\\'); break;
    }
    while (!name.empty() && name[0] == L'\\') name.erase(0, 1);
    std::replace(name.begin(), name.end(), L'\\', L'/');
    if (!name.empty() && name.back() == L'.') name.pop_back();
    if (directory) name += L'/';
    return name;
}

const ZipArchiver::Listing& ZipArchiver::ListFolder(const std::wstring& folder, Listing& scratch) {
    // Within an update, each folder is listed once: a command line naming
    // thousands of files of one folder would otherwise list it thousands of times.
    Listing* l = &scratch;
    // Outside an update, the listing goes into the caller's scratch and is made afresh on each
    // call.
    if (updateDepth_ > 0) {
        auto [it, fresh] = listings_.try_emplace(Upper(folder));
        l = &it->second;
        // A cached listing is reused as it is, so files created later in the same update are not
        // seen in that folder.
        if (!fresh) return *l;
    }
    l->entries = fs::ListDirectory(folder);
    // Entries are kept in name order; byUpperName and folders hold indexes into that order.
    std::sort(l->entries.begin(), l->entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    for (size_t i = 0; i < l->entries.size(); ++i) {
        l->byUpperName.emplace(Upper(l->entries[i].name), i);
        if (l->entries[i].attributes & fs::kAttrDirectory) l->folders.push_back(i);
    }
    return *l;
}

void ZipArchiver::CollectFiles(const std::wstring& folder, const std::wstring& root,
                               const std::wstring& namePattern, const std::wstring& fullMask,
                               uint32_t attr, const std::wstring& exclude, bool topLevel,
                               std::vector<std::pair<std::wstring, fs::DirEntry>>& out) {
    Listing scratch;
    const Listing& listing = ListFolder(folder, scratch);
    const std::vector<fs::DirEntry>& list = listing.entries;
    // A name without wildcards matches only the entries of that name (in any
    // case): those and the subfolders are all there is to look at.
    std::vector<size_t> candidates;
    const bool plain = namePattern.find_first_of(L"*?") == std::wstring::npos;
    if (plain) {
        candidates = listing.folders;
        auto [from, to] = listing.byUpperName.equal_range(Upper(namePattern));
        for (auto it = from; it != to; ++it)
            if (!(list[it->second].attributes & fs::kAttrDirectory)) candidates.push_back(it->second);
        // Sorting the indexes gives the same order as the wildcard path, which is the listing's
        // name order.
        std::sort(candidates.begin(), candidates.end());
    } else {
        candidates.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) candidates[i] = i;
    }
    for (size_t i : candidates) {
        const fs::DirEntry& d = list[i];
        std::wstring full = AddBackslash(folder) + d.name;
        if (!(d.attributes & fs::kAttrDirectory) && IsOwnFile(full, d)) continue;
        // An entry is skipped when it has any filter attribute other than directory that attr does
        // not allow. Example: if the entry has filter bits A and B and attr allows only A, then B
        // remains and the entry is skipped.
        if ((d.attributes & kFilterBits & ~fs::kAttrDirectory) & ~attr) continue;
        // The exclude mask is matched against the bare name, not the path.
        if (!exclude.empty() && fs::MaskMatches(exclude, d.name)) continue;
        bool matches = fs::MaskMatches(namePattern, d.name);
        if (d.attributes & fs::kAttrDirectory) {
            bool admitted = (attr & fs::kAttrDirectory) != 0;
            // A matching, admitted folder at the top level is added itself and then searched with
            // topLevel set to Recurse. Without recursion, its matching files are added but none of
            // its subfolders. Any other folder is searched only when recursing.
            if (matches && admitted && topLevel) {
                out.emplace_back(full, d);
                CollectFiles(full, root, namePattern, fullMask, attr, exclude, Options.Recurse, out);
            } else if (Options.Recurse) {
                CollectFiles(full, root, namePattern, fullMask, attr, exclude, true, out);
            }
        } else if (matches) {
            out.emplace_back(full, d);
        }
    }
}

bool ZipArchiver::IsOwnFile(const std::wstring& path, const fs::DirEntry& entry) const {
    // The archive may be reached through another path (a link to its
    // folder, another spelling): its identity decides. Only a file that
    // has the archive's name or that of the file being written, or the
    // size the archive had when an update opened it, is asked about.
    const std::wstring name = Upper(entry.name);
    const bool archiveName = !openPath_.empty() && name == Upper(NameOf(openPath_));
    const std::wstring updatePath = update_ ? update_->path() : std::wstring();
    const bool partialName = update_ && name == Upper(NameOf(updatePath));
    const bool archiveSize = update_ && entry.size == archiveSize_;
    // Most entries differ from the archive in both name and size, and are settled here without
    // looking at paths.
    if (!archiveName && !partialName && !archiveSize) return false;
    if (Upper(path) == Upper(openPath_) || (update_ && Upper(path) == Upper(updatePath))) return true;
    // The identity check runs only when the two paths are spelled differently.
    return fs::SameFile(path, openPath_) || (update_ && fs::SameFile(path, updatePath));
}

void ZipArchiver::AddFiles(const std::wstring& mask, uint32_t searchAttr,
                           const std::wstring& excludeMask) {
    if (mode_ == Mode::Closed) throw EZipError(ZipError::NotOpen);
    if (mode_ == Mode::Reading) throw EZipError(ZipError::ReadOnlyArchive);
    std::wstring full = ToBackslashes(mask);
    // A drive letter or a leading backslash makes the mask absolute; otherwise it is taken
    // relative to BaseDir.
    bool absolute = (full.size() >= 2 && full[1] == L':') || (!full.empty() && full[0] == L'\\');
    if (!absolute && !BaseDir.empty()) full = AddBackslash(BaseDir) + full;
    full = fs::FullPath(full);
    std::wstring folder = FolderOf(full);
    std::wstring pattern = NameOf(full);
    std::vector<std::pair<std::wstring, fs::DirEntry>> found;
    // The folder is listed without its trailing backslash, while the folder as given serves as the
    // root that stored names are made relative to.
    CollectFiles(DropTrailingBackslash(folder), folder, pattern, full, searchAttr, excludeMask, true, found);

    std::vector<ZipEntry> before = entries_;
    uint64_t beforeStart = directoryStart_;
    const size_t writtenBefore = membersWritten_;
    std::unique_ptr<zip::Packer> packer;
    // One file alone is worth the threads when it is deflated in pieces.
    if (Threads > 1 && CompressionLevel != clNone &&
        (found.size() > 1 || (found.size() == 1 && zip::InPieces(found[0].second.size)))) {
        std::vector<std::pair<std::wstring, uint64_t>> sources;
        sources.reserve(found.size());
        for (const auto& [path, d] : found)
            sources.emplace_back((d.attributes & fs::kAttrDirectory) ? std::wstring() : path, d.size);
        packer = std::make_unique<zip::Packer>(std::move(sources), DeflateLevel(), Threads);
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const auto& [path, d] = found[i];
        for (;;) {
            try {
                // A retry reads the file again, on this thread.
                AddOne(path, StoredName(path, folder, (d.attributes & fs::kAttrDirectory) != 0),
                       (d.attributes & fs::kAttrDirectory) != 0, packer.get(), i);
                break;
            } catch (const EZipError& err) {
                // Retry runs AddOne again, Ignore moves on to the next file, and any other answer
                // aborts the whole call.
                Answer a = AskAboutFailure(err);
                if (a == Answer::Retry) continue;
                if (a == Answer::Ignore) break;
                packer.reset();
                // An abort restores the entries, start and count from before the call. It then
                // writes the directory at the old start, whose truncation cuts off the members
                // this call wrote.
                entries_ = std::move(before);
                directoryStart_ = beforeStart;
                membersWritten_ = writtenBefore;
                RebuildIndex();
                WriteDirectory();
                return;
            }
        }
    }
    packer.reset();
    // Nothing added leaves the directory on disk as it is.
    if (updateDepth_ == 0 && !directoryWritten_) WriteDirectory();
}

void ZipArchiver::BeginUpdate() { ++updateDepth_; }

void ZipArchiver::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored. Only the outermost one clears the
    // folder cache and writes the directory.
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    listings_.clear();
    if (mode_ == Mode::Writing && !directoryWritten_) WriteDirectory();
}

int ZipArchiver::DeflateLevel() const {
    return CompressionLevel == clFastest ? 1 : CompressionLevel == clMax ? 9 : 6;
}

void ZipArchiver::AddOne(const std::wstring& source, const std::wstring& storedName,
                         bool directory, zip::Packer* packer, size_t index) {
    if (source.size() > 259 && source.find(L"\\\\?\\") == std::wstring::npos)
        throw EZipError(ZipError::NameTooLong, source);
    ZipEntry e;
    e.name = storedName;
    e.sourcePath = source;
    const bool oem = Options.OEMFileNames;
    e.versionMadeBy = e.versionNeeded = oem ? 20 : 0x0B14;
    std::string ansi = os::ToAnsi(storedName);
    // The name is stored in the ANSI code page (or OEM) only when the ANSI round trip gives it
    // back unchanged; otherwise it is stored as UTF-8 with the UTF-8 flag set.
    if (os::FromAnsi(ansi) == storedName) {
        e.rawName = oem ? os::ToOem(storedName) : ansi;
    } else {
        e.rawName = os::ToUtf8(storedName);
        e.flags |= ZipEntry::kUtf8Name;
    }
    Result<uint32_t> dosTime = fs::GetDosTime(source);
    uint32_t dos = dosTime ? dosTime.value() : fs::DosTimeNow();
    // A file whose time cannot be read gets the current time. The DOS stamp holds the date in its
    // high 16 bits and the time in its low 16.
    e.modDate = static_cast<uint16_t>(dos >> 16);
    e.modTime = static_cast<uint16_t>(dos & 0xFFFF);
    Result<uint32_t> attrs = fs::GetAttributes(source);
    e.externalAttributes = attrs ? attrs.value() : fs::kAttrArchive;
    if (UnicodeFilenames) {
        uint32_t units = 0;
        std::string utf16 = os::ToUtf16Le(storedName, units);
        zip::UnicodeNameExtra unicode;
        unicode.units = units;
        unicode.utf16 = std::move(utf16);
        ZipExtraBlock nu;
        nu.id = zip::UnicodeNameExtra::kId;
        zip::Write(nu.data, unicode);
        e.extras.push_back(std::move(nu));
    }
    // Name and extra field lengths are 16-bit in the records.
    if (e.rawName.size() > 0xFFFF || SerializeExtras(e.extras).size() > 0xFFFF)
        throw EZipError(ZipError::NameTooLong, storedName);

    // Names are compared in upper case, so a.txt replaces A.TXT.
    auto existing = index_.find(Upper(storedName));
    if (existing != index_.end()) {
        const ZipEntry& old = entries_[existing->second];
        TZipOverwriteMode m = Options.OverwriteMode;
        // A skipped file is left out silently, before anything is written. With omIfNewer it goes
        // in only when it is strictly newer than the stored member, and with omIfOlder only when
        // it is strictly older.
        if (m == omNever) return;
        if (m == omIfNewer && dos <= old.DosDateTime()) return;
        if (m == omIfOlder && dos >= old.DosDateTime()) return;
    }

    uint64_t offset = directoryStart_;
    // Members carry no Zip64 fields, so none may start at or beyond 0xFFFFFFFF, and none may be
    // that large.
    if (offset >= 0xFFFFFFFF) throw EZipError(ZipError::NeedsZip64, source);
    e.localHeaderOffset = offset;
    e.localHeaderOffset32 = static_cast<uint32_t>(offset);
    fs::File src;
    if (!directory) {
        Result<void> opened = src.Open(source, fs::FileMode::Read);
        if (!opened) throw EZipError(ZipError::OpenSource, source, opened.error().native);
        Result<uint64_t> sized = src.Size();
        if (!sized) throw EZipError(ZipError::OpenSource, source, sized.error().native);
        uint64_t size = sized.value();
        if (static_cast<uint64_t>(size) >= 0xFFFFFFFF) throw EZipError(ZipError::NeedsZip64, source);
        e.uncompressedSize = static_cast<uint64_t>(size);
        e.password = Password;
        if (!e.password.empty()) e.flags |= ZipEntry::kEncrypted;
        // Empty files are stored, as is every file when compression is off.
        e.method = (size == 0 || CompressionLevel == clNone) ? zip::kStored : zip::kDeflated;
        e.deflateLevel = DeflateLevel();
    }
    e.actualMethod = e.method;
    e.encryption = e.Encrypted() ? ZipEncryption::Pkware : ZipEncryption::None;
    {
        // Until the member is whole, a failure drops what was written of
        // it; the copy of the password is wiped either way.
        struct Rollback {
            zip::Source& file;
            uint64_t offset;
            std::string& password;
            bool done = false;
            // Runs on every exit from the block. The password copy is always wiped, and the file
            // is cut back to the member's start when WriteMember did not finish.
            ~Rollback() {
                crypto::Wipe(password.data(), password.size());
                if (!done && file.Seek(offset)) (void)file.Truncate();
            }
        } rollback{file_, offset, e.password};
        // What a packer made is used only for the same file as it is now.
        if (packer && (e.method != zip::kDeflated || packer->PlannedSize(index) != e.uncompressedSize)) packer = nullptr;
        WriteMember(e, src, packer, index);
        rollback.done = true;
    }
    e.password.clear();
    ++membersWritten_;
    bool replaced = existing != index_.end();
    // A replaced member is removed and the new one is appended at the end. Positions after the old
    // one shift, so the whole index is rebuilt; a new member only adds its own index entry.
    if (replaced) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(existing->second));
    entries_.push_back(std::move(e));
    if (replaced) RebuildIndex();
    else index_[Upper(entries_.back().name)] = entries_.size() - 1;
}

}  // namespace bv
