// The ZIP component's failures: its codes (ZipError, carried by Error::code),
// their texts, and EZipError, the exception that raises one to the caller.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "base/error.h"

namespace bv {

// Error::code of a failure of the component. The numbers are the
// component's own and show in its messages ("Native error: 00019").
enum class ZipError : int {
    BadData = 8,           // a member's size or CRC is wrong, or its method unknown
    BlankFileName = 10,    // no archive name given
    FileNotFound = 12,     // the archive is not there
    NotOpen = 13,          // the archive is not open for what was asked
    CreateFile = 19,       // a file cannot be made or put in place
    CreateDir = 20,        // a folder cannot be made
    ReadOnlyArchive = 32,  // the archive is open for reading only
    OpenSource = 33,       // a file to be added cannot be opened or read
    InvalidArchive = 35,   // no member and no directory found
    NoZip64End = 40,       // a Zip64 locator names no Zip64 end record
    NeedsZip64 = 43,       // a member too large for a plain archive
    ArchiveRead = 45,      // the archive cannot be opened or read
    Damaged = 48,          // the directory is damaged and the scan not allowed
    Deflate64 = 55,        // a member compressed with Deflate64
    NameTooLong = 61,      // a path longer than the system takes
    DiskFull = 65,         // a write was refused
    UnsafeName = 71,       // a member name that leads out of the destination
    OwnArchive = 72,       // a member that would overwrite the archive being read
    Overlap = 73,          // a member whose data overlaps another's or the directory
    LocalName = 74,        // a member whose local header holds another name
    CutMember = 75,        // a member the scan found cut off
    NoUpdate = 76,         // the archive cannot be updated
    NoRandom = 77,         // no random bytes for an encryption header
};

// The text of `code` with `detail` put in place of its name (and `detail2`
// in place of the second one, where the text has two).
std::wstring ZipErrorText(ZipError code, const std::wstring& detail, const std::wstring& detail2 = L"");

// A failure of the component as it is raised: an Error whose code is a
// ZipError, whose native number (when there is one) is the system's, and
// whose detail is the full message, which ends in " - Native error: " and
// the code's number as five digits.
class EZipError : public std::exception {
public:
    EZipError(ZipError code, const std::wstring& detail = L"", uint32_t systemCode = 0);
    // For the texts with two details (the archive and a member).
    EZipError(ZipError code, const std::wstring& detail, const std::wstring& detail2);
    const Error& error() const { return error_; }
    ZipError code() const { return error_.code.As<ZipError>(); }
    const std::wstring& message() const { return error_.detail; }
    uint32_t native() const { return error_.native; }
    const char* what() const noexcept override { return "EZipError"; }

private:
    Error error_;
};

// Whether a failure stays what it is whatever is tried again: a name that
// is too long or unsafe, or a member refused for its place in the archive.
bool IsLastingZipError(const Error& error);

}  // namespace bv
