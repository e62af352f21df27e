// Errors: a code is told apart by its module as well as its number, and only
// a system code is put into words as one.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/error.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace bv {
namespace {

// Two modules whose codes share their numbers.
enum class FirstModuleError { Broken = 1, Other };
enum class SecondModuleError { Broken = 1 };

#ifdef _WIN32
constexpr uint32_t kNoSuchFile = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr uint32_t kNoSuchFile = ENOENT;
#endif

TEST(ErrorTest, CodesOfDifferentModulesNeverMatch) {
    Error e(FirstModuleError::Broken, L"x");
    EXPECT_TRUE(e.Is(FirstModuleError::Broken));
    EXPECT_FALSE(e.Is(FirstModuleError::Other));
    EXPECT_FALSE(e.Is(SecondModuleError::Broken)) << "the same number in another module is another code";
    EXPECT_TRUE(e.code.IsOf<FirstModuleError>());
    EXPECT_FALSE(e.code.IsOf<SecondModuleError>());
    EXPECT_EQ(e.code.As<FirstModuleError>(), FirstModuleError::Broken);
    EXPECT_TRUE(e.code == FirstModuleError::Broken);

    // A failure with no code of ours matches none, not even by its number.
    Error bare(SystemCode(1), L"y");
    EXPECT_FALSE(bare.code);
    EXPECT_FALSE(bare.Is(FirstModuleError::Broken));
    EXPECT_FALSE(bare.code.IsOf<FirstModuleError>());
    EXPECT_FALSE(Error().code);
}

TEST(ErrorTest, NativeKeepsItsKind) {
    struct Case {
        Native made;
        NativeKind kind;
        uint32_t value;
    } cases[] = {
        {SystemCode(5), NativeKind::System, 5},
        {ZlibStatus(-3), NativeKind::Zlib, static_cast<uint32_t>(-3)},
        {HttpStatus(404), NativeKind::HttpStatus, 404},
        {RemoteFault(-1), NativeKind::RemoteFault, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Error e(FirstModuleError::Other, c.made, L"d");
        EXPECT_EQ(e.nativeKind, c.kind);
        EXPECT_EQ(e.native, c.value);
        EXPECT_EQ(e.detail, L"d");
        EXPECT_TRUE(e.Is(FirstModuleError::Other));
    }
}

// The same number reads as the system's text only when it is a system code:
// an HTTP status 2 or a fault code 2 is not "file not found".
TEST(ErrorTest, OnlySystemCodesAreWordedAsSystemErrors) {
    const std::wstring system = os::SystemErrorText(kNoSuchFile);
    ASSERT_FALSE(system.empty());
    struct Case {
        Error error;
        std::wstring native, whole;
    } cases[] = {
        {Error(SystemCode(kNoSuchFile), L"C:\\a.txt"), system, L"C:\\a.txt: " + system},
        {Error(FirstModuleError::Broken, SystemCode(kNoSuchFile), L"step"), system, L"step: " + system},
        {Error(FirstModuleError::Broken, HttpStatus(static_cast<int>(kNoSuchFile)), L"HTTP/1.1 2"), L"", L"HTTP/1.1 2"},
        {Error(FirstModuleError::Broken, RemoteFault(static_cast<int32_t>(kNoSuchFile)), L"fault"), L"", L"fault"},
        {Error(FirstModuleError::Broken, ZlibStatus(static_cast<int>(kNoSuchFile)), L"inflate"), L"", L"inflate"},
        {Error(FirstModuleError::Broken, L"no number"), L"", L"no number"},
        {Error(L"a note"), L"", L"a note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(os::ToUtf8(c.whole));
        EXPECT_EQ(os::NativeText(c.error), c.native);
        EXPECT_EQ(os::ErrorText(c.error), c.whole);
    }
}

// A refused file call is read through the one helper: its error carries the
// system's code as a system code and no code of ours.
TEST(ErrorTest, RefusedCallsCarryTheLastSystemError) {
    Result<uint64_t> size = fs::OpenedFileSize(L"C:\\surely\\not\\here.txt");
    ASSERT_FALSE(size);
    EXPECT_FALSE(size.error().code);
    EXPECT_EQ(size.error().nativeKind, NativeKind::System);
    EXPECT_NE(size.error().native, 0u);
    EXPECT_EQ(os::NativeText(size.error()), os::SystemErrorText(size.error().native));
}

}  // namespace
}  // namespace bv
