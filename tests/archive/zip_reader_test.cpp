// Reading archives: the directory, names, Zip64 fields, the scan of damaged
// files, member data checks and the errors with their numbers.
#include <gtest/gtest.h>

#include <optional>

#include <functional>

#include "archive/zip_archiver.h"
#include "archive/zip_crypto.h"
#include "tests/archive/zip_test_util.h"

namespace bv {
namespace {

using test::BuildZip;
using test::FixtureMember;
using test::Le16;
using test::Le32;
using test::Le64;

struct MemberRead {
    bool done = false;
    std::string data;
};

MemberRead ReadMemberWithOutcome(ZipArchiver& zip, size_t i) {
    MemberRead r;
    // The callback answers success for every chunk, so any stop or failure comes from the reader
    // itself; `done` keeps what ReadMemberData answered and `data` every chunk in order.
    r.done = zip.ReadMemberData(i, [&](const uint8_t* p, size_t n) {
        r.data.append(reinterpret_cast<const char*>(p), n);
        return Result<void>();
    });
    return r;
}

// The code of the failure `f` raises; none when it raises nothing.
std::optional<ZipError> ErrorOf(const std::function<void()>& f) {
    // Only EZipError is caught and turned into its code; any other exception leaves the helper and
    // fails the test through gtest.
    try {
        f();
    } catch (const EZipError& e) {
        return e.code();
    }
    return std::nullopt;
}

// Every test gets a fresh scratch folder, recorder and archiver. Members are built in declaration
// order, so `path` can use `dir` and `zip` is given `q` after `q` exists; reordering these fields
// would break that.
class ZipReaderTest : public ::testing::Test {
protected:
    test::ScratchDir dir;
    std::wstring path = dir / L"t.zip";
    test::RecordingQuestions q;
    ZipArchiver zip{q};

    // Open overwrites the same t.zip and reopens the same archiver, so a test calling it in a loop
    // reuses one archiver for every case.
    void Open(const std::string& bytes) {
        test::WriteAll(path, bytes);
        zip.FileName = path;
        zip.OpenArchive(fmOpenRead);
    }
    std::optional<ZipError> OpenError(const std::string& bytes) {
        test::WriteAll(path, bytes);
        zip.FileName = path;
        return ErrorOf([&] { zip.OpenArchive(fmOpenRead); });
    }
    // A stored member at the root and a deflated one (method 8) in a subfolder, whose 5003 bytes
    // pack to far less, so its stored and unpacked sizes differ.
    std::vector<FixtureMember> TwoMembers() {
        FixtureMember a, b;
        a.name = "a.txt";
        a.plain = "alpha alpha alpha";
        b.name = "dir/b.bin";
        b.plain = std::string(5000, 'b') + "end";
        b.method = 8;
        return {a, b};
    }
    // ASSERT stops here on a wrong count, before the indexed checks read past the list.
    void ExpectTwoMembersReadable() {
        ASSERT_EQ(zip.Entries().size(), 2u);
        EXPECT_EQ(zip.Entries()[0].name, L"a.txt");
        EXPECT_EQ(zip.Entries()[1].name, L"dir/b.bin");
        EXPECT_EQ(ReadMemberWithOutcome(zip, 0).data, "alpha alpha alpha");
        EXPECT_EQ(ReadMemberWithOutcome(zip, 1).data, std::string(5000, 'b') + "end");
    }
};

TEST_F(ZipReaderTest, ReadsStoredAndDeflatedMembersWithComment) {
    Open(BuildZip(TwoMembers(), std::string(100, 'c')));
    // A sound archive opens from its directory, so WasScanned stays false, and the 100-byte
    // end-record comment reads back whole.
    EXPECT_FALSE(zip.WasScanned());
    EXPECT_EQ(zip.Comment(), std::string(100, 'c'));
    ExpectTwoMembersReadable();
}

// Damaged files that the scan of local headers still opens.
TEST_F(ZipReaderTest, DamagedDirectoriesAreRebuiltByTheScan) {
    // The five-byte comment "hello" is what the third case's offset arithmetic counts on.
    std::string good = BuildZip(TwoMembers(), "hello");
    // The first directory record is found by its signature, since the local records in front of it
    // vary in length.
    size_t dirOffset = good.find(std::string("PK\x01\x02", 4));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated directory", good.substr(0, dirOffset + 30)},
        {"comment length too long", good.substr(0, good.size() - 2)},
        {"directory size past its start", [&] {
             std::string s = good;
             // BuildZip's end record is 22 bytes plus the comment, so here it starts 27 bytes from
             // the end; its directory size lies 12 bytes in, after the signature and four 16-bit
             // fields, and is set far beyond the file.
             size_t end = s.size() - 5 - 22;
             s.replace(end + 12, 4, Le32(0x7FFFFFFF));
             return s;
         }()},
    };
    // The first case keeps 30 bytes of the first 46-byte directory record and no end record; the
    // second cuts "hello" to three bytes under a stated length of five. Each case gets a new
    // archiver, so no state carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipArchiver z(q);
        test::WriteAll(path, c.bytes);
        z.FileName = path;
        z.OpenArchive(fmOpenRead);
        EXPECT_TRUE(z.WasScanned());
        ASSERT_EQ(z.Entries().size(), 2u);
        EXPECT_EQ(z.Entries()[1].name, L"dir/b.bin");
        // The second member still reads back whole, so the scan found both local records and their
        // sizes.
        EXPECT_EQ(ReadMemberWithOutcome(z, 1).data, std::string(5000, 'b') + "end");
    }
}

// Bytes in front of the archive (offsets counting from the archive's own
// start) or behind its end record are no damage.
TEST_F(ZipReaderTest, ForeignDataAroundTheArchiveIsSkipped) {
    // cases[0] is built without a comment while the others keep "hello", which is how the comment
    // check picks its expected value.
    const std::string good = BuildZip(TwoMembers(), "hello");
    const std::string cases[] = {
        std::string(1000, 'M') + BuildZip(TwoMembers()),
        good + "xy",
        good + std::string(1000, 'z'),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        Open(bytes);
        // Neither the 1000-byte prefix nor bytes after the end record may send the archiver to the
        // scan.
        EXPECT_FALSE(zip.WasScanned());
        EXPECT_EQ(zip.Comment(), bytes == cases[0] ? "" : "hello");
        ExpectTwoMembersReadable();
    }
}

TEST_F(ZipReaderTest, OpenFailuresCarryTheirNumbers) {
    // Plain text and an empty file both fail as InvalidArchive rather than being scanned.
    EXPECT_EQ(OpenError("this is no archive at all, just text"), ZipError::InvalidArchive);
    EXPECT_EQ(OpenError(""), ZipError::InvalidArchive);

    // A Zip64 locator that names no Zip64 end record.
    std::string good = BuildZip(TwoMembers());
    // Twenty bytes: signature, disk 0, a Zip64 end record offset of 3 and one disk; offset 3 lies
    // inside the first local header, so no Zip64 end record is there.
    std::string locator = Le32(0x07064B50) + Le32(0) + Le64(3) + Le32(1);
    // Inserted directly before the 22-byte end record, which has no comment here.
    std::string withLocator = good.substr(0, good.size() - 22) + locator + good.substr(good.size() - 22);
    EXPECT_EQ(OpenError(withLocator), ZipError::NoZip64End);

    // With OpenCorruptedArchives off, an end record cut three bytes short is not handed to the
    // scan and fails as Damaged.
    zip.OpenCorruptedArchives = false;
    EXPECT_EQ(OpenError(good.substr(0, good.size() - 3)), ZipError::Damaged);

    ZipArchiver missing(q);
    missing.FileName = dir / L"missing.zip";
    try {
        missing.OpenArchive(fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EZipError& e) {
        EXPECT_EQ(e.code(), ZipError::FileNotFound);
        // The whole message is compared, the file name in quotes included.
        EXPECT_EQ(e.message(), L"File \"" + missing.FileName + L"\" not found - Native error: 00012");
    }
    ZipArchiver blank(q);
    // An archiver whose FileName was never set refuses to open, and one never opened refuses to
    // extract.
    EXPECT_EQ(ErrorOf([&] { blank.OpenArchive(fmOpenRead); }), ZipError::BlankFileName);
    EXPECT_EQ(ErrorOf([&] { blank.ExtractFiles(L"*"); }), ZipError::NotOpen);
}

TEST_F(ZipReaderTest, NamesFollowFlagElevenOemCodePageAndUnicodeField) {
    FixtureMember utf8, oem, nu;
    utf8.name = "K\xC3\xA4se.txt";
    // Flag 0x0800 marks the name bytes as UTF-8.
    utf8.flags = 0x0800;
    // Neither the flag nor an extra block: the byte goes through the OEM code page and must give
    // the same name as the UTF-8 member.
    oem.name = "K\x84se.txt";
    nu.name = "plain.txt";
    // 16-bit tag, length 8 + 2*3 = 14, then "NUCX", a unit count of 3 and three little-endian
    // UTF-16 units, which replace the header's "plain.txt".
    nu.extra = Le16(0x554E) + Le16(8 + 2 * 3) + "NUCX" + Le32(3) + std::string("\x3A\x04\x30\x04\x42\x04", 6);
    Open(BuildZip({utf8, oem, nu}));
    EXPECT_EQ(zip.Entries()[0].name, L"K\u00E4se.txt");
    EXPECT_EQ(zip.Entries()[1].name, L"K\u00E4se.txt");
    EXPECT_EQ(zip.Entries()[2].name, L"\u043A\u0430\u0442");
}

// Names as other tools write them: an OEM name whose characters the ANSI
// code page lacks keeps its OEM Unicode, and Info-ZIP's Unicode Path block
// (0x7075) gives the name when it is of version 1 and was written for the
// header's very name bytes.
TEST_F(ZipReaderTest, NamesFromOtherTools) {
    // The block holds a version byte, the CRC-32 it claims for the header's name bytes, then the
    // UTF-8 name, so its length field is 5 plus the name, e.g. 13 for eight name bytes.
    auto unicodePath = [](uint8_t version, uint32_t crc, const std::string& utf8) {
        std::string data = std::string(1, static_cast<char>(version)) + Le32(crc) + utf8;
        return Le16(0x7075) + Le16(static_cast<uint32_t>(data.size())) + data;
    };
    const std::string oemName = "K\xE0\xA4se.txt";  // "Kαñse.txt" in code page 437
    const std::string realName = "K\xCE\xB1\xC3\xB1se.txt";  // the same in UTF-8
    struct Case {
        const char* what;
        std::string raw;
        uint16_t flags;
        std::string extra;
        std::wstring expected;
    };
    const Case cases[] = {
        {"OEM name, all of it in ANSI", "K\xA4se.txt", 0, "", L"K\u00F1se.txt"},
        {"OEM name beyond ANSI", oemName, 0, "", L"K\u03B1\u00F1se.txt"},
        {"OEM box drawing", "\xC9\xCD\xBB.txt", 0, "", L"\u2554\u2550\u2557.txt"},
        {"Unicode Path", "K_se.txt", 0, unicodePath(1, test::Crc32("K_se.txt"), realName), L"K\u03B1\u00F1se.txt"},
        {"Unicode Path over an OEM name", oemName, 0, unicodePath(1, test::Crc32(oemName), "K\xC3\xA4se.txt"),
         L"K\u00E4se.txt"},
        {"Unicode Path for another name", "K_se.txt", 0, unicodePath(1, test::Crc32("Kase.txt"), realName), L"K_se.txt"},
        {"Unicode Path of another version", "K_se.txt", 0, unicodePath(2, test::Crc32("K_se.txt"), realName), L"K_se.txt"},
        {"Unicode Path not UTF-8", "K_se.txt", 0, unicodePath(1, test::Crc32("K_se.txt"), "K\xFFse.txt"), L"K_se.txt"},
        {"UTF-8 flag", realName, 0x0800, "", L"K\u03B1\u00F1se.txt"},
    };
    // All cases share one archive in order, so entry i belongs to case i; each member's content is
    // its own description.
    std::vector<FixtureMember> members;
    for (const Case& c : cases) {
        FixtureMember m;
        m.name = c.raw;
        m.flags = c.flags;
        m.extra = c.extra;
        m.plain = c.what;
        members.push_back(m);
    }
    Open(BuildZip(members));
    ASSERT_EQ(zip.Entries().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(zip.Entries()[i].name, cases[i].expected);
    }
}

TEST_F(ZipReaderTest, Zip64FieldFillsOnlySaturatedSizes) {
    FixtureMember m;
    m.name = "big.txt";
    m.plain = "zip64 sized member";
    // Both 32-bit sizes are saturated, so the real ones must come from the Zip64 block.
    m.compressedSize = 0xFFFFFFFF;
    m.uncompressedSize = 0xFFFFFFFF;
    // Tag 1, length 16: two 64-bit sizes, equal here so their order cannot matter, and no offset
    // field since the offset is not saturated.
    m.extra = Le16(1) + Le16(16) + Le64(m.plain.size()) + Le64(m.plain.size());
    // A first member puts big.txt's local header past offset 0, so the offset checks can tell a
    // real offset from zero.
    FixtureMember first;
    first.name = "first.txt";
    first.plain = "x";
    Open(BuildZip({first, m}));
    const ZipEntry& e = zip.Entries()[1];
    EXPECT_EQ(e.compressedSize, m.plain.size());
    EXPECT_EQ(e.uncompressedSize, m.plain.size());
    EXPECT_EQ(e.localHeaderOffset, e.localHeaderOffset32);
    EXPECT_GT(e.localHeaderOffset, 0u);
    EXPECT_EQ(ReadMemberWithOutcome(zip, 1).data, m.plain);
}

TEST_F(ZipReaderTest, MemberFailuresCarryTheirNumbers) {
    // Each member fails one way, with a sound member last to show the earlier failures leave the
    // archive readable.
    FixtureMember deflate64, ppmd, badCrc, lying, truncated, good;
    deflate64.name = "d64";
    // Methods 9 and 12 are stored unchanged by BuildZip, which deflates only method 8.
    deflate64.method = 9;
    deflate64.plain = "xxxx";
    ppmd.name = "m12";
    ppmd.method = 12;
    ppmd.plain = "xxxx";
    badCrc.name = "crc";
    badCrc.plain = "some data";
    badCrc.crc = 0x12345678;
    // Deflates to a megabyte but claims ten bytes.
    lying.name = "lying";
    lying.method = 8;
    lying.plain = std::string(1 << 20, 'z');
    // A megabyte of 'z' deflated, but recorded with an uncompressed size of 10.
    lying.uncompressedSize = 10;
    truncated.name = "truncated";
    truncated.method = 8;
    truncated.plain = std::string(100000, 'q') + "tail";
    // Only the first 40 bytes of the stream are stored, so the stored size is 40 while the
    // unpacked size is the full text.
    truncated.data = test::Deflate(std::string(100000, 'q') + "tail").substr(0, 40);
    good.name = "good";
    good.plain = "fine";
    Open(BuildZip({deflate64, ppmd, badCrc, lying, truncated, good}));
    EXPECT_EQ(ErrorOf([&] { ReadMemberWithOutcome(zip, 0); }), ZipError::Deflate64);
    EXPECT_EQ(ErrorOf([&] { ReadMemberWithOutcome(zip, 1); }), ZipError::BadData);
    EXPECT_EQ(ErrorOf([&] { ReadMemberWithOutcome(zip, 2); }), ZipError::BadData);
    // Counts the bytes handed to the callback, to show output stops within the stated ten bytes
    // instead of running on to the megabyte.
    size_t written = 0;
    EXPECT_EQ(ErrorOf([&] {
                  zip.ReadMemberData(3, [&](const uint8_t*, size_t n) {
                      written += n;
                      return Result<void>();
                  });
              }),
              ZipError::BadData);
    EXPECT_LE(written, 10u);
    EXPECT_EQ(ErrorOf([&] { ReadMemberWithOutcome(zip, 4); }), ZipError::BadData);
    EXPECT_EQ(ReadMemberWithOutcome(zip, 5).data, "fine");

    // With ExtractCorruptedFiles on, the member whose CRC does not match hands over its data
    // instead of failing.
    zip.ExtractCorruptedFiles = true;
    EXPECT_EQ(ReadMemberWithOutcome(zip, 2).data, "some data");
}

// A traditionally encrypted member written with a data descriptor is tested
// against the high byte of its time field, not of its CRC.
TEST_F(ZipReaderTest, TraditionalPasswordCheckUsesTimeByteWithDescriptor) {
    const std::string plain = "encrypted with a descriptor";
    FixtureMember m;
    m.name = "enc.txt";
    m.plain = plain;
    m.flags = 1;
    // The descriptor also sets flag bit 3 and zeroes the CRC and sizes in the local header.
    m.descriptor = true;
    m.time = 0xAB12;
    uint8_t random[10] = {0};
    uint8_t header[12];
    zip::PkwareCipher cipher;
    // Check byte = time's high byte; the CRC's high byte differs.
    cipher.MakeHeader("pw", 0xAB000000u | 0x00CD0000u, random, header);
    std::string data = plain;
    cipher.Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    m.data = std::string(reinterpret_cast<char*>(header), 12) + data;
    m.compressedSize = static_cast<uint32_t>(m.data->size());
    // Were the plain CRC's high byte also 0xAB, a reader checking against the CRC would pass as
    // well and the test would prove nothing.
    ASSERT_NE(test::Crc32(plain) >> 24, 0xABu);
    Open(BuildZip({m}));
    // The first answer fails the check and the second opens the member, so two prompts are
    // expected.
    q.passwords = {L"wrong", L"pw"};
    MemberRead r = ReadMemberWithOutcome(zip, 0);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.data, plain);
    EXPECT_EQ(q.passwordAsks.size(), 2u);
    // Afterwards the scan (no directory) finds the same member by its descriptor.
    std::string bytes = BuildZip({m});
    ZipArchiver scanned(q);
    // The password is set beforehand, so reading this copy needs no prompt.
    scanned.Password = "pw";
    // Cut right before the first directory record, so only the scan can find the member, taking
    // its sizes from the descriptor after the encrypted bytes.
    test::WriteAll(path, bytes.substr(0, bytes.find(std::string("PK\x01\x02", 4))));
    scanned.FileName = path;
    scanned.OpenArchive(fmOpenRead);
    ASSERT_TRUE(scanned.WasScanned());
    ASSERT_EQ(scanned.Entries().size(), 1u);
    // The compressed size found includes the 12-byte encryption header.
    EXPECT_EQ(scanned.Entries()[0].compressedSize, m.data->size());
    EXPECT_EQ(ReadMemberWithOutcome(scanned, 0).data, plain);
}

TEST_F(ZipReaderTest, CancelAtThePasswordPromptSkipsTheMember) {
    FixtureMember m;
    m.name = "enc.txt";
    m.plain = "secret";
    m.flags = 1;
    uint8_t random[10] = {0}, header[12];
    zip::PkwareCipher cipher;
    cipher.MakeHeader("right", test::Crc32(m.plain), random, header);
    std::string data = m.plain;
    cipher.Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    m.data = std::string(reinterpret_cast<char*>(header), 12) + data;
    Open(BuildZip({m}));
    // No passwords are queued in the recorder here; one prompt naming the member is expected, then
    // a read that reports not done and delivers nothing.
    MemberRead r = ReadMemberWithOutcome(zip, 0);
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(q.passwordAsks, std::vector<std::wstring>{L"enc.txt"});
}

}  // namespace
}  // namespace bv
