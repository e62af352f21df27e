// Writing members into an archive, the mirror of MemberReader: a member's
// local header, then its data in layers (the archive file, PKWARE
// encryption, and the data stored, deflated whole or deflated in pieces),
// then the header again with the CRC and sizes the data turned out to have.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/zip_archiver.h"
#include "archive/zip_buffer.h"
#include "archive/zip_source.h"
#include "platform/fs.h"

namespace bv::zip {

class MemberOutput;
class Packer;
struct Deflater;

class MemberWriter {
public:
    // Encryption headers take their random bytes from `randomSource` (as
    // ZipArchiver::RandomSource: empty uses the system's strong source),
    // which stays valid as long as the writer.
    MemberWriter(Source& file, const std::function<bool(uint8_t*, size_t)>& randomSource);
    ~MemberWriter();
    MemberWriter(const MemberWriter&) = delete;
    MemberWriter& operator=(const MemberWriter&) = delete;

    // Writes member `e` at e.localHeaderOffset, with its data read from
    // `source` (nothing for a folder, whose source is not open), taken from
    // what `packer`'s workers made of its index-th file where they could.
    // Fills in the member's CRC and sizes and answers where it ends.
    // Failures raise EZipError; what was written of the member then stays
    // for the caller to take back.
    uint64_t Write(ZipEntry& e, fs::File& source, Packer* packer, size_t index);

private:
    // The CRC and size of what a data layer read of the source.
    struct DataRead {
        uint32_t crc = 0;
        uint64_t size = 0;
    };
    DataRead WriteStored(const ZipEntry& e, fs::File& source, MemberOutput& out);
    DataRead WriteWhole(const ZipEntry& e, fs::File& source, MemberOutput& out, Packer* packer, size_t index);
    DataRead WritePieces(const ZipEntry& e, fs::File& source, MemberOutput& out, Packer* packer, size_t index);
    // Reads up to n bytes of the member's source; a read error is the source's.
    size_t ReadSource(const ZipEntry& e, fs::File& source, uint8_t* p, size_t n);
    // The CRC of the whole source, which is then read again from its start.
    uint32_t SourceCrc(const ZipEntry& e, fs::File& source);
    Deflater& OwnDeflater();
    void WriteAt(uint64_t position, const std::string& bytes);

    Source& file_;
    const std::function<bool(uint8_t*, size_t)>& randomSource_;
    // Kept between members: the source's bytes being added, a member or
    // piece deflated on this thread, and the deflate state.
    Buffer inBuf_;
    std::string deflated_;
    std::unique_ptr<Deflater> deflater_;
};

}  // namespace bv::zip
