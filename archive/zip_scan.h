// Reading a damaged archive without its directory: a window over the file
// read in blocks, the search for a record's signature, the index of every
// data descriptor, and the scan that rebuilds the member list from the
// local headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "archive/zip_source.h"

namespace bv::zip {

// A window over the archive file, refilled in blocks: bytes [pos, pos + n)
// come from memory while the current block holds them, so a pass over many
// nearby records costs one read per block. The answer is valid until the
// next call; nullptr when the bytes run past the end or cannot be read
// (Failed() tells the two apart, Error() says why a read failed).
class BlockWindow {
public:
    BlockWindow(Source& file, uint64_t fileSize, size_t blockSize)
        : file_(file), fileSize_(fileSize), blockSize_(blockSize) {}

    const uint8_t* At(uint64_t pos, size_t n);
    // The bytes from pos to the end of the current block, refilled at pos
    // unless it already holds at least `minimum` of them; nullptr as At.
    const uint8_t* Ahead(uint64_t pos, size_t minimum, size_t& avail);
    bool Failed() const { return failed_; }
    uint32_t Error() const { return error_; }
    uint64_t FileSize() const { return fileSize_; }

private:
    Source& file_;
    const uint64_t fileSize_;
    const size_t blockSize_;
    std::vector<uint8_t> block_;
    uint64_t start_ = 0;
    bool failed_ = false;
    uint32_t error_ = 0;
};

// Where the next `signature` starts at or after `from`; -1 when there is
// none, or when the file could not be read (the window then Failed()).
int64_t FindSignature(BlockWindow& window, uint64_t from, uint32_t signature);

// A data descriptor found in the file, with the data start its compressed
// size points back to.
struct Descriptor {
    uint64_t dataStart, pos;
    bool zip64;
    uint32_t crc;
    uint64_t csize, usize;
    bool operator<(const Descriptor& o) const;
};

// Every data descriptor in the file, in both forms (either may be the one),
// sorted by data start, found in one pass. Searching forward from each
// header instead would read the rest of the file once per header. A crafted
// file could be nothing but signatures: the index is capped.
std::vector<Descriptor> IndexDescriptors(BlockWindow& window);

// What the scan found: the members it could read whole, and those it had
// to drop (how many, and the names of the first ones, "" where the name
// itself was cut off).
struct ScanFindings {
    std::vector<ZipEntry> entries;
    size_t droppedCount = 0;
    std::vector<std::wstring> dropped;
};

// Rebuilds the member list from the local headers, front to back. Members
// written with a data descriptor take CRC and sizes from the descriptor
// whose compressed size matches the distance from the data's start. A
// member cut off by the end of the file, or whose descriptor is nowhere, is
// dropped. `finish` fills an entry's fields from its local header's (the
// name decoded, the Zip64 sizes). A read error is the answer's error, with
// the system's code.
class HeaderScan {
public:
    HeaderScan(Source& file, uint64_t fileSize, std::function<void(ZipEntry&)> finish);
    Result<ScanFindings> Run();

private:
    // The member whose local header is at `at`, or false when it is
    // dropped; `next` is where the search goes on.
    bool ReadMember(uint64_t at, ZipEntry& e, uint64_t& next);
    // Takes the member's CRC and sizes from its data descriptor; false
    // when there is none for it.
    bool TakeDescriptor(ZipEntry& e, uint64_t dataStart, bool zip64, uint64_t& dataEnd);
    // Records a dropped member, by name while the list is short.
    void Drop(uint64_t header, uint16_t flags, size_t nameLength);

    BlockWindow window_;
    std::function<void(ZipEntry&)> finish_;
    std::vector<Descriptor> descriptors_;
    bool indexed_ = false;
    ScanFindings found_;
};

}  // namespace bv::zip
