// Unzip: path rule, masks and their matching, member extraction (folders,
// read-only targets, attributes, dates), the password prompt, the failure
// dialog, unsafe member names, the log line and the start-up member table.
#include <gtest/gtest.h>

#include "archive/unzip.h"
#include "archive/zip_archiver.h"
#include "platform/fs.h"
#include "util/log.h"
#include "util/test_switches.h"
#include "platform/os.h"
#include "tests/archive/zip_test_util.h"

namespace bv {
namespace {

std::string os_utf8(const std::wstring& s) { return os::ToUtf8(s); }

using test::FixtureMember;

FixtureMember Member(const std::string& name, const std::string& plain, uint16_t method = 8) {
    FixtureMember m;
    m.name = name;
    m.plain = plain;
    m.method = method;
    return m;
}

FixtureMember Encrypted(const std::string& name, const std::string& plain, const std::string& pw) {
    const uint8_t random[10] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    return test::PkwareEncrypted(Member(name, plain, 0), pw, random);
}

class UnzipTest : public ::testing::Test {
protected:
    test::ScratchDir dir;
    std::wstring arc = dir / L"data.zip";
    std::wstring out = dir / L"out\\";
    test::RecordingQuestions q;

    void Make(const std::vector<FixtureMember>& members) { test::WriteAll(arc, test::BuildZip(members)); }
    bool Has(const std::wstring& path) { return fs::FileExists(path); }
};

// The cases pin down the matching rules: letter case is ignored, a mask without a folder part
// matches the name in any folder, a drive in the mask is dropped, either slash works, a trailing
// dot means "no extension", "?" is exactly one character, an empty mask matches nothing and a bare
// name matches its folder entry.
TEST(MaskMatchTest, Cases) {
    struct Case {
        const wchar_t* mask;
        const wchar_t* name;
        bool match;
    } cases[] = {
        {L"worklist.lst", L"worklist.lst", true},
        {L"worklist.lst", L"WORKLIST.LST", true},
        {L"worklist.lst", L"sub/WorkList.lst", true},
        {L"worklist.lst", L"worklist.lst.bak", false},
        {L"*.*", L"readme", true},
        {L"*", L"a/b/c.txt", true},
        {L"readme.", L"readme", true},
        {L"readme.", L"readme.txt", false},
        {L"*.txt", L"deep/down/x.TXT", true},
        {L"sub\\*.txt", L"sub/x.txt", true},
        {L"C:\\sub\\x.txt", L"sub/x.txt", true},
        {L"?.txt", L"ab.txt", false},
        {L"?.txt", L"a.txt", true},
        {L"", L"a.txt", false},
        {L"dir", L"dir/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemberMatchesMask(c.mask, c.name), c.match) << "mask " << os_utf8(c.mask);
}

TEST_F(UnzipTest, ExtractsMatchingMembersIntoFoldersAndMissingOnesAreNoFailure) {
    // Both worklist members match the same mask regardless of case and folder; other.txt and the
    // folder entry do not.
    Make({Member("worklist.lst", "root"), Member("sub/WorkList.lst", "sub"), Member("other.txt", "o"),
          Member("emptydir/", "", 0)});
    // The sub-folder is created on the way, and the member keeps its own spelling on disk.
    EXPECT_TRUE(Unzip(L"", arc, out, L"worklist.lst", q));
    EXPECT_EQ(test::ReadAll(out + L"worklist.lst"), "root");
    EXPECT_EQ(test::ReadAll(out + L"sub\\WorkList.lst"), "sub");
    EXPECT_FALSE(Has(out + L"other.txt"));
    // A mask that matches no member still counts as success; only the missing archive below makes
    // Unzip fail.
    EXPECT_TRUE(Unzip(L"", arc, out, L"nothing.here", q));
    // "*.*" also matches names without a dot, so other.txt and the empty folder entry both come
    // out.
    EXPECT_TRUE(Unzip(L"", arc, out, L"*.*", q));
    EXPECT_TRUE(Has(out + L"other.txt"));
    EXPECT_TRUE(fs::DirectoryExists(out + L"emptydir"));
    EXPECT_FALSE(Unzip(L"", dir / L"missing.zip", out, L"*", q));
}

TEST_F(UnzipTest, BareArchiveNameUsesCurrentDirectoryAndItsFolder) {
    Make({Member("a.txt", "A")});
    dir.Enter();
    // An empty target folder and a bare archive name both resolve against the directory entered
    // just before.
    EXPECT_TRUE(Unzip(L"", L"data.zip", L"", L"a.txt", q));
    EXPECT_EQ(test::ReadAll(dir / L"a.txt"), "A");
}

TEST_F(UnzipTest, MaskListExtractsEachFieldInTurn) {
    Make({Member("a.txt", "A"), Member("b.txt", "B"), Member("c.txt", "C")});
    // "||" separates masks; each field is extracted in turn, and a member matching no field stays
    // in the archive.
    EXPECT_TRUE(Unzip(L"", arc, out, L"a.txt||b.txt", q));
    EXPECT_TRUE(Has(out + L"a.txt"));
    EXPECT_TRUE(Has(out + L"b.txt"));
    EXPECT_FALSE(Has(out + L"c.txt"));
}

TEST_F(UnzipTest, ReadOnlyTargetIsReplacedAndGetsStoredAttributesAndDate) {
    FixtureMember m = Member("ro.txt", "new content");
    m.attributes = 0x21;  // read-only + archive
    // DOS date and time: 2020-06-15 and 10:30:10, since the seconds field holds half the seconds
    // (5 means 10).
    m.date = (uint16_t)(((2020 - 1980) << 9) | (6 << 5) | 15);
    m.time = (uint16_t)((10 << 11) | (30 << 5) | 5);
    Make({m});
    ASSERT_TRUE(fs::ForceDirectories(out));
    test::WriteAll(out + L"ro.txt", "old");
    // The old file is read-only, so replacing it must get past that attribute without raising a
    // failure question.
    ASSERT_TRUE(fs::SetAttributes(out + L"ro.txt", fs::kAttrReadOnly));
    EXPECT_TRUE(Unzip(L"", arc, out, L"ro.txt", q));
    EXPECT_EQ(test::ReadAll(out + L"ro.txt"), "new content");
    Result<uint32_t> attrs = fs::GetAttributes(out + L"ro.txt");
    ASSERT_TRUE(attrs);
    EXPECT_TRUE(attrs.value() & fs::kAttrReadOnly);
    Result<uint32_t> dos = fs::GetDosTime(out + L"ro.txt");
    ASSERT_TRUE(dos);
    // The expected stamp has the stored date in the high 16 bits and the time in the low 16.
    EXPECT_EQ(dos.value(), (uint32_t(m.date) << 16) | m.time);
    EXPECT_TRUE(q.failureMessages.empty());
}

TEST_F(UnzipTest, PasswordPromptCancelSkipsAndTypedPasswordServesLaterMembers) {
    Make({Encrypted("one.txt", "first secret", "pw"), Encrypted("two.txt", "second secret", "pw")});
    // Cancel: nothing written, no failure.
    EXPECT_TRUE(Unzip(L"", arc, out, L"one.txt", q));
    EXPECT_FALSE(Has(out + L"one.txt"));
    EXPECT_EQ(q.passwordAsks, std::vector<std::wstring>{L"one.txt"});
    // A wrong password, then the right one, which also opens the second member.
    q.passwordAsks.clear();
    // "nope" fails the member's check, so the prompt comes again; "pw" is then reused for two.txt,
    // giving two asks in all.
    q.passwords = {L"nope", L"pw"};
    EXPECT_TRUE(Unzip(L"", arc, out, L"*", q));
    EXPECT_EQ(test::ReadAll(out + L"one.txt"), "first secret");
    EXPECT_EQ(test::ReadAll(out + L"two.txt"), "second secret");
    EXPECT_EQ(q.passwordAsks.size(), 2u);
    // Given up front, the password is never asked for.
    q.passwordAsks.clear();
    EXPECT_TRUE(Unzip(L"pw", arc, dir / L"out2", L"two.txt", q));
    EXPECT_EQ(test::ReadAll(dir / L"out2\\two.txt"), "second secret");
    EXPECT_TRUE(q.passwordAsks.empty());
}

TEST_F(UnzipTest, FailedMemberIsAskedAboutAndLeavesNoFile) {
    FixtureMember bad = Member("bad.txt", "payload that fails its check", 0);
    // A check value of 1 cannot match this payload, so the stored member fails after its data is
    // read.
    bad.crc = 1;
    Make({bad, Member("good.txt", "good")});
    const std::wstring expected =
        L"Invalid size or check sum of file or unsupported compression format - Native error: 00008"
        L". File processing error, possibly disk is full";
    // Each case gives the answers to the failure question, how often it must be asked and whether
    // good.txt, which follows bad.txt, is still written: Retry fails again and asks once more,
    // Abort stops before good.txt.
    struct Case {
        std::vector<Answer> answers;
        size_t asked;
        bool goodWritten;
    } cases[] = {
        {{Answer::Ignore}, 1, true},
        {{Answer::Retry, Answer::Ignore}, 2, true},
        {{Answer::Abort}, 1, false},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so no file left by an earlier case counts.
        test::ScratchDir target;
        q.failures = c.answers;
        q.failureMessages.clear();
        EXPECT_TRUE(Unzip(L"", arc, target.root(), L"*", q));
        ASSERT_EQ(q.failureMessages.size(), c.asked);
        EXPECT_EQ(q.failureMessages[0], expected);
        EXPECT_FALSE(Has(target / L"bad.txt"));
        EXPECT_EQ(Has(target / L"good.txt"), c.goodWritten);
    }
}

// Names that would leave the extraction root fail as members, by name.
TEST_F(UnzipTest, UnsafeNamesNeverLeaveTheRoot) {
    // Parent steps, rooted paths with either slash, a drive with and without a slash, a UNC share
    // and a parent step out of a sub-folder.
    const char* names[] = {"../escape1.txt", "/escape2.txt", "\\escape3.txt", "C:/escape4.txt",
                           "\\\\server\\share\\escape5.txt", "sub/../../escape6.txt", "T:escape7.txt"};
    std::vector<FixtureMember> members;
    for (const char* n : names) members.push_back(Member(n, "evil"));
    members.push_back(Member("fine/ok.txt", "ok"));
    Make(members);
    // The root sits two levels under dir, so an escape by one or two parent steps would land in
    // deep or dir, both checked below.
    std::wstring root = dir / L"deep\\root\\";
    EXPECT_TRUE(Unzip(L"", arc, root, L"*", q));
    EXPECT_EQ(test::ReadAll(root + L"fine\\ok.txt"), "ok");
    ASSERT_EQ(q.failureMessages.size(), std::size(names));
    EXPECT_NE(q.failureMessages[0].find(L"\"../escape1.txt\""), std::wstring::npos);
    EXPECT_NE(q.failureMessages[0].find(L"- Native error: 00071"), std::wstring::npos);
    // Trying such a name again cannot help, and no full disk is suggested.
    EXPECT_EQ(q.failureRetryOffered, std::vector<bool>(std::size(names), false));
    EXPECT_EQ(q.failureMessages[0].find(L"disk is full"), std::wstring::npos);
    for (int i = 1; i <= 7; ++i) {
        std::wstring n = L"escape" + std::to_wstring(i) + L".txt";
        EXPECT_FALSE(Has(dir / n)) << i;
        EXPECT_FALSE(Has(dir / (L"deep\\" + n))) << i;
        EXPECT_FALSE(Has(root + n)) << i;
    }
}

TEST_F(UnzipTest, LogLineHidesThePasswordAndStartupTableCountsExtractions) {
    Make({Member("worklist.lst", "w"), Member("BVBASE.DAT", "b")});
    dir.Enter();
    SetTestSwitches();
    // Deep logging makes each Unzip call write its line to the log read below.
    DeepLogging = true;
    UnzipAndLog(L"topsecret", arc, out, L"worklist.lst", q);
    UnzipAndLog(L"", dir / L"missing.zip", out, L"x", q);
    std::wstring installFolder = dir.root();
    test::WriteAll(installFolder + L"BaseFiles.zip", test::ReadAll(arc));
    // The members come from BaseFiles.zip in the install folder; the remote name only selects
    // which member list is tried.
    UnzipExtraBaseFiles(installFolder, L"basefiles_cdn.zip", q);
    std::string log = test::ReadAll(dir / LogFileName());
    SetTestSwitches();
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
    EXPECT_NE(log.find("Unzip *****, " + os_utf8(arc) + ", " + os_utf8(out) + ", worklist.lst"), std::string::npos);
    EXPECT_NE(log.find("Unzip , " + os_utf8(dir / L"missing.zip")), std::string::npos);
    EXPECT_NE(log.find("UnzipExtraBaseFiles-- basefiles_cdn.zip"), std::string::npos);
    size_t lines = 0;
    const std::string startup = "Unzip , " + os_utf8(installFolder) + "BaseFiles.zip, ";
    for (size_t p = log.find(startup); p != std::string::npos; p = log.find(startup, p + 1))
        ++lines;
    // Seven lines, one for each entry of the basefiles_cdn.zip list, including entries absent from
    // the archive.
    EXPECT_EQ(lines, 7u);
    EXPECT_EQ(test::ReadAll(installFolder + L"BVBASE.DAT"), "b");
    EXPECT_EQ(test::ReadAll(installFolder + L"worklist.lst"), "w");
}

TEST(StartupMembersTest, RemoteNameChoosesTheVariantList) {
    EXPECT_EQ(StartupMembers(L"basefiles.zip").size(), 6u);
    EXPECT_EQ(StartupMembers(L"basefiles_cdn.zip").size(), 7u);
    EXPECT_EQ(StartupMembers(L"basefiles_ita.zip").size(), 10u);
    EXPECT_EQ(StartupMembers(L"basefiles_spa.zip").size(), 13u);
    // The suffix is matched with its case, so "_ITA" falls back to the six-entry default list.
    EXPECT_EQ(StartupMembers(L"basefiles_ITA.zip").size(), 6u);
    std::vector<std::wstring> ita = StartupMembers(L"basefiles_ita.zip");
    EXPECT_EQ(ita.front(), L"worklist.lst");
    // The Italian list keeps the six default entries first and appends its four own.
    EXPECT_EQ(std::vector<std::wstring>(ita.begin() + 6, ita.end()),
              (std::vector<std::wstring>{L"BVBASE.DAT", L"BVBASE.TXT", L"BVLANG.ITA", L"BVLANG.DAT"}));
}

}  // namespace
}  // namespace bv
