// Reading an archive's directory: the end record (and Zip64's), the central
// directory with its members' names and extra blocks, the checks of each
// member's place and local header, and the scan of a damaged archive's
// local headers when the directory cannot be read.
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "archive/zip_archiver.h"
#include "archive/zip_internal.h"
#include "archive/zip_records.h"
#include "archive/zip_scan.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace bv {

namespace zip {

std::vector<ZipExtraBlock> ParseExtras(const std::string& raw) {
    std::vector<ZipExtraBlock> out;
    Bytes r(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    while (r.left() >= 4) {
        ZipExtraBlock b;
        b.id = r.U16();
        size_t size = r.U16();
        b.data = r.Str(std::min(size, r.left()));
        out.push_back(std::move(b));
    }
    return out;
}

std::string SerializeExtras(const std::vector<ZipExtraBlock>& extras) {
    std::string out;
    for (const ZipExtraBlock& b : extras) {
        Put16(out, b.id);
        Put16(out, static_cast<uint32_t>(b.data.size()));
        out += b.data;
    }
    return out;
}

}  // namespace zip

namespace {

using zip::Bytes;
using zip::Get32;
using zip::kEndSig;
using zip::ParseExtras;

// How far from the end an end record is looked for: a little more than its
// size with the longest comment.
constexpr size_t kEndSearch = 65600;

// Decodes a name as the directory entry asks. An OEM name goes through the
// ANSI code page only when that loses nothing; a name with characters the
// ANSI code page lacks (box drawing, Greek) keeps its OEM Unicode instead of
// becoming "?" or a best-fit look-alike.
std::wstring DecodeName(const std::string& raw, bool utf8, bool oem) {
    std::string bytes = raw;
    if (!utf8 && oem) {
        std::wstring text = os::FromOem(raw);
        bytes = os::ToAnsi(text);
        if (os::FromAnsi(bytes) != text) return text;
    }
    return os::IsValidUtf8(bytes) ? os::FromUtf8(bytes) : os::FromAnsi(bytes);
}

// The name of an Info-ZIP Unicode Path block (version 1, the CRC-32 of the
// header's name bytes, the name in UTF-8), or nothing when the block is of
// another version, was written for another name or is not UTF-8.
std::optional<std::wstring> UnicodePathName(const std::string& data, const std::string& rawName) {
    Bytes r(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    zip::UnicodePathExtra path;
    if (!zip::Read(r, path) || path.version != 1) return std::nullopt;
    uint32_t actual = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
    if (path.nameCrc32 != actual || path.utf8.empty() || !os::IsValidUtf8(path.utf8)) return std::nullopt;
    return os::FromUtf8(path.utf8);
}

}  // namespace

// Fills the 64-bit fields, the encryption kind and the name from the
// entry's fixed fields and extra blocks.
void ZipArchiver::FinishEntry(ZipEntry& e, bool central) {
    e.uncompressedSize = e.uncompressedSize32;
    e.compressedSize = e.compressedSize32;
    e.localHeaderOffset = e.localHeaderOffset32;
    e.diskStart = e.diskStart16;
    e.actualMethod = e.method;
    e.name = DecodeName(e.rawName, e.Utf8Name(), Options.OEMFileNames);
    // Info-ZIP's Unicode Path first; the "NU" block below, our own, wins.
    for (const ZipExtraBlock& b : e.extras)
        if (b.id == zip::UnicodePathExtra::kId)
            if (std::optional<std::wstring> unicode = UnicodePathName(b.data, e.rawName)) e.name = *unicode;
    for (const ZipExtraBlock& b : e.extras) {
        Bytes r(reinterpret_cast<const uint8_t*>(b.data.data()), b.data.size());
        if (b.id == zip::Zip64Extra::kId) {
            // Only the saturated fields are in the block; the directory's
            // offset and disk are not in a local header's.
            zip::Zip64Extra z;
            z.hasUncompressedSize = e.uncompressedSize32 == 0xFFFFFFFF;
            z.hasCompressedSize = e.compressedSize32 == 0xFFFFFFFF;
            z.hasLocalHeaderOffset = central && e.localHeaderOffset32 == 0xFFFFFFFF;
            z.hasDiskStart = central && e.diskStart16 == 0xFFFF;
            zip::Read(r, z);
            if (z.hasUncompressedSize) e.uncompressedSize = z.uncompressedSize;
            if (z.hasCompressedSize) e.compressedSize = z.compressedSize;
            if (z.hasLocalHeaderOffset) e.localHeaderOffset = z.localHeaderOffset;
            if (z.hasDiskStart) e.diskStart = z.diskStart;
        } else if (b.id == zip::UnicodeNameExtra::kId) {
            zip::UnicodeNameExtra unicode;
            if (zip::Read(r, unicode)) e.name = os::FromUtf16Le(unicode.utf16);
        } else if (b.id == zip::AesExtra::kId) {
            zip::AesExtra aes;
            if (!zip::Read(r, aes)) continue;
            int strength = aes.strength;
            if (e.Encrypted() && strength >= 1 && strength <= 3) {
                e.aesStrength = strength;
                e.actualMethod = aes.actualMethod;
                e.encryption = strength == 1   ? ZipEncryption::Aes128
                               : strength == 2 ? ZipEncryption::Aes192
                                               : ZipEncryption::Aes256;
            }
        }
    }
    if (e.Encrypted() && e.encryption == ZipEncryption::None) e.encryption = ZipEncryption::Pkware;
}

void ZipArchiver::ReadDirectory() {
    Result<uint64_t> size = file_.Size();
    if (!size) throw EZipError(ZipError::ArchiveRead, FileName, size.error().native);
    if (ReadCentralDirectory(size.value())) return;
    if (!OpenCorruptedArchives) throw EZipError(ZipError::Damaged);
    entries_.clear();
    comment_.clear();
    ScanLocalHeaders(size.value());
}

bool ZipArchiver::ReadCentralDirectory(uint64_t fileSize) {
    size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSearch));
    std::vector<uint8_t> tail(tailSize);
    uint64_t tailStart = fileSize - tailSize;
    Result<void> tailRead = file_.ReadAt(tailStart, tail.data(), tailSize);
    if (!tailRead) throw EZipError(ZipError::ArchiveRead, FileName, tailRead.error().native);
    // End records, the last first: those whose comment reaches exactly to
    // the end of the file, then those followed by other bytes (bytes added
    // after the archive, or a comment length shorter than the text behind
    // it), which other tools read too. The comment may itself hold such a
    // record (an inner archive's, or one put there on purpose): when the
    // directory one names cannot be read, the one before it is tried. A
    // record with bytes behind it could as well be one inside a member's
    // data (a stored archive in a damaged one): its offsets must count from
    // the start of the file.
    std::vector<size_t> exact, followed;
    for (int64_t i = static_cast<int64_t>(tailSize) - static_cast<int64_t>(zip::EndRecord::kSize); i >= 0; --i) {
        const uint8_t* p = tail.data() + i;
        if (Get32(p) != kEndSig) continue;
        Bytes end(p, tailSize - static_cast<size_t>(i));
        zip::EndRecord endRecord;
        if (!zip::Read(end, endRecord)) continue;
        (end.left() == 0 ? exact : followed).push_back(static_cast<size_t>(i));
    }
    DirectoryRead first = DirectoryRead::Read;
    bool any = false;
    for (const std::vector<size_t>* records : {&exact, &followed}) {
        for (size_t endPos : *records) {
            DirectoryRead read = ReadDirectoryAt(tail, tailStart, endPos, fileSize, records == &exact);
            if (read == DirectoryRead::Read) return true;
            if (!any) first = read;
            any = true;
        }
    }
    // No record served: the last one's failure stands, as if it were alone.
    if (first == DirectoryRead::NoZip64End) throw EZipError(ZipError::NoZip64End);
    return false;
}

ZipArchiver::DirectoryRead ZipArchiver::ReadDirectoryAt(const std::vector<uint8_t>& tail, uint64_t tailStart,
                                                        size_t endPos, uint64_t fileSize, bool mayBeBehindData) {
    Bytes end(tail.data() + endPos, tail.size() - endPos);
    zip::EndRecord endRecord;
    zip::Read(end, endRecord);
    uint64_t total = endRecord.entries;
    uint64_t dirSize = endRecord.directorySize;
    uint64_t dirOffset = endRecord.directoryOffset;
    uint64_t dirEnd = tailStart + endPos;

    zip::Zip64Locator locator;
    const size_t locatorRoom = std::min(endPos, zip::Zip64Locator::kSize);
    Bytes loc(tail.data() + endPos - locatorRoom, locatorRoom);
    if (zip::Read(loc, locator)) {
        uint64_t z64 = locator.endOffset;
        uint8_t rec[zip::Zip64EndRecord::kSize];
        Bytes r(rec, sizeof rec);
        zip::Zip64EndRecord z64End;
        if (z64 > fileSize - sizeof rec || fileSize < sizeof rec || !file_.ReadAt(z64, rec, sizeof rec) ||
            !zip::Read(r, z64End))
            return DirectoryRead::NoZip64End;
        total = z64End.entries;
        dirSize = z64End.directorySize;
        dirOffset = z64End.directoryOffset;
        dirEnd = z64;
    } else if (total == 0xFFFF) {
        return DirectoryRead::Unreadable;
    }
    if (dirSize > dirEnd) return DirectoryRead::Unreadable;
    uint64_t dirStart = dirEnd - dirSize;
    // The directory cannot start after the place where it is found; it
    // starts before it only in an archive behind foreign data (a
    // self-extracting stub), whose offsets count from the archive's start.
    if (dirOffset > dirStart) return DirectoryRead::Unreadable;
    if (total > dirSize / zip::CentralRecord::kSize) return DirectoryRead::Unreadable;
    std::vector<ZipEntry> entries;
    if (!ReadCentralRecords(dirStart, dirSize, total, entries)) return DirectoryRead::Unreadable;
    const uint64_t bias = dirStart - dirOffset;
    if (bias != 0 && (!mayBeBehindData || !ShiftIsSound(entries, bias))) return DirectoryRead::Unreadable;
    entries_ = std::move(entries);
    comment_ = std::move(endRecord.comment);
    directoryStart_ = dirStart;
    offsetBias_ = static_cast<int64_t>(bias);
    CheckMembers(dirStart, dirEnd, fileSize);
    return DirectoryRead::Read;
}

bool ZipArchiver::ReadCentralRecords(uint64_t dirStart, uint64_t dirSize, uint64_t total,
                                     std::vector<ZipEntry>& entries) {
    std::vector<uint8_t> dir(static_cast<size_t>(dirSize));
    if (!file_.ReadAt(dirStart, dir.data(), dir.size())) return false;
    Bytes r(dir.data(), dir.size());
    entries.reserve(static_cast<size_t>(total));
    for (uint64_t i = 0; i < total; ++i) {
        ZipEntry e;
        if (!zip::Read(r, static_cast<zip::CentralRecord&>(e))) return false;
        e.rawName = r.Str(e.nameLength);
        e.extras = ParseExtras(r.Str(e.extraLength));
        e.comment = r.Str(e.commentLength);
        if (!r.ok()) return false;
        FinishEntry(e, true);
        entries.push_back(std::move(e));
    }
    return true;
}

// Foreign data in front shows in the first member: its local header lies
// that far behind its recorded offset, and the recorded offset holds no
// other member's header. Otherwise the directory's offset is wrong, or this
// directory belongs to an archive held inside another one's comment, whose
// members its offsets do not reach.
bool ZipArchiver::ShiftIsSound(const std::vector<ZipEntry>& entries, uint64_t bias) {
    if (entries.empty()) return true;
    auto lowest = std::min_element(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    });
    std::string name;
    const uint64_t shifted = lowest->localHeaderOffset + bias;
    if (shifted < lowest->localHeaderOffset || !LocalHeaderName(shifted, name)) return false;
    return !LocalHeaderName(lowest->localHeaderOffset, name) || name == lowest->rawName;
}

bool ZipArchiver::LocalHeaderName(uint64_t pos, std::string& name) {
    uint8_t h[zip::LocalHeader::kSize];
    Bytes r(h, sizeof h);
    zip::LocalHeader header;
    if (!file_.ReadAt(pos, h, sizeof h) || !zip::Read(r, header)) return false;
    name.resize(header.nameLength);
    return name.empty() || static_cast<bool>(file_.ReadAt(pos + sizeof h, name.data(), name.size()));
}

// Reads every member's local header once, in offset order. A member whose
// header and data overlap those of a member that starts before it (or at
// the same place with an earlier directory entry), or reach into the central
// directory, is refused: its bytes belong to another member, and archives made of
// shared bodies would otherwise write the same data again and again. A
// member whose local header holds another name than its directory record
// is refused too, unless both decode to the same name.
void ZipArchiver::CheckMembers(uint64_t dirStart, uint64_t dirEnd, uint64_t fileSize) {
    zip::BlockWindow window(file_, fileSize, 64 * 1024);
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(entries_[a].localHeaderOffset, a) < std::tie(entries_[b].localHeaderOffset, b);
    });
    std::vector<MemberRange> ranges;
    ranges.reserve(entries_.size());
    for (size_t i : order) {
        // No header: reading the member fails, as it always did.
        if (std::optional<MemberRange> range = CheckLocalHeader(window, i)) ranges.push_back(*range);
    }
    RefuseOverlaps(ranges, dirStart, dirEnd);
}

std::optional<ZipArchiver::MemberRange> ZipArchiver::CheckLocalHeader(zip::BlockWindow& window, size_t i) {
    ZipEntry& e = entries_[i];
    zip::LocalHeader header;
    auto headerAt = [&](uint64_t p) {
        const uint8_t* h = window.At(p, zip::LocalHeader::kSize);
        Bytes hr(h, h ? zip::LocalHeader::kSize : 0);
        return zip::Read(hr, header);
    };
    uint64_t pos = e.localHeaderOffset;
    bool found = headerAt(pos);
    if (!found && offsetBias_ != 0) {
        pos += static_cast<uint64_t>(offsetBias_);
        found = headerAt(pos);
    }
    if (!found) return std::nullopt;
    const size_t nameLength = header.nameLength, extraLength = header.extraLength;
    const uint64_t dataStart = pos + zip::LocalHeader::kSize + nameLength + extraLength;
    const uint64_t end = e.compressedSize > UINT64_MAX - dataStart ? UINT64_MAX : dataStart + e.compressedSize;
    const uint8_t* n = window.At(pos + zip::LocalHeader::kSize, nameLength + extraLength);
    std::string localName(n ? reinterpret_cast<const char*>(n) : "", n ? nameLength : 0);
    if (n && localName != e.rawName) {
        // The same name in another encoding is no other name.
        ZipEntry local;
        local.flags = header.flags;
        local.rawName = std::move(localName);
        local.extras = ParseExtras(std::string(reinterpret_cast<const char*>(n) + nameLength, extraLength));
        FinishEntry(local, false);
        if (local.name != e.name) e.refusal = ZipError::LocalName;
    }
    return MemberRange{pos, end, i};
}

void ZipArchiver::RefuseOverlaps(std::vector<MemberRange>& ranges, uint64_t dirStart, uint64_t dirEnd) {
    std::sort(ranges.begin(), ranges.end(), [](const MemberRange& a, const MemberRange& b) {
        return std::tie(a.start, a.index) < std::tie(b.start, b.index);
    });
    uint64_t reach = 0;  // where the members kept so far end
    for (const MemberRange& r : ranges) {
        if (r.start < reach || (r.end > dirStart && r.start < dirEnd)) {
            entries_[r.index].refusal = ZipError::Overlap;
            continue;
        }
        reach = std::max(reach, r.end);
    }
}

EZipError ZipArchiver::Refusal(const ZipEntry& e) const { return EZipError(e.refusal.As<ZipError>(), e.name); }

std::vector<Error> ZipArchiver::Damage() const {
    std::vector<Error> out;
    for (const std::wstring& name : damaged_) out.push_back(EZipError(ZipError::CutMember, FileName, name).error());
    return out;
}

// The scan (zip_scan.cpp) rebuilds the member list from the local headers;
// the members it drops are recorded as damage.
void ZipArchiver::ScanLocalHeaders(uint64_t fileSize) {
    zip::HeaderScan scan(file_, fileSize, [this](ZipEntry& e) { FinishEntry(e, false); });
    Result<zip::ScanFindings> found = scan.Run();
    if (!found) throw EZipError(ZipError::ArchiveRead, FileName, found.error().native);
    damagedCount_ = found.value().droppedCount;
    damaged_ = std::move(found.value().dropped);
    if (found.value().entries.empty()) throw EZipError(ZipError::InvalidArchive);
    entries_ = std::move(found.value().entries);
    directoryStart_ = fileSize;
    offsetBias_ = 0;
    scanned_ = true;
}

}  // namespace bv
