// ZipArchiver: one ZIP archive file per instance. Opens archives for reading
// (end record, Zip64, central directory, or a scan of the local headers of a
// damaged file), streams member data through decryption, inflate and checks,
// extracts members into files, and creates archives member by member.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/zip_buffer.h"
#include "archive/zip_error.h"
#include "archive/zip_records.h"
#include "archive/zip_source.h"
#include "platform/questions.h"
#include "platform/fs.h"
#include "platform/partial_file.h"

namespace bv {

namespace zip {
class BlockWindow;
class MemberReader;
class MemberWriter;
class Packer;
struct ArchiveFacts;
}

enum TCompressionLevel { clNone, clFastest, clNormal, clMax };
enum TZipStorePath { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TZipOverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };

constexpr uint16_t fmOpenRead = 0;
// Adds to an existing archive: its members stay, and a file added under a
// member's name replaces that member. The work is done on a copy beside the
// archive, which takes the archive's place at CloseArchive when members were
// added; until then, and when nothing was added, the archive is untouched.
constexpr uint16_t fmOpenReadWrite = 2;
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint32_t kZipSearchAttrAll = 10431;  // 0x28BF

enum class ZipEncryption { None, Pkware, Aes128, Aes192, Aes256 };

struct ZipExtraBlock {
    uint16_t id = 0;
    std::string data;
};

// One member: its central directory record (the fixed fields; the name,
// extra blocks and comment below), and what they were found to mean.
struct ZipEntry : zip::CentralRecord {
    std::wstring name;
    std::string rawName;
    std::vector<ZipExtraBlock> extras;
    std::string comment;

    ZipEncryption encryption = ZipEncryption::None;
    uint16_t actualMethod = 0;
    int aesStrength = 0;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t diskStart = 0;
    // The ZipError when the member is refused (its data overlaps another
    // member's, or its local header names another file); empty otherwise.
    ErrorCode refusal;

    // Members being added.
    std::wstring sourcePath;
    std::string password;
    int deflateLevel = 0;

    // The host system that made the entry (the high byte of the version
    // made by): 0 MS-DOS, 3 Unix, 10 Windows NTFS, 11 ...
    uint8_t HostSystem() const { return static_cast<uint8_t>(versionMadeBy >> 8); }
    // The Unix mode (type and permissions) of an entry made on Unix that
    // carries one in the high 16 bits of its external attributes; 0 otherwise.
    uint32_t UnixMode() const { return HostSystem() == 3 ? externalAttributes >> 16 : 0; }
    // The MS-DOS attributes that stand for the member: for an entry with a
    // Unix mode, directory or archive by its type and read-only when the
    // owner may not write (its low 16 bits are not always attributes: some
    // tools leave 0xFFFF there); otherwise the external attributes as stored.
    uint32_t DosAttributes() const;
    // A folder: by its Unix mode when it has one, else by the MS-DOS
    // directory bit; a name ending in "/" is a folder in every case.
    bool IsDirectory() const;
    uint32_t DosDateTime() const { return (uint32_t(modDate) << 16) | modTime; }
};

struct ZipOptions {
    TZipStorePath StorePath = spRelativePath;
    bool Recurse = true;
    TZipOverwriteMode OverwriteMode = omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    bool FlushBuffers = true;
    uint32_t SearchAttr = kZipSearchAttrAll;
    bool OEMFileNames = true;
};

class ZipArchiver {
public:
    // Every question goes to `questions`, which outlives the archiver.
    explicit ZipArchiver(bv::Questions& questions);
    ~ZipArchiver();
    ZipArchiver(const ZipArchiver&) = delete;
    ZipArchiver& operator=(const ZipArchiver&) = delete;

    // Settings.
    std::wstring FileName;
    std::wstring BaseDir;
    std::string Password;  // 8-bit, ANSI code page
    TCompressionLevel CompressionLevel = clFastest;
    bool UnicodeFilenames = false;
    bool ExtractCorruptedFiles = false;
    bool OpenCorruptedArchives = true;
    ZipOptions Options;
    // The questions this instance asks: the caller's, never null.
    bv::Questions* Questions;
    // Threads that compress members being added while this one writes them
    // in order; 1 does everything on the calling thread. The archive's bytes
    // are the same whatever the number.
    unsigned Threads = 1;
    // Where encryption headers take their random bytes; empty uses the
    // system's strong source. Tests set it to get repeatable archives. A
    // source that gives none fails the member to be encrypted (ZipError::NoRandom).
    std::function<bool(uint8_t* out, size_t length)> RandomSource;

    void OpenArchive(uint16_t mode);
    // Opens `bytes` for reading as the archive (FileName, if set, only names
    // it in messages). The caller keeps the bytes unchanged until CloseArchive.
    void OpenArchiveFromMemory(std::string_view bytes);
    void ExtractFiles(const std::wstring& mask, uint32_t searchAttr = kZipSearchAttrAll,
                      const std::wstring& excludeMask = L"");
    void AddFiles(const std::wstring& mask, uint32_t searchAttr = kZipSearchAttrAll,
                  const std::wstring& excludeMask = L"");
    void CloseArchive();
    // Between BeginUpdate and EndUpdate, AddFiles writes no directory: the
    // one directory is written by EndUpdate (or CloseArchive), however many
    // AddFiles calls were made. Calls nest.
    void BeginUpdate();
    void EndUpdate();

    bool IsOpen() const { return mode_ != Mode::Closed; }
    const std::vector<ZipEntry>& Entries() const { return entries_; }
    const std::string& Comment() const { return comment_; }
    // True when the directory was rebuilt by scanning the local headers:
    // the central directory could not be read. Callers say so (ScanReport).
    bool WasScanned() const { return scanned_; }
    // "the archive's directory is damaged; N members were found by scanning"
    // when the archive was opened by the scan; empty otherwise.
    std::wstring ScanReport() const;
    // True when the scan met members it had to drop: cut off by the end of
    // the file, or without their data descriptor.
    bool WasDamaged() const { return damagedCount_ > 0; }
    // One failure (ZipError::CutMember) per dropped member (the first
    // ones), naming the archive.
    std::vector<Error> Damage() const;

    // Streams one member's checked data into `sink` (an error from the sink
    // is a full disk). Answers false when the member was skipped at the
    // password prompt; failures raise EZipError.
    using Sink = std::function<Result<void>(const uint8_t* data, size_t length)>;
    // With `room`, inflated data is made directly where `room` says (it
    // answers the place and sets `length` to at least 1 byte of space) and
    // the sink is then called with that place: the data is not copied out of
    // a buffer of the reader's own. When `room` answers nullptr, reading
    // stops there and the call answers false.
    using Room = std::function<uint8_t*(size_t& length)>;
    bool ReadMemberData(size_t index, const Sink& sink, const Room& room = nullptr);

    // Members (files and folders) written since the archive was opened for
    // writing or updating; an aborted AddFiles takes back its own.
    size_t MembersWritten() const { return membersWritten_; }

private:
    enum class Mode { Closed, Reading, Writing };
    class Unpacker;
    struct Listing {
        std::vector<fs::DirEntry> entries;  // sorted by name
        std::unordered_multimap<std::wstring, size_t> byUpperName;
        std::vector<size_t> folders;  // indexes of the subfolders
    };
    const Listing& ListFolder(const std::wstring& folder, Listing& scratch);

    bv::Questions& Ask();
    void Open(uint16_t mode, const std::string_view* memory);
    // Opening for an update: the directory is read from the archive, and
    // the archive up to its directory is copied into the partial file that
    // the update writes.
    void OpenForUpdate();
    // The update's partial file in place of the archive, or thrown away when
    // nothing was added (or `keep` is false).
    void FinishUpdate(bool keep);
    // Closes the archive after a failure: what was read is forgotten and an
    // update's partial file is thrown away.
    void Abandon();
    // Abandons the archive when it goes out of scope before `done` is set:
    // the one cleanup of a step that may throw.
    struct AbandonUnlessDone {
        ZipArchiver& zip;
        bool done = false;
        explicit AbandonUnlessDone(ZipArchiver& z) : zip(z) {}
        ~AbandonUnlessDone() {
            if (!done) zip.Abandon();
        }
    };
    // Copies the archive up to its directory into `partial`, made anew.
    void CopyMembersInto(fs::PartialFile& partial);
    // True for a file found while adding that is the archive being written
    // or updated, reached by any path.
    bool IsOwnFile(const std::wstring& path, const fs::DirEntry& entry) const;
    void ReadDirectory();
    bool ReadCentralDirectory(uint64_t fileSize);
    // Reads the directory that the end record at `endPos` (an offset in
    // `tail`, which starts at `tailStart`) names. Unreadable when the
    // directory is not where the record says (or, unless `mayBeBehindData`,
    // its offsets count from another start than the file's); NoZip64End
    // when its Zip64 locator names no Zip64 end record.
    enum class DirectoryRead { Read, Unreadable, NoZip64End };
    DirectoryRead ReadDirectoryAt(const std::vector<uint8_t>& tail, uint64_t tailStart, size_t endPos,
                                  uint64_t fileSize, bool mayBeBehindData);
    // The `total` records of the directory of `dirSize` bytes at `dirStart`;
    // false when they do not read.
    bool ReadCentralRecords(uint64_t dirStart, uint64_t dirSize, uint64_t total, std::vector<ZipEntry>& entries);
    // Whether offsets `bias` short of where the members are fit the
    // archive: the first member's header lies there and not at its offset.
    bool ShiftIsSound(const std::vector<ZipEntry>& entries, uint64_t bias);
    // The name in the local header at `pos`; false when none is there.
    bool LocalHeaderName(uint64_t pos, std::string& name);
    void ScanLocalHeaders(uint64_t fileSize);
    void CheckMembers(uint64_t dirStart, uint64_t dirEnd, uint64_t fileSize);
    // Where a member's local header and data lie in the file.
    struct MemberRange {
        uint64_t start, end;
        size_t index;
    };
    // Reads member i's local header: its range, and a refusal when it holds
    // another name; nothing when there is no header.
    std::optional<MemberRange> CheckLocalHeader(zip::BlockWindow& window, size_t i);
    // Refuses the members whose ranges overlap one that starts before them
    // (or at the same place, listed earlier) or reach into the directory.
    void RefuseOverlaps(std::vector<MemberRange>& ranges, uint64_t dirStart, uint64_t dirEnd);
    EZipError Refusal(const ZipEntry& e) const;
    // Puts a single member's or file's failure to the user; Retry is
    // offered unless trying again cannot help.
    Answer AskAboutFailure(const EZipError& err);
    void FinishEntry(ZipEntry& e, bool central);
    // What reading members needs of the open archive, for this thread's
    // reader and the extraction workers' own.
    zip::ArchiveFacts Facts() const;
    // Extracts one member (zip_extract.cpp); with `unpacker`, from what its
    // workers made of the k-th chosen member.
    void ExtractOne(const ZipEntry& entry, size_t index, Unpacker* unpacker = nullptr, size_t k = 0);
    // Where the member goes, checked, with its folders made; empty for a
    // folder member, which needs nothing more.
    std::wstring ExtractionTarget(const ZipEntry& e);
    // Writes the member's checked data into `partial` and closes it; false
    // when the member was skipped at the password prompt.
    bool UnpackInto(fs::PartialFile& partial, const ZipEntry& e, size_t index, Unpacker* unpacker, size_t k);
    // The partial file in the target's place, with the member's attributes.
    void PutInPlace(fs::PartialFile& partial, const ZipEntry& e);
    // Adds one file or folder; with `packer`, from what its workers made of
    // the index-th file found.
    void AddOne(const std::wstring& source, const std::wstring& storedName, bool directory,
                zip::Packer* packer = nullptr, size_t index = 0);
    // Writes one member's header and data through the member writer.
    void WriteMember(ZipEntry& entry, fs::File& source, zip::Packer* packer, size_t index);
    int DeflateLevel() const;
    void WriteDirectory();
    void WriteAt(uint64_t position, const std::string& bytes);
    void RebuildIndex();
    std::wstring StoredName(const std::wstring& fullPath, const std::wstring& root,
                            bool directory) const;
    void CollectFiles(const std::wstring& folder, const std::wstring& root,
                      const std::wstring& namePattern, const std::wstring& fullMask, uint32_t attr,
                      const std::wstring& exclude, bool topLevel,
                      std::vector<std::pair<std::wstring, fs::DirEntry>>& out);

    Mode mode_ = Mode::Closed;
    zip::Source file_;  // the archive file, or its bytes in memory
    std::wstring openPath_;  // the archive's full path
    // While updating: the partial file being written, and the size the
    // archive had when it was opened.
    std::unique_ptr<fs::PartialFile> update_;
    uint64_t archiveSize_ = 0;
    size_t membersWritten_ = 0;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::wstring, size_t> index_;
    std::string comment_;
    uint64_t directoryStart_ = 0;  // where the central directory begins
    int64_t offsetBias_ = 0;       // foreign data in front of the archive
    bool scanned_ = false;
    // Members the scan dropped: how many, and the names of the first ones
    // ("" where the name itself was cut off).
    size_t damagedCount_ = 0;
    std::vector<std::wstring> damaged_;
    // The folder (and whether it was made) that the latest member of this
    // extraction went to, found sound.
    std::wstring walkedFolder_;
    bool directoryWritten_ = false;
    int updateDepth_ = 0;
    // Folder listings kept for the length of an update, by upper-case path.
    std::unordered_map<std::wstring, Listing> listings_;
    // Writes members' headers and data, keeping its buffers and states
    // between members.
    std::unique_ptr<zip::MemberWriter> writer_;
    // Reads members' data, keeping its buffers and states between members.
    std::unique_ptr<zip::MemberReader> reader_;
};

// True when the member named `storedName` is chosen by `mask` (mask
// preparation and the whole-name/last-part rule of extraction).
bool MemberMatchesMask(const std::wstring& mask, const std::wstring& storedName);

}  // namespace bv
