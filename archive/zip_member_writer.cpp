// A member's data, written in layers: the archive file at the bottom, PKWARE
// encryption over it, and over that the data as stored, deflated whole or
// deflated in pieces (made here or taken from the packers), each the same
// bytes on any number of threads.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/zip_member_writer.h"

#include "archive/zip_crypto.h"
#include "archive/zip_deflate.h"
#include "archive/zip_internal.h"
#include "archive/zip_packer.h"
#include "archive/zip_records.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace bv {
namespace zip {

// The archive file beneath a member's data, from where the data starts.
// Counts what is written; a write that stores less than given is a full disk.
class ArchiveFileLayer {
public:
    ArchiveFileLayer(Source& file, uint64_t start) : file_(file), start_(start) {}
    void Put(const uint8_t* p, size_t n) {
        if (n == 0) return;
        Result<void> stored = file_.Write(p, n);
        if (!stored) throw EZipError(ZipError::DiskFull, L"", stored.error().native);
        written_ += n;
    }
    uint64_t Written() const { return written_; }
    // Takes back everything after the first `n` bytes written.
    void CutTo(uint64_t n) {
        Result<void> cut = file_.Seek(start_ + n);
        if (cut) cut = file_.Truncate();
        if (!cut) throw EZipError(ZipError::DiskFull, L"", cut.error().native);
        written_ = n;
    }

private:
    Source& file_;
    const uint64_t start_;
    uint64_t written_ = 0;
};

// What the data layer writes to: PKWARE encryption over the archive file,
// or, for a member without a password, the archive file itself. The random
// bytes of the encryption header are taken when the layer is made, before
// anything of the member is written: without them the member is not written
// at all.
class MemberOutput {
public:
    MemberOutput(Source& file, uint64_t start, const std::string* password,
                 const std::function<bool(uint8_t*, size_t)>& randomSource, const std::wstring& source)
        : file_(file, start), password_(password) {
        if (!password_) return;
        const bool got = randomSource ? randomSource(random_, sizeof random_)
                                      : crypto::RandomBytes(random_, sizeof random_);
        if (!got) throw EZipError(ZipError::NoRandom, source);
    }
    ~MemberOutput() { crypto::Wipe(random_, sizeof random_); }
    MemberOutput(const MemberOutput&) = delete;
    MemberOutput& operator=(const MemberOutput&) = delete;

    // The encryption header needs the CRC of the data before any of it.
    bool NeedsCrcFirst() const { return password_ != nullptr; }
    // Before the first byte of data: the encryption header, if any.
    void Begin(uint32_t crc) {
        if (!password_) return;
        uint8_t header[12];
        cipher_.MakeHeader(*password_, crc, random_, header);
        file_.Put(header, sizeof header);
    }
    // Encrypts the bytes in place and writes them.
    void Put(uint8_t* p, size_t n) {
        if (password_) cipher_.Encrypt(p, n);
        file_.Put(p, n);
    }
    uint64_t Written() const { return file_.Written(); }

    // A place to come back to when the data is made again: what was
    // written and where the key stream stood.
    struct Mark {
        uint64_t written;
        PkwareCipher cipher;
    };
    Mark Here() const { return {file_.Written(), cipher_}; }
    void Back(const Mark& mark) {
        file_.CutTo(mark.written);
        cipher_ = mark.cipher;
    }

private:
    ArchiveFileLayer file_;
    const std::string* password_;
    uint8_t random_[10] = {};
    PkwareCipher cipher_;
};

namespace {
constexpr size_t kStoredBlock = 1u << 20;
}  // namespace

MemberWriter::MemberWriter(Source& file, const std::function<bool(uint8_t*, size_t)>& randomSource)
    : file_(file), randomSource_(randomSource) {}

MemberWriter::~MemberWriter() = default;

void MemberWriter::WriteAt(uint64_t position, const std::string& bytes) {
    Result<void> written = file_.Seek(position);
    if (written) written = file_.Write(bytes.data(), bytes.size());
    if (!written) throw EZipError(ZipError::DiskFull, L"", written.error().native);
}

uint64_t MemberWriter::Write(ZipEntry& e, fs::File& src, Packer* packer, size_t index) {
    const std::string extra = zip::SerializeExtras(e.extras);
    e.nameLength = static_cast<uint16_t>(e.rawName.size());
    e.extraLength = static_cast<uint16_t>(extra.size());
    auto localHeader = [&]() {
        zip::LocalHeader header;
        static_cast<zip::HeaderFields&>(header) = e;
        std::string h;
        zip::Write(h, header);
        return h;
    };
    const uint64_t dataStart = e.localHeaderOffset + zip::LocalHeader::kSize + e.rawName.size() + extra.size();
    MemberOutput out(file_, dataStart, src.IsOpen() && e.Encrypted() ? &e.password : nullptr, randomSource_,
                     e.sourcePath);
    // The CRC and sizes are not known yet: the header is written again below.
    WriteAt(e.localHeaderOffset, localHeader() + e.rawName + extra);
    DataRead data;
    if (src.IsOpen()) {
        if (e.method == zip::kStored) data = WriteStored(e, src, out);
        else if (!zip::InPieces(e.uncompressedSize)) data = WriteWhole(e, src, out, packer, index);
        else data = WritePieces(e, src, out, packer, index);
        if (data.size >= 0xFFFFFFFF || out.Written() >= 0xFFFFFFFF) throw EZipError(ZipError::NeedsZip64, e.sourcePath);
        e.crc32 = data.crc;
    }
    e.uncompressedSize = data.size;
    e.compressedSize = out.Written();
    e.uncompressedSize32 = static_cast<uint32_t>(e.uncompressedSize);
    e.compressedSize32 = static_cast<uint32_t>(e.compressedSize);
    WriteAt(e.localHeaderOffset, localHeader());
    return dataStart + out.Written();
}

size_t MemberWriter::ReadSource(const ZipEntry& e, fs::File& src, uint8_t* p, size_t n) {
    Result<size_t> got = src.ReadFull(p, n);
    if (!got) throw EZipError(ZipError::OpenSource, e.sourcePath, got.error().native);
    return got.value();
}

uint32_t MemberWriter::SourceCrc(const ZipEntry& e, fs::File& src) {
    if (inBuf_.size() < kStoredBlock) inBuf_.resize(kStoredBlock);
    uint32_t crc = 0;
    while (size_t n = ReadSource(e, src, inBuf_.data(), kStoredBlock)) crc = zip::Crc(crc, inBuf_.data(), n);
    Result<void> rewound = src.Seek(0);
    if (!rewound) throw EZipError(ZipError::OpenSource, e.sourcePath, rewound.error().native);
    return crc;
}

Deflater& MemberWriter::OwnDeflater() {
    // The level is set for each stream; the one it starts with does not count.
    if (!deflater_) deflater_ = std::make_unique<zip::Deflater>(Z_DEFAULT_COMPRESSION);
    if (!deflater_->ready) {
        deflater_.reset();
        throw EZipError(ZipError::BadData);
    }
    return *deflater_;
}

MemberWriter::DataRead MemberWriter::WriteStored(const ZipEntry& e, fs::File& src, MemberOutput& out) {
    // Read twice when encrypted: the CRC first, for the encryption header.
    if (out.NeedsCrcFirst()) out.Begin(SourceCrc(e, src));
    if (inBuf_.size() < kStoredBlock) inBuf_.resize(kStoredBlock);
    DataRead data;
    while (size_t n = ReadSource(e, src, inBuf_.data(), kStoredBlock)) {
        data.crc = zip::Crc(data.crc, inBuf_.data(), n);
        data.size += n;
        out.Put(inBuf_.data(), n);
    }
    return data;
}

MemberWriter::DataRead MemberWriter::WriteWhole(const ZipEntry& e, fs::File& src, MemberOutput& out,
                                                Packer* packer, size_t index) {
    std::unique_ptr<Packed> packed = packer ? packer->Take(index, 0) : nullptr;
    DataRead data;
    std::string* deflated = &deflated_;
    if (packed) {
        data = {packed->crc, packed->size};
        deflated = &packed->data;
    } else {
        // A member deflated whole is small (larger ones go in pieces): it is
        // read whole, to the end of the file even if that grew since.
        uint64_t want = e.uncompressedSize + 1;
        for (;;) {
            if (want >= 0xFFFFFFFF) throw EZipError(ZipError::NeedsZip64, e.sourcePath);
            inBuf_.resizeKeeping(static_cast<size_t>(want), static_cast<size_t>(data.size));
            data.size += ReadSource(e, src, inBuf_.data() + data.size, static_cast<size_t>(want - data.size));
            if (data.size < want) break;
            want *= 2;
        }
        const size_t n = static_cast<size_t>(data.size);
        data.crc = zip::Crc(inBuf_.data(), n);
        if (!zip::Deflate(OwnDeflater(), e.deflateLevel, {inBuf_.data(), n}, deflated_)) throw EZipError(ZipError::BadData);
    }
    out.Begin(data.crc);
    out.Put(reinterpret_cast<uint8_t*>(deflated->data()), deflated->size());
    if (packer) packer->Return(std::move(packed));
    return data;
}

MemberWriter::DataRead MemberWriter::WritePieces(const ZipEntry& e, fs::File& src, MemberOutput& out,
                                                 Packer* packer, size_t index) {
    if (out.NeedsCrcFirst()) out.Begin(SourceCrc(e, src));
    DataRead data;
    if (packer) {
        const MemberOutput::Mark start = out.Here();
        uint32_t tail = 0;
        bool made = true;
        for (size_t c = 0; made && c < zip::PieceCount(e.uncompressedSize); ++c) {
            std::unique_ptr<Packed> p = packer->Take(index, c);
            // Each piece must have been primed with the end of the one before.
            made = p && (c == 0 || p->primedCrc == tail);
            if (!made) break;
            out.Put(reinterpret_cast<uint8_t*>(p->data.data()), p->data.size());
            data.crc = static_cast<uint32_t>(crc32_combine(data.crc, p->crc, static_cast<z_off_t>(p->size)));
            data.size += p->size;
            tail = p->tailCrc;
            packer->Return(std::move(p));
        }
        if (made) return data;
        // A piece the workers could not make, or pieces of a file that
        // changed between their reads: the member is made again here, from
        // its start.
        out.Back(start);
        Result<void> rewound = src.Seek(0);
        if (!rewound) throw EZipError(ZipError::OpenSource, e.sourcePath, rewound.error().native);
        data = {};
    }
    // Every byte is read once: each piece is primed with the end of the one
    // before it, kept in front of it in the buffer.
    inBuf_.resize(zip::kWindow + zip::kPiece);
    uint8_t* const buf = inBuf_.data();
    uint8_t* const piece = buf + zip::kWindow;
    size_t primed = 0;
    for (;;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(zip::kPiece, e.uncompressedSize - data.size));
        const size_t got = ReadSource(e, src, piece, want);
        // A file that shrank since ends where its data ends.
        const bool last = got < want || data.size + got == e.uncompressedSize;
        if (!zip::Deflate(OwnDeflater(), e.deflateLevel, {piece, got, true, primed, last}, deflated_))
            throw EZipError(ZipError::BadData);
        data.crc = zip::Crc(data.crc, piece, got);
        data.size += got;
        out.Put(reinterpret_cast<uint8_t*>(deflated_.data()), deflated_.size());
        if (last) return data;
        std::memcpy(buf, piece + got - zip::kWindow, zip::kWindow);
        primed = zip::kWindow;
    }
}

}  // namespace zip
}  // namespace bv
