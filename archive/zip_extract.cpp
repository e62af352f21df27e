// Extraction into files: the members a mask chooses, each one's target made
// safe and its folders walked, its data written into a partial file beside
// the target (read on worker threads when asked), which takes the target's
// place only once the member is whole and checked.
#include <algorithm>

#include "archive/zip_archiver.h"
#include "archive/zip_internal.h"
#include "archive/zip_unpacker.h"
#include "platform/fs.h"
#include "platform/partial_file.h"
#include "util/strings.h"

namespace bv {

namespace {

using zip::CutDrive;
using zip::kFilterBits;
using zip::ToBackslashes;

// A member name that would put its file anywhere but below the extraction
// root: a drive, a share or a root-relative path, a ".." segment (also one
// that Windows would make ".." by stripping blanks and dots), or a device.
bool IsUnsafeName(const std::wstring& backslashed) {
    if (backslashed.empty()) return false;
    if (backslashed[0] == L'\\') return true;
    if (backslashed.find(L':') != std::wstring::npos) return true;
    for (wchar_t c : backslashed)
        if (static_cast<uint32_t>(c) < 0x20) return true;
    size_t start = 0;
    while (start <= backslashed.size()) {
        size_t end = backslashed.find(L'\\', start);
        if (end == std::wstring::npos) end = backslashed.size();
        std::wstring segment = backslashed.substr(start, end - start);
        if (segment.find(L"..") != std::wstring::npos &&
            segment.find_first_not_of(L". ") == std::wstring::npos)
            return true;
        if (fs::IsDeviceName(segment)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool MemberMatchesMask(const std::wstring& mask, const std::wstring& storedName) {
    std::wstring m = mask;
    std::replace(m.begin(), m.end(), L'\\', L'/');
    m = CutDrive(m, L'/');
    while (!m.empty() && m[0] == L'/') m.erase(0, 1);
    size_t star = m.find(L"*.*");
    if (star != std::wstring::npos) m.replace(star, 3, L"*");
    if (m == L"*") return true;
    bool noExtension = false;
    if (!m.empty() && m.back() == L'.') {
        noExtension = true;
        m.pop_back();
    }
    std::wstring name = storedName;
    if (!name.empty() && (name.back() == L'/' || name.back() == L'\\')) name.pop_back();
    if (!name.empty() && name.back() == L'.') name.pop_back();
    std::wstring last = NameOf(name);
    if (noExtension && last.find(L'.') != std::wstring::npos) return false;
    return fs::MaskMatches(m, name) || fs::MaskMatches(m, last);
}

Answer ZipArchiver::AskAboutFailure(const EZipError& err) {
    return Ask().AskFailure(err.error(), !IsLastingZipError(err.error()));
}

void ZipArchiver::ExtractFiles(const std::wstring& mask, uint32_t searchAttr,
                               const std::wstring& excludeMask) {
    if (mode_ != Mode::Reading) throw EZipError(ZipError::NotOpen);
    walkedFolder_.clear();
    std::vector<size_t> chosen;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const ZipEntry& e = entries_[i];
        if (!MemberMatchesMask(mask, e.name)) continue;
        if ((e.DosAttributes() & kFilterBits) & ~searchAttr) continue;
        if (!excludeMask.empty() && MemberMatchesMask(excludeMask, e.name)) continue;
        chosen.push_back(i);
    }
    std::unique_ptr<Unpacker> unpacker;
    if (Threads > 1 && chosen.size() > 1) unpacker = std::make_unique<Unpacker>(*this, chosen, Threads);
    for (size_t k = 0; k < chosen.size(); ++k) {
        const size_t i = chosen[k];
        const ZipEntry& e = entries_[i];
        bool stop = false;
        for (;;) {
            try {
                // A retry reads the member again, on this thread.
                ExtractOne(e, i, unpacker.get(), k);
                break;
            } catch (const EZipError& err) {
                if (err.code() == ZipError::ArchiveRead) stop = true;
                else if (Answer a = AskAboutFailure(err); a == Answer::Abort) stop = true;
                else if (a == Answer::Retry) continue;
                break;
            }
        }
        if (unpacker) unpacker->Release(k);
        if (stop) return;
    }
    unpacker.reset();
    // Members the scan had to drop are failures of this mask too.
    for (const std::wstring& name : damaged_) {
        if (!MemberMatchesMask(mask, name)) continue;
        if (!excludeMask.empty() && !name.empty() && MemberMatchesMask(excludeMask, name)) continue;
        if (AskAboutFailure(EZipError(ZipError::CutMember, FileName, name)) == Answer::Abort) return;
    }
}

// The member is written into a partial file beside its target, which takes
// the target's place only once the member is whole and checked: a member
// that fails, is skipped or is cancelled leaves the file that was there as
// it was, and nothing beside it.
void ZipArchiver::ExtractOne(const ZipEntry& e, size_t index, Unpacker* unpacker, size_t k) {
    const std::wstring target = ExtractionTarget(e);
    if (target.empty()) return;
    fs::PartialFile partial(target);
    // A file already under the partial file's name (another member's, or
    // one of the user's) is not written over.
    if (fs::Stat(partial.path()).exists) throw EZipError(ZipError::CreateFile, partial.path());
    Result<void> created = partial.Create();
    if (!created) throw EZipError(ZipError::CreateFile, target, created.error().native);
    if (!UnpackInto(partial, e, index, unpacker, k)) return;
    PutInPlace(partial, e);
}

std::wstring ZipArchiver::ExtractionTarget(const ZipEntry& e) {
    if (e.refusal) throw Refusal(e);
    std::wstring name = ToBackslashes(e.name);
    if (IsUnsafeName(name)) throw EZipError(ZipError::UnsafeName, e.name);
    std::wstring root = BaseDir.empty() ? std::wstring() : AddBackslash(BaseDir);
    std::wstring target = root + name;
    bool directory = e.IsDirectory();
    // The member's folders below the destination ("" for none).
    std::wstring relative = DropTrailingBackslash(directory ? name : FolderOf(name));
    // Refused before anything is created: a path the system cannot take
    // (a folder has 12 characters less room than a file), and the archive
    // that is being read.
    if (fs::PathTooLong(fs::FullPath(target)) ||
        (!relative.empty() && fs::PathTooLong(fs::FullPath(root + relative), true)))
        throw EZipError(ZipError::NameTooLong, target);
    if (!directory && !openPath_.empty() && fs::FileExists(target) && fs::SameFile(target, openPath_))
        throw EZipError(ZipError::OwnArchive, e.name);
    // The folders are walked one by one; natively a link among them would
    // lead the member out of the destination. Members of one folder follow
    // each other: the folder walked for the member before needs no new walk
    // (an extraction makes no links).
    bool create = Options.CreateDirs && !(root + relative).empty();
    std::wstring walked = root + relative + L'|';
    Result<fs::FolderWalk> walk =
        walked == walkedFolder_ ? fs::FolderWalk::Done : fs::MakeFoldersWithin(root, relative, create);
    if (!walk) throw EZipError(ZipError::CreateDir, DropTrailingBackslash(root + relative), walk.error().native);
    switch (walk.value()) {
        case fs::FolderWalk::Done: walkedFolder_ = walked; break;
        case fs::FolderWalk::Link: throw EZipError(ZipError::UnsafeName, e.name);
    }
    return directory ? std::wstring() : target;
}

bool ZipArchiver::UnpackInto(fs::PartialFile& partial, const ZipEntry& e, size_t index, Unpacker* unpacker,
                             size_t k) {
    fs::File& out = partial.file();
    const Sink write = [&](const uint8_t* p, size_t n) { return out.Write(p, n); };
    bool done = unpacker && unpacker->Write(k, Password, write);
    if (!done) {
        // What a worker had written is thrown away: this thread reads the
        // member itself.
        if (unpacker) {
            Result<void> rewound = out.Seek(0);
            if (rewound) rewound = out.Truncate();
            if (!rewound) throw EZipError(ZipError::DiskFull, L"", rewound.error().native);
        }
        done = ReadMemberData(index, write);
    }
    if (!done) return false;
    (void)out.SetDosTime(e.DosDateTime());
    if (Options.FlushBuffers && fs::IsRemovableDrive(fs::FullPath(partial.target()))) (void)out.Flush();
    Result<void> closed = out.Close();
    if (!closed) throw EZipError(ZipError::DiskFull, L"", closed.error().native);
    return true;
}

void ZipArchiver::PutInPlace(fs::PartialFile& partial, const ZipEntry& e) {
    const std::wstring& target = partial.target();
    const bool exists = fs::FileExists(target);
    Result<void> moved = partial.Commit();
    if (!moved && exists) {
        // Windows will not put a file in the place of a read-only one: the
        // old file is made plain first, and gets its attributes back if it
        // still cannot be replaced.
        Result<uint32_t> old = fs::GetAttributes(target);
        const uint32_t held = fs::kAttrReadOnly | fs::kAttrHidden | fs::kAttrSystem;
        if (old && (old.value() & held) && (Options.ReplaceReadOnly || !(old.value() & fs::kAttrReadOnly)) &&
            fs::SetAttributes(target, 0)) {
            moved = partial.Commit();
            if (!moved) (void)fs::SetAttributes(target, old.value());
        }
    }
    if (!moved) throw EZipError(ZipError::CreateFile, target, moved.error().native);
    // The file is named as the member, also where the old one's name had
    // other letter case.
    if (exists) (void)fs::MatchNameCase(target);
    if (Options.SetAttributes) (void)fs::SetAttributes(target, e.DosAttributes());
}

}  // namespace bv
