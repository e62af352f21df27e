// The partial file: the target changes only by a commit, and every other
// way out (an error, an exception, Keep) leaves the target as it was.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/fs.h"
#include "platform/partial_file.h"
#include "tests/support/scratch_dir.h"

namespace bv::fs {
namespace {

using test::ReadAll;
using test::WriteAll;

// Each way of ending a PartialFile, tried in turn against a target that holds "old".
TEST(PartialFile, OnlyACommitChangesTheTarget) {
    test::ScratchDir dir;
    const std::wstring target = dir / L"zoded.___";
    // For a short path the partial name is the target's name with ".part" appended.
    const std::wstring part = PartialFile::NameFor(target);
    EXPECT_EQ(part, target + L".part");

    enum class End { Commit, Destroy, Throw, Discard, Keep };
    struct Case {
        const char* what;
        End end;
        std::string expectTarget;  // what the target holds afterwards
        bool partLeft;
    };
    const Case cases[] = {
        {"commit", End::Commit, "new", false},
        {"destroyed unfinished", End::Destroy, "old", false},
        {"an exception on the way", End::Throw, "old", false},
        {"discarded", End::Discard, "old", false},
        {"kept for later", End::Keep, "old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from "old" and no partial file, so one left by an earlier case cannot
        // be taken for this one's.
        WriteAll(target, "old");
        if (FileExists(part)) {
            ASSERT_TRUE(RemoveFile(part));
        }
        // The try makes the Throw case leave by unwinding through p's destructor, the same as
        // Destroy but through an exception.
        try {
            PartialFile p(target);
            ASSERT_TRUE(p.Create());
            ASSERT_TRUE(p.file().Write("new"));
            // While the part is being written, the target keeps its old contents.
            EXPECT_EQ(ReadAll(target), "old") << "the target is untouched while the part is written";
            switch (c.end) {
                case End::Commit: ASSERT_TRUE(p.Commit()); break;
                // p goes out of scope without Commit, Discard or Keep, so its destructor decides
                // what is left.
                case End::Destroy: break;
                case End::Throw: throw std::runtime_error("cut");
                case End::Discard: p.Discard(); break;
                case End::Keep: p.Keep(); break;
            }
        } catch (const std::runtime_error&) {
        }
        // Only Commit puts "new" in place; every other ending keeps "old", and only Keep leaves
        // the partial file behind.
        EXPECT_EQ(ReadAll(target), c.expectTarget);
        EXPECT_EQ(FileExists(part), c.partLeft);
    }
}

// Keep leaves the partial file for a later writer; a new PartialFile for the same target picks it
// up with Continue.
TEST(PartialFile, AKeptFileIsContinuedByTheNextWriter) {
    test::ScratchDir dir;
    const std::wstring target = dir / L"basefiles.zip";
    {
        PartialFile first(target);
        ASSERT_TRUE(first.Create());
        ASSERT_TRUE(first.file().Write("0123"));
        first.Keep();
    }
    PartialFile second(target);
    // Continue opens the kept part and returns its length, here the 4 bytes "0123".
    Result<uint64_t> have = second.Continue();
    ASSERT_TRUE(have);
    EXPECT_EQ(have.value(), 4u);
    // After Continue the file position is at the end, so the new bytes follow the kept ones.
    ASSERT_TRUE(second.file().Write("4567")) << "written at the end";
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(ReadAll(target), "01234567");
    EXPECT_FALSE(FileExists(PartialFile::NameFor(target)));

    // A target with no partial file, created or kept, for the cases below.
    PartialFile none(dir / L"never.bin");
    EXPECT_FALSE(none.Continue()) << "nothing kept, nothing to continue";
    EXPECT_FALSE(none.Commit()) << "nothing written, nothing to put in place";
    // Neither failed call may leave a file with the target's name.
    EXPECT_FALSE(FileExists(dir / L"never.bin"));
}

// A commit refused by the system keeps the part, so a second Commit can succeed, and the
// destructor removes it if none does.
TEST(PartialFile, AFailedCommitLeavesThePartForAnotherTryOrTheRollBack) {
    test::ScratchDir dir;
    const std::wstring target = dir / L"sub";
    // A non-empty folder with the target's name makes the commit's rename fail.
    ASSERT_TRUE(ForceDirectories(target + L"\\inner"));  // a non-empty folder in the way
    {
        PartialFile p(target);
        ASSERT_TRUE(p.Create());
        ASSERT_TRUE(p.file().Write("x"));
        Result<void> committed = p.Commit();
        ASSERT_FALSE(committed);
        // The refusal comes from the system, so it carries the system's code.
        EXPECT_TRUE(committed.error().HasSystemCode());
        EXPECT_TRUE(FileExists(p.path())) << "kept until the object is done with it";
        ASSERT_TRUE(RemoveFolder(target + L"\\inner"));
        ASSERT_TRUE(RemoveFolder(target));
        ASSERT_TRUE(p.Commit()) << "a second try once the way is clear";
    }
    EXPECT_EQ(ReadAll(target), "x");

    // The same blocked commit, but with no second try: the part must be gone once p is destroyed.
    const std::wstring blocked = dir / L"blocked";
    ASSERT_TRUE(ForceDirectories(blocked + L"\\inner"));
    {
        PartialFile p(blocked);
        ASSERT_TRUE(p.Create());
        EXPECT_FALSE(p.Commit());
    }
    EXPECT_FALSE(FileExists(PartialFile::NameFor(blocked))) << "rolled back at the end";
}

// From the last write (and the check of what was written) to the rename
// the partial file stays open sharing no writing: on Windows no other
// writer gets at it, and what was checked is what takes the target's place,
// over a target that was there, the partial name gone.
TEST(PartialFile, WhatWasCheckedIsWhatIsPutInPlace) {
    // Checks that during a commit no other writer can reach the partial file, and that the file
    // checked is the one that replaces the target.
    test::ScratchDir dir;
    const std::wstring target = dir / L"zoded.___";
    WriteAll(target, "old");
    // Both ways of reaching the same bytes, created in one go or continued after a Keep, must end
    // the same.
    for (bool continued : {false, true}) {
        SCOPED_TRACE(continued ? "continued" : "created");
        PartialFile p(target);
        if (continued) {
            PartialFile first(target);
            ASSERT_TRUE(first.Create());
            ASSERT_TRUE(first.file().Write("chec"));
            first.Keep();
            ASSERT_TRUE(p.Continue());
            ASSERT_TRUE(p.file().Write("ked"));
        } else {
            ASSERT_TRUE(p.Create());
            ASSERT_TRUE(p.file().Write("checked"));
        }
#ifdef _WIN32
        // On Windows every writing mode is refused while p holds the part.
        for (FileMode mode : {FileMode::ReadWrite, FileMode::Create, FileMode::CreateExclusive}) {
            File other;
            EXPECT_FALSE(other.Open(p.path(), mode)) << "another writer got at the partial file";
        }
#endif
        File reader;
        // Readers are let in, so the written bytes can be checked before the commit.
        ASSERT_TRUE(reader.Open(p.path(), FileMode::Read)) << "readers are let in";
        ASSERT_TRUE(reader.Close());
        ASSERT_TRUE(p.Commit());
        // After the commit p holds no open file.
        EXPECT_FALSE(p.IsOpen());
        EXPECT_EQ(ReadAll(target), "checked");
        EXPECT_FALSE(FileExists(p.path()));
        // Puts "old" back so the second round replaces an existing target as well.
        WriteAll(target, "old");
    }
}

// When appending ".part" would make the path too long, the partial file gets a shorter name that
// is the same every time for the same target.
TEST(PartialFile, ATargetNameTooLongForTheSuffixGetsAShortStableName) {
    test::ScratchDir dir;
    // A name that leaves room for the target but not for ".part".
    std::wstring target = dir.root();
    while (!PathTooLong(FullPath(target + L".part"))) target += L'x';
    ASSERT_FALSE(PathTooLong(FullPath(target)));
    const std::wstring part = PartialFile::NameFor(target);
    EXPECT_FALSE(PathTooLong(FullPath(part)));
    // The short name keeps the text of the scratch root and puts "~" right after it.
    EXPECT_EQ(part.substr(0, dir.root().size() + 1), dir.root() + L"~");
    // Asking a second time gives the same name, so a later writer can find a part that was kept.
    EXPECT_EQ(part, PartialFile::NameFor(target)) << "the same target finds the same name";
}

}  // namespace
}  // namespace bv::fs
