// The log file: stamps, names, line shapes, failures and concurrency.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"
#include "util/log.h"
#include "util/test_switches.h"

namespace bv {
namespace {

// Builds an os::LocalTime from its fields in the order the stamp prints them: year, month, day,
// hour, minute, second, millisecond.
os::LocalTime T(int y, int mo, int d, int h, int mi, int s, int ms) {
    return {y, mo, d, h, mi, s, ms};
}

// Each test runs in its own scratch folder with logging on. The log's clock is replaced by now_,
// so file names and line prefixes are known in advance.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        dir_.Enter();
        // The lambda reads now_ through this on every call, so a later SetClock moves the log's
        // time without installing the switches again.
        SetTestSwitches({.logClock = [this] { return now_; }});
        DeepLogging = true;
        SetClock(T(2024, 4, 2, 9, 5, 7, 123));
    }
    // Calling SetTestSwitches with no arguments removes the fake clock and any chosen file name
    // before the next test.
    void TearDown() override { SetTestSwitches(); }
    void SetClock(os::LocalTime t) { now_ = t; }
    // Reads raw bytes so that CR LF pairs and single-byte ANSI characters can be compared exactly.
    std::string FileBytes() { return test::ReadAll(dir_ / LogFileName()); }
    // Narrowed so the name can be compared with narrow literals.
    std::string Name() {
        return test::Narrow(LogFileName());
    }

    test::ScratchDir dir_;
    os::LocalTime now_;
};

// Fields are not zero-padded. For example, April gives "4" and 9:05 gives "9-5". The time part is
// left out only when hour, minute, second and millisecond are all zero, so a single millisecond
// brings it back.
TEST(LogStampTest, ShapesOfTheStamp) {
    EXPECT_EQ(LogStamp(T(2024, 4, 2, 9, 5, 7, 123)), L"2024-4-2 9-5-7-123");
    EXPECT_EQ(LogStamp(T(2024, 12, 25, 10, 17, 22, 345)), L"2024-12-25 10-17-22-345");
    EXPECT_EQ(LogStamp(T(2024, 4, 2, 0, 0, 0, 0)), L"2024-4-2");
    EXPECT_EQ(LogStamp(T(2024, 4, 2, 0, 0, 0, 1)), L"2024-4-2 0-0-0-1");
}

// With logging off, no name is fixed and the folder stays empty.
TEST_F(LogTest, OffWritesNothing) {
    DeepLogging = false;
    WriteLog(L"hello");
    EXPECT_TRUE(LogFileName().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.host()));
}

// The first call fixes the name as "BVSTARTUP_" plus that call's stamp plus ".txt". It writes the
// begin line before the caller's text.
TEST_F(LogTest, FirstCallCreatesTheDatedFileWithTheBeginLine) {
    WriteLog(L"Form Create, 2 April 2024");
    EXPECT_EQ(Name(), "BVSTARTUP_2024-4-2 9-5-7-123.txt");
    EXPECT_EQ(FileBytes(),
              "2024-4-2 9-5-7-123     :  Logging begun.\r\n"
              "2024-4-2 9-5-7-123     :  Form Create, 2 April 2024\r\n");
}

// Here the 23-character stamp is followed directly by the colon, and the shorter ones by five
// spaces. Empty text still gets a prefix. Embedded breaks start unprefixed lines, and a lone LF
// becomes CR LF.
TEST_F(LogTest, PrefixWidthEmptyTextAndEmbeddedBreaks) {
    SetClock(T(2024, 12, 25, 10, 17, 22, 345));
    WriteLog(L"");
    SetClock(T(2024, 4, 2, 0, 0, 0, 0));
    WriteLog(L"one\r\ntwo\nthree");
    EXPECT_EQ(FileBytes(),
              "2024-12-25 10-17-22-345:  Logging begun.\r\n"
              "2024-12-25 10-17-22-345:  \r\n"
              "2024-4-2     :  one\r\n"
              "two\r\n"
              "three\r\n");
}

TEST_F(LogTest, MidnightNamesTheFileByTheDateAlone) {
    SetClock(T(2024, 4, 2, 0, 0, 0, 0));
    WriteLog(L"x");
    EXPECT_EQ(Name(), "BVSTARTUP_2024-4-2.txt");
    EXPECT_EQ(FileBytes(), "2024-4-2     :  Logging begun.\r\n2024-4-2     :  x\r\n");
}

// The earlier file is overwritten, not appended to.
TEST_F(LogTest, AFileOfTheSameNameIsReplaced) {
    std::ofstream(dir_.host() + "/BVSTARTUP_2024-4-2 9-5-7-123.txt") << "old run\r\n";
    WriteLog(L"new");
    EXPECT_EQ(FileBytes(),
              "2024-4-2 9-5-7-123     :  Logging begun.\r\n2024-4-2 9-5-7-123     :  new\r\n");
}

// An administrator's file (--log=FILE) takes the dated name's place: it is
// started afresh like the dated file, in its own folder; the test switches
// bring the dated name back.
TEST_F(LogTest, AChosenFileTakesTheDatedNamesPlace) {
    std::filesystem::create_directories(dir_.host() + "/logs");
    std::ofstream(dir_.host() + "/logs/setup.txt") << "the last run\r\n";
    // The relative path uses backslashes and resolves against the scratch folder, which is the
    // current folder.
    SetLogFileName(L"logs\\setup.txt");
    WriteLog(L"chosen");
    EXPECT_EQ(Name(), "logs\\setup.txt");
    EXPECT_EQ(test::ReadAll(dir_ / L"logs\\setup.txt"),
              "2024-4-2 9-5-7-123     :  Logging begun.\r\n2024-4-2 9-5-7-123     :  chosen\r\n");
    // No dated file is made beside the chosen one.
    EXPECT_FALSE(std::filesystem::exists(dir_.host() + "/BVSTARTUP_2024-4-2 9-5-7-123.txt"));
    // Installing the switches again clears the chosen name. Logging is then switched back on, as
    // in SetUp.
    SetTestSwitches({.logClock = [this] { return now_; }});
    DeepLogging = true;
    WriteLog(L"dated again");
    EXPECT_EQ(Name(), "BVSTARTUP_2024-4-2 9-5-7-123.txt");
}

// The expected bytes are those of a Western ANSI code page: ñ is 0xF1 and € is 0x80. The CJK
// character has no byte there and is written as '?'.
TEST_F(LogTest, AnsiBytesAndUnmappableCharacters) {
    WriteLog(L"Espa\u00f1ol \u20ac \u4e2d");
    EXPECT_NE(FileBytes().find("Espa\xf1ol \x80 ?\r\n"), std::string::npos);
}

// Whatever happens to the file between calls, each call leaves exactly what
// reading it as lines, adding the line and rewriting it with CR LF gives.
TEST_F(LogTest, ChangesByOthersAreReadBackAndNormalised) {
    WriteLog(L"a");
    std::string path = dir_.host() + "/" + Name();
    // Appends a bare LF, a bare CR and a tail with no break, all of which the next call must turn
    // into CR LF lines.
    std::ofstream(path, std::ios::app | std::ios::binary) << "foreign\nlone cr\rno end";
    WriteLog(L"b");
    EXPECT_EQ(FileBytes(),
              "2024-4-2 9-5-7-123     :  Logging begun.\r\n"
              "2024-4-2 9-5-7-123     :  a\r\n"
              "foreign\r\nlone cr\r\nno end\r\n"
              "2024-4-2 9-5-7-123     :  b\r\n");
    // The same size but other bytes (a rewrite by someone else) is also seen
    // when the time stamp moves.
    std::string bytes = FileBytes();
    // Changing one byte keeps the size the same, so only the moved write time below reveals the
    // rewrite.
    bytes[0] = '3';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() +
                                               std::chrono::seconds(5));
    WriteLog(L"c");
    EXPECT_EQ(FileBytes().substr(0, 4), "3024");
    // 29 is the length of the last line: a 23-character padded stamp, ":  ", "c" and CR LF.
    EXPECT_EQ(FileBytes().substr(FileBytes().size() - 29), "2024-4-2 9-5-7-123     :  c\r\n");
}

TEST_F(LogTest, AnUnwritableFileLosesTheLineAndTheNextCallGoesOn) {
    WriteLog(L"first");
    std::string path = dir_.host() + "/" + Name();
    std::string before = FileBytes();
    // A folder in the file's place stands for a file held by another program.
    std::filesystem::rename(path, path + ".aside");
    // Opening a folder as a file fails, so "lost" is dropped while the file itself is untouched.
    std::filesystem::create_directory(path);
    WriteLog(L"lost");
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".aside", path);
    WriteLog(L"after");
    // "lost" never appears, and the call after the failure appends normally.
    EXPECT_EQ(FileBytes(), before + "2024-4-2 9-5-7-123     :  after\r\n");
}

TEST_F(LogTest, AFailedFirstWriteStillFixesTheName) {
    std::filesystem::create_directory(dir_.host() + "/BVSTARTUP_2024-4-2 9-5-7-123.txt");
    WriteLog(L"lost");
    std::filesystem::remove(dir_.host() + "/BVSTARTUP_2024-4-2 9-5-7-123.txt");
    SetClock(T(2024, 4, 2, 9, 5, 8, 0));
    WriteLog(L"later");
    EXPECT_EQ(Name(), "BVSTARTUP_2024-4-2 9-5-7-123.txt");
    // The begin line is missing: it belonged to the failed first call, and the later line goes
    // into the name fixed then, not one made from 9-5-8-0.
    EXPECT_EQ(FileBytes(), "2024-4-2 9-5-8-0     :  later\r\n");
}

TEST_F(LogTest, ClientLogNamesBothThreads) {
    // Recording this thread as the main one makes the M and C ids equal, each right-aligned in
    // five columns.
    os::RecordMainThread();
    ClientLog(L"Connecting...");
    std::string bytes = FileBytes();
    char expected[128];
    std::snprintf(expected, sizeof expected, ":     (logg) Client: M%5u C%5u Connecting...\r\n",
                  os::MainThreadId(), os::CurrentThreadId());
    EXPECT_NE(bytes.find(expected), std::string::npos) << bytes;
}

TEST_F(LogTest, ConcurrentCallersKeepEveryLineWhole) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteLog(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) +
                         L" end");
        });
    for (auto& th : threads) th.join();
    std::string bytes = FileBytes();
    size_t lines = 0, pos = 0;
    while ((pos = bytes.find("\r\n", pos)) != std::string::npos) ++lines, pos += 2;
    // One begin line plus 4 × 200 lines gives 801 CR LF pairs, so no line was lost or split.
    EXPECT_EQ(lines, 1u + kThreads * kLines);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; i += 37) {
            // The two leading spaces are the separator's, so a match shows the text still follows
            // its prefix.
            std::string line = "  thread " + std::to_string(t) + " line " + std::to_string(i) +
                               " end\r\n";
            EXPECT_NE(bytes.find(line), std::string::npos) << line;
        }
}

}  // namespace
}  // namespace bv
