// A member's data, read in layers: its raw range in the archive, then PKWARE
// or AES decryption, then inflate, then the size and CRC check before the
// bytes reach the caller's sink.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "archive/zip_member_reader.h"

#include "archive/zip_crypto.h"
#include "archive/zip_internal.h"
#include "archive/zip_records.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace bv {
namespace zip {
namespace {

constexpr size_t kReadChunk = 1 << 20;

// The member's stored bytes: from its data's start, as many as the directory
// records, and never into the central directory.
class RawRange {
public:
    RawRange(Source& file, uint64_t length, const std::wstring& archive)
        : file_(file), remaining_(length), archive_(archive) {}
    uint64_t Remaining() const { return remaining_; }
    // The next n bytes of the range. A read error is the archive's; bytes
    // missing at the end make the member bad.
    void Read(uint8_t* p, size_t n) {
        Result<size_t> got = file_.ReadFull(p, n);
        if (!got) throw EZipError(ZipError::ArchiveRead, archive_, got.error().native);
        if (got.value() != n) throw EZipError(ZipError::BadData);
        remaining_ -= n;
    }
    // Sets aside the last n bytes, which follow the data (the AES
    // authentication code); false when the range is shorter.
    bool Reserve(size_t n) {
        if (remaining_ < n) return false;
        remaining_ -= n;
        return true;
    }
    // The bytes set aside, once the data before them has been read.
    bool ReadReserved(uint8_t* p, size_t n) {
        Result<size_t> got = file_.ReadFull(p, n);
        return got && got.value() == n;
    }

private:
    Source& file_;
    uint64_t remaining_;
    const std::wstring& archive_;
};

// PKWARE or AES decryption, or none: the password test at the encryption
// header, the data in place, and for AES the authentication code at the end.
class Decryption {
public:
    // `aes` is kept between members: its cipher and HMAC contexts are
    // re-keyed, not made anew for every member.
    Decryption(const ZipEntry& e, std::unique_ptr<AesCipher>& aes) : e_(e), aes_(aes) {}
    bool IsAes() const { return e_.encryption != ZipEncryption::None && e_.encryption != ZipEncryption::Pkware; }

    // Reads the encryption header and tests `password` (which `prompt`
    // replaces) until it fits; false when the user gives up.
    bool Start(RawRange& raw, const std::string& password, const std::function<bool()>& prompt) {
        const ZipEntry& e = e_;
        if (e.encryption == ZipEncryption::Pkware) {
            if (raw.Remaining() < 12) throw EZipError(ZipError::BadData);
            uint8_t header[12];
            raw.Read(header, 12);
            uint8_t check = e.HasDataDescriptor() ? static_cast<uint8_t>(e.modTime >> 8)
                                          : static_cast<uint8_t>(e.crc32 >> 24);
            while (!pkware_.TestHeader(password, header, check))
                if (!prompt()) return false;
        } else if (IsAes()) {
            size_t saltLength = AesSaltLength(e.aesStrength);
            size_t overhead = saltLength + kAesVerifierLength + kAesCodeLength;
            if (raw.Remaining() < overhead) throw EZipError(ZipError::BadData);
            uint8_t salt[16], stored[2], derived[2];
            raw.Read(salt, saltLength);
            raw.Read(stored, 2);
            raw.Reserve(kAesCodeLength);
            if (!aes_) aes_ = std::make_unique<AesCipher>();
            for (;;) {
                if (!aes_->Init(password, e.aesStrength, salt, derived)) throw EZipError(ZipError::BadData);
                if (derived[0] == stored[0] && derived[1] == stored[1]) break;
                if (!prompt()) return false;
            }
        }
        return true;
    }

    void Decrypt(uint8_t* p, size_t n) {
        if (e_.encryption == ZipEncryption::Pkware) pkware_.Decrypt(p, n);
        else if (IsAes() && !aes_->Decrypt(p, n)) throw EZipError(ZipError::BadData);
    }

    // After all the data: whether the authentication code matches (true
    // for members without one).
    bool CodeMatches(RawRange& raw) {
        if (!IsAes()) return true;
        uint8_t stored[kAesCodeLength], computed[kAesCodeLength];
        return raw.ReadReserved(stored, sizeof stored) && aes_->Code(computed) &&
               std::memcmp(stored, computed, sizeof stored) == 0;
    }

private:
    const ZipEntry& e_;
    PkwareCipher pkware_;
    std::unique_ptr<AesCipher>& aes_;
};

// Hands the member's bytes on, never more than the recorded size: a header
// that lies about the size cannot make us write without end. Keeps the CRC,
// except for AES members, which are checked by their authentication code
// alone. Stops when the receiver wants no more.
class Check {
public:
    Check(const ZipEntry& e, const MemberReader::Take& take, bool crc) : e_(e), take_(take), crcWanted_(crc) {}
    void Emit(const uint8_t* p, size_t n) {
        if (stopped_) return;
        if (n > e_.uncompressedSize - produced_) {
            n = static_cast<size_t>(e_.uncompressedSize - produced_);
            bad_ = true;
        }
        if (n == 0) return;
        if (crcWanted_) crc_ = static_cast<uint32_t>(crc32(crc_, p, static_cast<uInt>(n)));
        produced_ += n;
        Result<bool> taken = take_(p, n);
        if (!taken) throw EZipError(ZipError::DiskFull, L"", taken.error().native);
        if (!taken.value()) stopped_ = true;
    }
    void Fail() { bad_ = true; }
    void Stop() { stopped_ = true; }
    bool Bad() const { return bad_; }
    bool Stopped() const { return stopped_; }
    // Nothing more is wanted: the member is bad or the receiver stopped.
    bool Done() const { return bad_ || stopped_; }
    // At the end: the size and CRC the directory records.
    void Finish() {
        if (produced_ != e_.uncompressedSize) bad_ = true;
        if (crcWanted_ && crc_ != e_.crc32) bad_ = true;
    }

private:
    const ZipEntry& e_;
    const MemberReader::Take& take_;
    const bool crcWanted_;
    uint32_t crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
    uint64_t produced_ = 0;
    bool bad_ = false;
    bool stopped_ = false;
};

// Inflates the decrypted blocks into `out`, handing what comes out to the
// check. Ended() once the deflate stream is complete.
class Inflate {
public:
    Inflate(Inflater& inflater, uint8_t* out, size_t outSize, const ZipArchiver::Room& room)
        : z_(inflater.z), out_(out), outSize_(outSize), room_(room) {}
    bool Ended() const { return ended_; }
    void Feed(uint8_t* in, size_t n, Check& check) {
        z_.next_in = in;
        z_.avail_in = static_cast<uInt>(n);
        while (!check.Done() && !ended_) {
            uint8_t* out = out_;
            size_t size = outSize_;
            if (room_) {
                out = room_(size);
                if (!out) {
                    check.Stop();
                    break;
                }
                size = std::min<size_t>(size, outSize_);
            }
            z_.next_out = out;
            z_.avail_out = static_cast<uInt>(size);
            int rc = inflate(&z_, Z_NO_FLUSH);
            check.Emit(out, size - z_.avail_out);
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_BUF_ERROR || (rc == Z_OK && z_.avail_in == 0 && z_.avail_out != 0)) {
                if (z_.avail_in == 0) break;
                check.Fail();
            } else if (rc != Z_OK) {
                check.Fail();
            }
        }
    }

private:
    z_stream& z_;
    uint8_t* const out_;
    const size_t outSize_;
    const ZipArchiver::Room& room_;
    bool ended_ = false;
};

}  // namespace

Result<void> ArchiveFacts::Open(Source& file) const {
    if (!inMemory) return file.Open(path, fs::FileMode::Read);
    file.OpenMemory(memory);
    return {};
}

MemberReader::MemberReader(Source& file) : file_(file) {}
MemberReader::~MemberReader() = default;

uint64_t MemberReader::DataStart(const ArchiveFacts& facts, const ZipEntry& e) {
    uint8_t h[LocalHeader::kSize];
    LocalHeader header;
    uint64_t at = e.localHeaderOffset;
    auto headerAt = [&](uint64_t pos) {
        Bytes r(h, sizeof h);
        return file_.ReadAt(pos, h, sizeof h) && zip::Read(r, header);
    };
    if (!headerAt(at)) {
        if (facts.offsetBias == 0 || !headerAt(at + static_cast<uint64_t>(facts.offsetBias)))
            throw EZipError(ZipError::BadData);
        at += static_cast<uint64_t>(facts.offsetBias);
    }
    return at + LocalHeader::kSize + header.nameLength + header.extraLength;
}

MemberReader::Outcome MemberReader::Read(const ArchiveFacts& facts, size_t index, const std::string& password,
                                         const std::function<bool()>& prompt, const Take& take,
                                         const ZipArchiver::Room& room) {
    const ZipEntry& e = facts.entries->at(index);
    if (e.refusal) throw EZipError(e.refusal.As<ZipError>(), e.name);
    if (e.actualMethod == kDeflate64) throw EZipError(ZipError::Deflate64);
    if (e.actualMethod != kStored && e.actualMethod != kDeflated) throw EZipError(ZipError::BadData);

    uint64_t dataStart = DataStart(facts, e);
    uint64_t length = e.compressedSize;
    if (dataStart >= facts.directoryStart) length = 0;
    else if (length > facts.directoryStart - dataStart) length = facts.directoryStart - dataStart;
    Result<void> sought = file_.Seek(dataStart);
    if (!sought) throw EZipError(ZipError::ArchiveRead, facts.name, sought.error().native);
    RawRange raw(file_, length, facts.name);

    Decryption decryption(e, aes_);
    if (!decryption.Start(raw, password, prompt)) return Outcome::Skipped;
    const bool isAes = decryption.IsAes();

    const bool deflated = e.actualMethod == kDeflated;
    // Buffers and the inflate state are kept between members: archives of
    // many small members would otherwise spend their time allocating.
    const size_t inSize = static_cast<size_t>(std::min<uint64_t>(raw.Remaining(), kReadChunk));
    in_.resize(inSize);
    // Inflated data goes out in blocks of up to 1 MiB; a small member needs
    // no megabyte of space (whose allocation would cost more than its data).
    const size_t outSize =
        static_cast<size_t>(std::clamp<uint64_t>(e.uncompressedSize, uint64_t{64} << 10, kReadChunk));
    if (deflated && !room) out_.resize(outSize);
    uint8_t* const in = in_.data();
    if (deflated) {
        if (!inflater_) inflater_ = std::make_unique<Inflater>();
        else if (inflateReset(&inflater_->z) != Z_OK) inflater_->ready = false;
        if (!inflater_->ready) {
            inflater_.reset();
            throw EZipError(ZipError::BadData);
        }
    }
    std::optional<Inflate> inflate;
    if (deflated) inflate.emplace(*inflater_, out_.data(), outSize, room);
    Check check(e, take, !isAes);
    while (raw.Remaining() > 0 && !check.Done()) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(raw.Remaining(), inSize));
        raw.Read(in, n);
        decryption.Decrypt(in, n);
        if (!deflated) {
            check.Emit(in, n);
            continue;
        }
        if (inflate->Ended()) continue;  // AES: the rest is still authenticated
        inflate->Feed(in, n, check);
        if (inflate->Ended() && !isAes) break;
    }
    if (check.Stopped()) return Outcome::Stopped;
    // The code follows the data directly; the file stands there now.
    if (isAes && !check.Bad() && !decryption.CodeMatches(raw)) check.Fail();
    if (deflated && !inflate->Ended()) check.Fail();
    check.Finish();
    if (check.Bad() && !facts.extractCorrupted) throw EZipError(ZipError::BadData);
    return Outcome::Read;
}

}  // namespace zip

zip::ArchiveFacts ZipArchiver::Facts() const {
    zip::ArchiveFacts facts;
    facts.name = FileName;
    facts.path = openPath_;
    facts.inMemory = file_.InMemory();
    facts.memory = file_.Memory();
    facts.entries = &entries_;
    facts.directoryStart = directoryStart_;
    facts.offsetBias = offsetBias_;
    facts.extractCorrupted = ExtractCorruptedFiles;
    return facts;
}

bool ZipArchiver::ReadMemberData(size_t index, const Sink& sink, const Room& room) {
    if (mode_ != Mode::Reading) throw EZipError(ZipError::NotOpen);
    auto prompt = [&]() {
        std::wstring typed;
        bool ok = Ask().AskPassword(entries_.at(index).name, typed) == Answer::Ok;
        if (ok) {
            crypto::Wipe(Password.data(), Password.size());
            Password = os::ToAnsi(typed);
        }
        for (wchar_t& c : typed) c = 0;
        return ok;
    };
    auto take = [&](const uint8_t* p, size_t n) -> Result<bool> {
        Result<void> taken = sink(p, n);
        if (!taken) return taken.error();
        return true;
    };
    if (!reader_) reader_ = std::make_unique<zip::MemberReader>(file_);
    return reader_->Read(Facts(), index, Password, prompt, take, room) == zip::MemberReader::Outcome::Read;
}

}  // namespace bv
