// The file services in both builds: a refused call carries the system's own
// code (errno natively, a Win32 error under Wine), and one file type covers
// streaming, exclusive creation and emptying.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/support/scratch_dir.h"

#ifndef _WIN32
#include <cerrno>
#endif

namespace bv::fs {
namespace {

#ifdef _WIN32
// On Windows the expected codes are Win32 error numbers, and a file standing where a folder is
// wanted is reported the same way as a name that already exists, so kFileInTheWay takes kExists's
// value here.
constexpr uint32_t kNotFound = 2, kPathNotFound = 3, kDenied = 5, kSharing = 32, kExists = 183,
                   kFileInTheWay = kExists;
#else
// Natively a missing file and a missing folder both come back as ENOENT, so kNotFound and
// kPathNotFound share a value, while a file in the middle of a path gives ENOTDIR.
constexpr uint32_t kNotFound = ENOENT, kPathNotFound = ENOENT, kExists = EEXIST, kFileInTheWay = ENOTDIR;
#endif

// Gives every case the same return type whatever Result<T> the call produced, so the table can
// hold calls of different kinds.
template <class T>
Error ErrorOf(const Result<T>& r) {
    // A call that unexpectedly succeeded yields a placeholder whose detail says so, instead of
    // reading error() from a successful Result.
    return r ? Error(L"<succeeded>") : r.error();
}

// Each refused call must report only a system code, with NativeKind::System, the expected native
// number and, where the call names one path, that path as its detail.
TEST(FileServices, RefusalsCarryTheSystemsCode) {
    // a.txt and b.txt give the rename a destination that exists and the folder cases a file in the
    // way; sub is the folder that Create is aimed at.
    test::ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / L"a.txt", "a"));
    ASSERT_TRUE(WriteFile(dir / L"b.txt", "b"));
    ASSERT_TRUE(ForceDirectories(dir / L"sub"));
    struct Case {
        const char* what;
        // A deferred call, so each case runs only inside the loop and in table order; the
        // held-file case depends on opening its file at that moment.
        std::function<Error()> call;
        uint32_t native;
        std::wstring detail;  // the path named, when the call names one
    };
    // Declared outside the lambdas and captured by reference, so the exclusive handle stays open
    // while the second Open runs and until the test ends.
    File held;
    std::vector<Case> cases = {
        {"ReadFile of a missing file", [&] { return ErrorOf(ReadFile(dir / L"none")); }, kNotFound,
         dir / L"none"},
        {"RemoveFile of a missing file", [&] { return ErrorOf(RemoveFile(dir / L"none")); }, kNotFound,
         dir / L"none"},
        {"OpenedFileSize of a missing file", [&] { return ErrorOf(OpenedFileSize(dir / L"none")); },
         kNotFound, dir / L"none"},
        {"AppendFile to a missing file", [&] { return ErrorOf(AppendFile(dir / L"none", "x")); },
         kNotFound, dir / L"none"},
        {"Open in a missing folder",
         [&] { return ErrorOf(File().Open(dir / L"no\\a.txt", FileMode::Read)); }, kPathNotFound,
         dir / L"no\\a.txt"},
        {"RenameFile onto an existing file", [&] { return ErrorOf(RenameFile(dir / L"a.txt", dir / L"b.txt")); },
         kExists, L""},
        {"ForceDirectories through a file", [&] { return ErrorOf(ForceDirectories(dir / L"a.txt\\sub")); },
         kFileInTheWay, dir / L"a.txt\\sub"},
        {"ForceDirectories onto a file", [&] { return ErrorOf(ForceDirectories(dir / L"a.txt")); }, kExists,
         dir / L"a.txt"},
        {"GetAttributes of a missing file", [&] { return ErrorOf(GetAttributes(dir / L"none")); }, kNotFound,
         dir / L"none"},
#ifdef _WIN32
        {"Create over a folder", [&] { return ErrorOf(File().Open(dir / L"sub", FileMode::Create)); },
         kDenied, dir / L"sub"},
        {"CreateExclusive of a file held exclusively",
         [&] {
             // If the exclusive create itself fails, a placeholder comes back so the case is
             // reported instead of testing a sharing refusal that never happened.
             if (!held.Open(dir / L"held.txt", FileMode::CreateExclusive)) return Error(L"<not held>");
             return ErrorOf(File().Open(dir / L"held.txt", FileMode::Read));
         },
         kSharing, dir / L"held.txt"},
#else
        {"Create over a folder", [&] { return ErrorOf(File().Open(dir / L"sub", FileMode::Create)); },
         static_cast<uint32_t>(EISDIR), dir / L"sub"},
        {"MakeFoldersWithin through a file",
         [&] { return ErrorOf(MakeFoldersWithin(dir / L"", L"a.txt\\sub", true)); },
         static_cast<uint32_t>(ENOTDIR), L""},
#endif
    };
    // SCOPED_TRACE names the case in any failure message, since every case runs through the same
    // checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error e = c.call();
        // e.code empty means the refusal carries none of the program's own codes, only the
        // system's.
        EXPECT_FALSE(e.code) << "a file call's refusal has no code of ours";
        EXPECT_EQ(e.nativeKind, NativeKind::System);
        EXPECT_EQ(e.native, c.native);
        // An empty detail skips the path check: the rename names two paths and MakeFoldersWithin
        // takes a root and a relative name, so neither has one path to compare.
        if (!c.detail.empty()) {
            EXPECT_EQ(e.detail, c.detail);
        }
    }
    // The refused rename left both files as they were.
    Result<std::string> b = ReadFile(dir / L"b.txt");
    // The rename onto b.txt was refused, and b.txt still holding "b" shows the refusal did not
    // overwrite it.
    ASSERT_TRUE(b);
    EXPECT_EQ(b.value(), "b");
}

// The names Windows opens as devices, in any letter case, with an extension
// and with the blanks and dots it strips from a name's end; and names that
// only look like them.
TEST(FileServices, DeviceNamesAreKnownWhateverTheirDressing) {
    struct Case {
        const wchar_t* name;
        bool device;
    } cases[] = {
        {L"CON", true},        {L"prn", true},          {L"Aux", true},          {L"nul", true},
        {L"COM1", true},       {L"com9", true},         {L"LPT1", true},         {L"lpt9", true},
        {L"con.txt", true},    {L"Aux.dat.gz", true},   {L"NUL.", true},         {L"PRN. ", true},
        {L"COM1 ", true},      {L"lpt9.log..", true},   {L"CON .txt", true},     {L"CONIN$", true},
        {L"conout$.x", true},  {L"COM\u00B9", true},    {L"LPT\u00B3.txt", true},
        {L"", false},          {L"COM", false},         {L"COM10", false},       {L"COM10.txt", false},
        {L"LPTx", false},      {L"console.txt", false}, {L"nullx", false},       {L"auxiliary", false},
        {L"xCON", false},      {L"con_1.txt", false},   {L".con", false},        {L"COM\u00B4", false},
    };
    // The empty name is among the cases and must give false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsDeviceName(c.name), c.device);
    }
}

// Checks that one File handles an exclusive create, emptying, truncation at the current position
// and reading to the end.
TEST(FileServices, OneFileTypeStreamsCreatesExclusivelyAndEmpties) {
    test::ScratchDir dir;
    const std::wstring path = dir / L"f.bin";
    {
        File f;
        // CreateExclusive succeeds here because the scratch folder is fresh and f.bin does not
        // exist yet.
        ASSERT_TRUE(f.Open(path, FileMode::CreateExclusive));
        ASSERT_TRUE(f.Write("first attempt"));
        // Empty drops "first attempt" while the file stays open, so only "retry" is left and the
        // size checked below is its 5 bytes.
        ASSERT_TRUE(f.Empty());
        ASSERT_TRUE(f.Write("retry"));
        ASSERT_TRUE(f.Close());
        // After Close the object reports no open file.
        EXPECT_FALSE(f.IsOpen());
    }
    // Asked by path after the file is closed, the size is 5, the length of "retry".
    Result<uint64_t> size = OpenedFileSize(path);
    ASSERT_TRUE(size);
    EXPECT_EQ(size.value(), 5u);

    File f;
    ASSERT_TRUE(f.Open(path, FileMode::ReadWrite));
    // Seek(3) then Truncate cuts the file at the current position: "retry" becomes "ret".
    ASSERT_TRUE(f.Seek(3));
    ASSERT_TRUE(f.Truncate());
    ASSERT_TRUE(f.Seek(0));
    char buf[8] = {};
    // The buffer holds 8 bytes but only 3 remain, so ReadFull reports a short count at the end of
    // the file rather than failing.
    Result<size_t> got = f.ReadFull(buf, sizeof buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, got.value()), "ret");
    // A read at the end of the file succeeds with 0 bytes instead of an error.
    got = f.Read(buf, sizeof buf);  // at the end
    ASSERT_TRUE(got);
    EXPECT_EQ(got.value(), 0u);
    // Size asked through the open handle already shows the truncated length of 3.
    Result<uint64_t> length = f.Size();
    ASSERT_TRUE(length);
    EXPECT_EQ(length.value(), 3u);
}

}  // namespace
}  // namespace bv::fs
