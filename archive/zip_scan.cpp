// The scan of a damaged archive's local headers, and what it reads with:
// the block window, the signature search and the descriptor index.
#include "archive/zip_scan.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "archive/zip_internal.h"
#include "archive/zip_records.h"

namespace bv::zip {

// Serves n bytes at pos from the held block when the block covers them, and otherwise reads a new
// block starting at pos. A null answer with Failed() still false means the range runs past the end
// of the file.
const uint8_t* BlockWindow::At(uint64_t pos, size_t n) {
    // The test is written as n > fileSize_ - pos, and pos is checked first, so neither the sum nor
    // the difference can wrap.
    if (pos > fileSize_ || n > fileSize_ - pos) return nullptr;
    if (pos >= start_ && pos + n <= start_ + block_.size()) return block_.data() + (pos - start_);
    // Reads a whole block, or more when n asks for it, but never past the end. Example: with a 1
    // MiB block, a 1.5 MiB file, pos at 1 MiB and n of 30, want = min(max(30, 1 MiB), 0.5 MiB) =
    // 0.5 MiB.
    size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, blockSize_), fileSize_ - pos));
    block_.resize(want);
    Result<void> read = file_.ReadAt(pos, block_.data(), want);
    // A failed read leaves no block held and sets the flag for good, which is how callers tell a
    // read error from the end of the file.
    if (!read) {
        block_.clear();
        failed_ = true;
        error_ = read.error().native;
        return nullptr;
    }
    start_ = pos;
    return block_.data();
}

const uint8_t* BlockWindow::Ahead(uint64_t pos, size_t minimum, size_t& avail) {
    bool held = pos >= start_ && pos + minimum <= start_ + block_.size();
    if (!held && !At(pos, static_cast<size_t>(std::min<uint64_t>(blockSize_, fileSize_ - pos)))) return nullptr;
    avail = static_cast<size_t>(start_ + block_.size() - pos);
    return block_.data() + (pos - start_);
}

int64_t FindSignature(BlockWindow& window, uint64_t from, uint32_t signature) {
    while (from + 4 <= window.FileSize()) {
        size_t avail = 0;
        const uint8_t* p = window.Ahead(from, 4, avail);
        if (!p) return -1;
        // Only a 'P' can start a signature: memchr skips the rest.
        for (size_t i = 0; i + 4 <= avail; ++i) {
            // A search length of avail - 3 - i puts every hit at least 4 bytes before the block's
            // end, so Get32 stays inside the block.
            const void* hit = std::memchr(p + i, 'P', avail - 3 - i);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
            if (Get32(p + i) == signature) return static_cast<int64_t>(from + i);
        }
        // The last 3 bytes are looked at again, so a signature split across two blocks is still
        // found. Example: avail of 1 MiB from 0 resumes at 1048573; the block holds only 3 bytes
        // from there, fewer than 4, so Ahead refills.
        from += avail - 3;
    }
    return -1;
}

bool Descriptor::operator<(const Descriptor& o) const {
    // Ties on data start put the narrow form before Zip64, then the nearest position first. A
    // lower_bound on (dataStart, zip64, pos 0) therefore lands on the closest descriptor of that
    // form.
    return std::tie(dataStart, zip64, pos) < std::tie(o.dataStart, o.zip64, o.pos);
}

std::vector<Descriptor> IndexDescriptors(BlockWindow& window) {
    constexpr size_t kMaxDescriptors = size_t{1} << 20;
    const uint64_t fileSize = window.FileSize();
    std::vector<Descriptor> descriptors;
    // Each search restarts one byte past the last signature, so overlapping candidates are all
    // tried; a skipped candidate moves on through the same step.
    for (int64_t d = FindSignature(window, 0, kDescriptorSig); d >= 0 && descriptors.size() < kMaxDescriptors;
         d = FindSignature(window, static_cast<uint64_t>(d) + 1, kDescriptorSig)) {
        const uint64_t pos = static_cast<uint64_t>(d);
        const size_t have = static_cast<size_t>(std::min<uint64_t>(Zip64DataDescriptor::kSize, fileSize - pos));
        if (have < DataDescriptor::kSize) continue;
        const uint8_t* at = window.At(pos, have);
        if (!at) break;
        uint8_t bytes[Zip64DataDescriptor::kSize];
        std::memcpy(bytes, at, have);
        Bytes narrowBytes(bytes, have);
        DataDescriptor narrow;
        Read(narrowBytes, narrow);
        // A size that reaches back before the file's start is discarded. Otherwise the data is
        // taken to end where the descriptor begins: a descriptor at 1000 with compressed size 400
        // gives data start 600.
        if (narrow.compressedSize <= pos)
            descriptors.push_back({pos - narrow.compressedSize, pos, false, narrow.crc32, narrow.compressedSize,
                                   narrow.uncompressedSize});
        Bytes wideBytes(bytes, have);
        Zip64DataDescriptor wide;
        if (Read(wideBytes, wide) && wide.compressedSize <= pos)
            descriptors.push_back(
                {pos - wide.compressedSize, pos, true, wide.crc32, wide.compressedSize, wide.uncompressedSize});
    }
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

// The file is read front to back in large blocks, and headers, names and
// descriptors are taken from the block in memory: a file full of
// signatures costs one read per block, not one per candidate.
HeaderScan::HeaderScan(Source& file, uint64_t fileSize, std::function<void(ZipEntry&)> finish)
    : window_(file, fileSize, size_t{1} << 20), finish_(std::move(finish)) {}

Result<ScanFindings> HeaderScan::Run() {
    for (uint64_t pos = 0;;) {
        const int64_t found = FindSignature(window_, pos, kLocalSig);
        if (found < 0) break;
        ZipEntry e;
        if (ReadMember(static_cast<uint64_t>(found), e, pos)) found_.entries.push_back(std::move(e));
        if (window_.Failed()) break;
    }
    // A read error ends the scan; bytes past the end are simply absent.
    if (window_.Failed()) return Error(ZipError::ArchiveRead, SystemCode(window_.Error()), L"");
    return std::move(found_);
}

bool HeaderScan::ReadMember(uint64_t at, ZipEntry& e, uint64_t& next) {
    const uint64_t fileSize = window_.FileSize();
    // By default the search resumes just past this signature, so a false header does not hide a
    // real one inside the range it claims.
    next = at + 4;
    const uint8_t* h = window_.At(at, LocalHeader::kSize);
    if (!h) {
        Drop(at, 0, 0);
        return false;
    }
    // The signature was just found there: the header reads.
    Bytes r(h, LocalHeader::kSize);
    LocalHeader header;
    Read(r, header);
    static_cast<HeaderFields&>(e) = header;
    e.versionMadeBy = e.versionNeeded;
    const uint64_t dataStart = at + LocalHeader::kSize + e.nameLength + e.extraLength;
    // Sizes that run past the end are seen before the name and extra
    // field are copied; only a saturated size needs the Zip64 field.
    if (dataStart > fileSize ||
        (!e.HasDataDescriptor() && e.compressedSize32 != 0xFFFFFFFF && e.compressedSize32 > fileSize - dataStart)) {
        Drop(at, e.flags, e.nameLength);
        return false;
    }
    const uint8_t* nameExtra = window_.At(at + LocalHeader::kSize, static_cast<size_t>(e.nameLength) + e.extraLength);
    // dataStart lies within the file, so the name and extra field do too, and a null here is a
    // read failure; Run then stops on Failed() and no drop is recorded.
    if (!nameExtra) return false;
    e.rawName.assign(reinterpret_cast<const char*>(nameExtra), e.nameLength);
    e.extras = ParseExtras(std::string(reinterpret_cast<const char*>(nameExtra) + e.nameLength, e.extraLength));
    e.localHeaderOffset32 = static_cast<uint32_t>(std::min<uint64_t>(at, 0xFFFFFFFF));
    finish_(e);
    // Set after finish_ runs, so the entry keeps the position where the header was found, whatever
    // finish_ left there.
    e.localHeaderOffset = at;
    const bool zip64 = std::any_of(e.extras.begin(), e.extras.end(),
                                   [](const ZipExtraBlock& b) { return b.id == Zip64Extra::kId; });
    uint64_t dataEnd = dataStart + e.compressedSize;
    const bool whole = e.HasDataDescriptor() ? TakeDescriptor(e, dataStart, zip64, dataEnd)
                                             : e.compressedSize <= fileSize - dataStart;
    if (!whole) {
        Drop(at, e.flags, e.nameLength);
        return false;
    }
    e.nameLength = static_cast<uint16_t>(e.rawName.size());
    e.extraLength = static_cast<uint16_t>(SerializeExtras(e.extras).size());
    // The search goes on after the member's data and any descriptor, so signature bytes inside
    // compressed data are not taken for headers.
    next = dataEnd;
    return true;
}

bool HeaderScan::TakeDescriptor(ZipEntry& e, uint64_t dataStart, bool zip64, uint64_t& dataEnd) {
    // The index is built for the first member that needs it; an archive whose members have no
    // descriptors never pays for the full pass.
    if (!indexed_) {
        descriptors_ = IndexDescriptors(window_);
        indexed_ = true;
    }
    // The first descriptor after the data whose size fits it.
    auto it = std::lower_bound(descriptors_.begin(), descriptors_.end(), Descriptor{dataStart, 0, zip64, 0, 0, 0});
    // Only a descriptor whose size points back exactly to this data start, in the form the header
    // calls for, is taken.
    if (it == descriptors_.end() || it->dataStart != dataStart || it->zip64 != zip64) return false;
    e.crc32 = it->crc;
    e.compressedSize = it->csize;
    e.uncompressedSize = it->usize;
    e.compressedSize32 = static_cast<uint32_t>(std::min<uint64_t>(it->csize, 0xFFFFFFFF));
    e.uncompressedSize32 = static_cast<uint32_t>(std::min<uint64_t>(it->usize, 0xFFFFFFFF));
    dataEnd = it->pos + (zip64 ? Zip64DataDescriptor::kSize : DataDescriptor::kSize);
    return true;
}

void HeaderScan::Drop(uint64_t header, uint16_t flags, size_t nameLength) {
    constexpr size_t kMaxDroppedNames = 64;
    ++found_.droppedCount;
    if (found_.dropped.size() >= kMaxDroppedNames) return;
    ZipEntry d;
    // When the name itself runs past the end, d keeps its default name, and that is what is
    // listed.
    if (const uint8_t* n = window_.At(header + LocalHeader::kSize, nameLength)) {
        d.flags = flags;
        d.rawName.assign(reinterpret_cast<const char*>(n), nameLength);
        finish_(d);
    }
    found_.dropped.push_back(d.name);
}

}  // namespace bv::zip
