// The ZIP component's failures: the texts of its codes and the message an
// EZipError carries.
#include "archive/zip_error.h"

#include <cwchar>

namespace bv {

// Maps each code to its English text: detail is the quoted name or path where the text has one,
// and detail2 is read only by CutMember and NoUpdate. Every case returns, so control reaches the
// generic text at the end only for a value the switch does not list.
std::wstring ZipErrorText(ZipError code, const std::wstring& detail, const std::wstring& detail2) {
    switch (code) {
        case ZipError::BadData: return L"Invalid size or check sum of file or unsupported compression format";
        case ZipError::BlankFileName: return L"File name is blank. Specify appropriate file name";
        case ZipError::FileNotFound: return L"File \"" + detail + L"\" not found";
        case ZipError::NotOpen: return L"Archive is not open";
        case ZipError::CreateFile: return L"Cannot create file \"" + detail + L"\"";
        case ZipError::CreateDir: return L"Cannot create directory \"" + detail + L"\"";
        case ZipError::ReadOnlyArchive: return L"File is open in read-only mode";
        case ZipError::OpenSource: return L"Cannot open file \"" + detail + L"\"";
        case ZipError::InvalidArchive: return L"Invalid archive file.";
        case ZipError::NoZip64End: return L"Cannot find Zip64 directory end record";
        case ZipError::NeedsZip64: return L"Cannot compress file '" + detail + L"'. Zip64 mode is not enabled";
        case ZipError::ArchiveRead: return L"Cannot open archive file. Opening aborted or invalid file";
        case ZipError::Damaged: return L"Archive is damaged. Open failed";
        case ZipError::Deflate64: return L"Deflate64 compression method is not supported";
        case ZipError::NameTooLong: return L"File name is too long: \r\n\"" + detail + L"\"";
        case ZipError::DiskFull: return L"Disk is full. There is not enough free space on disk.";
        case ZipError::UnsafeName:
            return L"Unsafe member name \"" + detail + L"\": it would be written outside the destination folder";
        case ZipError::OwnArchive:
            return L"Unsafe member name \"" + detail + L"\": it would overwrite the archive being read";
        case ZipError::Overlap:
            return L"Unsafe member \"" + detail + L"\": its data overlaps another member or the directory";
        case ZipError::LocalName:
            return L"Unsafe member \"" + detail + L"\": its local header holds another name";
        case ZipError::CutMember:
            // With an empty detail2 the text says "a member" instead of quoting an empty name;
            // detail2 L"x.txt" gives: member "x.txt" is cut off.
            return L"Archive \"" + detail + L"\" is damaged: " +
                   (detail2.empty() ? std::wstring(L"a member") : L"member \"" + detail2 + L"\"") +
                   L" is cut off";
        case ZipError::NoUpdate: return L"Archive \"" + detail + L"\" cannot be updated: " + detail2;
        case ZipError::NoRandom:
            return L"Cannot encrypt file \"" + detail + L"\": the system gave no random bytes for its encryption header";
    }
    return L"Archive error";
}

namespace {

// The number appended here is the ZipError's own value, not the system code, so the same code
// always gives the same message.
std::wstring Message(ZipError code, const std::wstring& text) {
    wchar_t digits[16];
    // Pads the value with zeros to five digits: code 7 gives "00007". The 16-character buffer
    // holds any int in this format, the sign and terminator included.
    std::swprintf(digits, 16, L"%05d", static_cast<int>(code));
    return text + L" - Native error: " + digits;
}

}  // namespace

// The system code is kept in the Error beside the message. A zero systemCode means there was no
// native failure, so nativeKind is set to None after construction.
EZipError::EZipError(ZipError code, const std::wstring& detail, uint32_t systemCode)
    : error_(code, SystemCode(systemCode), Message(code, ZipErrorText(code, detail))) {
    if (systemCode == 0) error_.nativeKind = NativeKind::None;
}

// For texts that name two things, such as an archive and one of its members. This form carries no
// system code.
EZipError::EZipError(ZipError code, const std::wstring& detail, const std::wstring& detail2)
    : error_(code, Message(code, ZipErrorText(code, detail, detail2))) {}

// True only for the six codes listed below, each about one member's name or data. Every other
// code, read and disk failures included, gives false.
bool IsLastingZipError(const Error& error) {
    for (ZipError lasting : {ZipError::NameTooLong, ZipError::UnsafeName, ZipError::OwnArchive, ZipError::Overlap,
                             ZipError::LocalName, ZipError::CutMember})
        if (error.Is(lasting)) return true;
    return false;
}

}  // namespace bv
