// Reading members' data out of an open archive: the archiver reads with one
// MemberReader, and each extraction worker with one of its own over another
// handle on the same file, given the few facts of the archive it needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_archiver.h"
#include "archive/zip_buffer.h"
#include "archive/zip_source.h"
#include "util/error.h"

namespace bv::zip {

class AesCipher;
struct Inflater;

// What reading a member needs to know of its archive, fixed when it was
// opened.
struct ArchiveFacts {
    std::wstring name;  // the archive as messages name it
    std::wstring path;  // its full path, for another handle on it
    std::string_view memory;  // or its bytes, when it is read from memory
    bool inMemory = false;
    const std::vector<ZipEntry>* entries = nullptr;
    uint64_t directoryStart = 0;  // members' data never runs into the directory
    int64_t offsetBias = 0;       // foreign data in front of the archive
    bool extractCorrupted = false;  // the data of a member that fails its check still counts

    // Opens `file` on the archive, for reading.
    Result<void> Open(Source& file) const;
};

class MemberReader {
public:
    explicit MemberReader(Source& file);
    ~MemberReader();
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    enum class Outcome {
        Read,     // all of the member's checked data went out
        Skipped,  // the user gave up at the password prompt
        Stopped,  // the receiver wanted no more
    };
    // Takes a member's data; answers false to stop reading, an error for a
    // full disk.
    using Take = std::function<Result<bool>(const uint8_t* data, size_t length)>;

    // Streams member `index`'s checked data into `take`; with `room`, as
    // ZipArchiver::ReadMemberData says. `password` is tested at the
    // encryption header; `prompt` replaces it, false when the user gives up.
    // Failures raise EZipError.
    Outcome Read(const ArchiveFacts& facts, size_t index, const std::string& password,
                 const std::function<bool()>& prompt, const Take& take, const ZipArchiver::Room& room);

private:
    // Where the member's data starts: after its local header, at the
    // recorded offset or shifted by the foreign data in front of the archive.
    uint64_t DataStart(const ArchiveFacts& facts, const ZipEntry& e);

    Source& file_;
    Buffer in_, out_;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<AesCipher> aes_;
};

}  // namespace bv::zip
