// The zip writer object and its shared current archiver.
#include "archive/console_zip.h"

#include <memory>

#include "archive/zip_archiver.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "util/error.h"
#include "util/strings.h"

namespace bv {
namespace {

// The one archiver shared by every TConsoleZipObject and by CurrentConsoleArchiver, kept as a
// function-local static so it exists from first use; Start resets or replaces it.
std::unique_ptr<ZipArchiver>& Current() {
    static std::unique_ptr<ZipArchiver> current;
    return current;
}

}  // namespace

TConsoleZipObject ConsoleZip;

ZipArchiver* CurrentConsoleArchiver() { return Current().get(); }

bool TConsoleZipObject::Start(const std::wstring& ArchiveName, int Compression) {
    // Unless OpenExisting is set, a file already at the full path is deleted before anything else;
    // OpenExisting is cleared right after, so it covers one Start only.
    std::wstring full = fs::FullPath(ArchiveName);
    if (!OpenExisting && fs::FileExists(full) && !fs::RemoveFile(full))
        throw AppError(L"EInOutError", L"Cannot delete file \"" + full + L"\"");
    OpenExisting = false;
    FileAddError.clear();
    // The previous archiver is destroyed here, and its destructor closes its archive, before
    // Questions is checked.
    Current().reset();
    // Without Questions no archiver is left, so later AddFile, SetPassword and Finish calls all
    // set Success to false.
    Success = Questions != nullptr;
    if (!Success) return false;
    Current() = std::make_unique<ZipArchiver>(*Questions);
    ZipArchiver& zip = *Current();
    try {
        zip.UnicodeFilenames = true;
        // For example, Compression 2 gives clMax, while 0 or 7 give clNormal.
        zip.CompressionLevel = Compression == 1   ? clFastest
                               : Compression == 2 ? clMax
                               : Compression == 3 ? clNone
                                                  : clNormal;
        zip.FileName = full;
        zip.OpenArchive(fmCreate);
        zip.Options.Recurse = false;
        zip.Options.StorePath = spNoPath;
        zip.BaseDir = FolderOf(full);
    } catch (const std::exception&) {
        Success = false;
        return false;
    }
    return true;
}

void TConsoleZipObject::AddFile(const std::wstring& FileName) {
    std::wstring full = fs::FullPath(FileName);
    // A name that neither exists nor holds "*" or "?" is skipped silently and leaves Success
    // unchanged; a mask such as "*.txt" goes on to AddFiles.
    if (!fs::FileExists(full) && full.find_first_of(L"*?") == std::wstring::npos) return;
    CurrAddFName = full;
    try {
        if (!Current()) throw EZipError(ZipError::NotOpen);
        Current()->AddFiles(full, kZipSearchAttrAll, L"");
    } catch (const std::exception&) {
        Success = false;
        FileAddError += CurrAddFName + L" ";
    }
}

void TConsoleZipObject::SetPassword(const std::wstring& Password) {
    if (!Current() || !Current()->IsOpen()) {
        Success = false;
        return;
    }
    Current()->Password = os::ToAnsi(Password);
}

void TConsoleZipObject::Finish() {
    try {
        // Finish without an open archive records a failure instead of raising one.
        if (!Current() || !Current()->IsOpen()) throw EZipError(ZipError::NotOpen);
        Current()->CloseArchive();
    } catch (const std::exception&) {
        Success = false;
    }
}

}  // namespace bv
