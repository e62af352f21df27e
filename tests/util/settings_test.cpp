// The settings store against the system's registry, profile functions and
// shared documents folder (under Wine: the build tree's prefix; natively:
// the stand-ins on a scratch drive C:), with failing services put behind the
// same interfaces for the cases a Wine user cannot produce.
#include "util/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/fs.h"
#include "platform/os.h"
#include "base/error.h"
#include "util/error.h"
#include "util/test_switches.h"
#ifndef _WIN32
#include "tests/support/scratch_dir.h"
#endif

namespace bv {
namespace {

using platform::kHkeyLocalMachine;

// The machine key the store mirrors into. Clean deletes it before and after each test.
const wchar_t kKey[] = L"\\SOFTWARE\\Harrow Lane Software";

std::wstring SettingsFolder() {
    return platform::CommonDocumentsFolder() + L"\\Harrow Lane Software";
}
// The INI file inside the shared documents folder, where reads are answered.
std::wstring IniPath() { return SettingsFolder() + L"\\BVVersion.ini"; }

std::string IniText() {
    Result<std::string> bytes = fs::ReadFile(IniPath());
    // "<no file>" lets comparisons show a missing file instead of failing the read.
    return bytes ? bytes.value() : "<no file>";
}

std::wstring IniValue(const std::wstring& key) {
    // Reads through the system's profile functions rather than profile_, so checks still work
    // while writes are refused. "<absent>" marks a missing key.
    return platform::SystemProfile().ReadString(IniPath(), L"Registry", key, L"<absent>");
}

std::optional<std::wstring> RegistryValue(const std::wstring& name) {
    // Uses the system registry, not registry_, so refuseOpen and failWrites do not hide what the
    // store really wrote. Returns nothing when the key cannot be opened or the value is missing.
    auto key = platform::SystemRegistry().CreateKey(kHkeyLocalMachine, kKey, platform::kKeyAllAccess);
    std::wstring value;
    if (!key || !key->GetString(name, value)) return std::nullopt;
    return value;
}

// Encodes each character low byte first, plus a terminating NUL, as a REG_EXPAND_SZ value is
// stored. Only the low 16 bits of each wchar_t are kept.
std::string Utf16(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text + L'\0') {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

// The system's registry, except that it may refuse every opening (a user
// without rights on the machine key) or refuse writing some values.
class ScriptedRegistry : public platform::Registry {
public:
    bool refuseOpen = false;
    std::wstring failWritesExcept;  // when set, only this value can be written
    bool failWrites = false;

    // A refused open returns nullptr, as a denied open would. Otherwise the system key is wrapped
    // so its writes pass through the owner's flags.
    std::unique_ptr<platform::RegistryKey> CreateKey(uint32_t root, const std::wstring& subKey,
                                                     uint32_t access) override {
        if (refuseOpen) return nullptr;
        auto key = platform::SystemRegistry().CreateKey(root, subKey, access);
        return key ? std::make_unique<Key>(std::move(key), *this) : nullptr;
    }
    bool DeleteKey(uint32_t root, const std::wstring& subKey) override {
        return platform::SystemRegistry().DeleteKey(root, subKey);
    }

private:
    // Only SetString is filtered. Raw writes, reads, listing and flushing go straight to the
    // system key.
    class Key : public platform::RegistryKey {
    public:
        Key(std::unique_ptr<platform::RegistryKey> inner, ScriptedRegistry& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        bool SetString(const std::wstring& name, const std::wstring& value) override {
            // While failWrites is set, a name is written only if it equals failWritesExcept. With
            // the exception empty, every non-empty name is refused.
            if (owner_.failWrites && name != owner_.failWritesExcept) return false;
            return inner_->SetString(name, value);
        }
        bool SetRaw(const std::wstring& name, uint32_t type, const std::string& bytes) override {
            return inner_->SetRaw(name, type, bytes);
        }
        std::vector<platform::RegistryValueInfo> Values() override { return inner_->Values(); }
        bool GetString(const std::wstring& name, std::wstring& value) override {
            return inner_->GetString(name, value);
        }
        void Flush() override { inner_->Flush(); }

    private:
        std::unique_ptr<platform::RegistryKey> inner_;
        // Held by reference, so flags changed after a key was opened still apply to it.
        ScriptedRegistry& owner_;
    };
};

// The system's profile functions, except that writes may be refused.
class ScriptedProfile : public platform::ProfileFile {
public:
    bool refuseWrites = false;
    std::wstring ReadString(const std::wstring& path, const std::wstring& section,
                            const std::wstring& key, const std::wstring& fallback) override {
        return platform::SystemProfile().ReadString(path, section, key, fallback);
    }
    bool WriteString(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                     const std::wstring& value) override {
        // A refused write returns false without reaching the file.
        return !refuseWrites && platform::SystemProfile().WriteString(path, section, key, value);
    }
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // On non-Windows hosts, drive C: maps to a scratch folder and the shared documents folder
        // is created there.
        scratch_ = std::make_unique<test::ScratchDir>();
        fs::MapDrive(L'C', scratch_->host());
        ASSERT_TRUE(fs::ForceDirectories(platform::CommonDocumentsFolder()));
#endif
        // Removes any key, file or folder left by an earlier run, which would otherwise count as
        // already seeded.
        Clean();
        NewProcess();
    }
    void TearDown() override {
        SetTestSwitches();
        Clean();
    }
    // The store as a fresh process finds it, over the test's services.
    void NewProcess(std::function<std::wstring()> documents = nullptr) {
        // Installing the switches again is how a test stands in for a fresh process. A null
        // documents function leaves the default folder.
        SetTestSwitches({.registry = &registry_, .profile = &profile_, .commonDocuments = std::move(documents)});
    }
    void Clean() {
        platform::SystemRegistry().DeleteKey(kHkeyLocalMachine, kKey);
        (void)fs::RemoveFile(IniPath());
        (void)fs::RemoveFolder(SettingsFolder());
        // Each test relies on starting without the settings folder.
        ASSERT_FALSE(fs::Stat(SettingsFolder()).exists);
    }
    std::unique_ptr<platform::RegistryKey> MachineKey() {
        return platform::SystemRegistry().CreateKey(kHkeyLocalMachine, kKey,
                                                    platform::kKeyAllAccess);
    }
    // Expects `call` to raise AppError of `kind` with `message`.
    template <class F>
    void ExpectRaised(F call, const std::wstring& kind, const std::wstring& message) {
        // Any other exception type propagates and fails the test.
        try {
            call();
            ADD_FAILURE() << "no error raised";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.message(), message);
        }
    }

    ScriptedRegistry registry_;
    ScriptedProfile profile_;
#ifndef _WIN32
    std::unique_ptr<test::ScratchDir> scratch_;
#endif
};

// The refused open makes this user a non-writer. The first read creates the folder and a file
// holding only the IniVersion=1 mark. Later writes go to the INI alone, and no probe value is left
// in the registry.
TEST_F(SettingsTest, FirstUseByNonWriterCreatesMarkedFileAndWritesIniOnly) {
    registry_.refuseOpen = true;
    EXPECT_EQ(ReadSetting(L"BVDir"), L"");
    EXPECT_TRUE(fs::DirectoryExists(SettingsFolder()));
    EXPECT_EQ(IniText(), "[Registry]\r\nIniVersion=1\r\n");

    WriteSetting(L"BVDir", L"C:\\Farm", kHkeyLocalMachine);
    EXPECT_EQ(ReadSetting(L"BVDir"), L"C:\\Farm");
    EXPECT_EQ(RegistryValue(L"BVDir"), std::nullopt);
    EXPECT_EQ(RegistryValue(L"TestAdmin"), std::nullopt);
}

TEST_F(SettingsTest, WriterSeedsStringValuesOnceAndMirrorsWrites) {
    {
        auto key = MachineKey();
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetString(L"BVDir", L"C:\\Farm"));
        // The expand-string, DWORD and binary values are left out of the INI when seeding.
        ASSERT_TRUE(key->SetRaw(L"Tools", platform::kRegExpandSz, Utf16(L"%SystemRoot%\\x")));
        ASSERT_TRUE(key->SetRaw(L"Runs", platform::kRegDword, std::string("\x05\0\0\0", 4)));
        ASSERT_TRUE(key->SetRaw(L"Blob", platform::kRegBinary, "ab"));
        ASSERT_TRUE(key->SetString(L"IniVersion", L"7"));
        ASSERT_TRUE(key->SetString(L"Lang", L"ita"));
    }
    EXPECT_EQ(ReadSetting(L"Lang"), L"ita");
    // The writer's probe value stays in the registry and is copied into the INI with the rest.
    EXPECT_EQ(RegistryValue(L"TestAdmin"), L"OK");
    // Only the REG_SZ values, in the registry's order; the copied "IniVersion"
    // is overwritten by the mark.
    EXPECT_EQ(IniText(),
              "[Registry]\r\nBVDir=C:\\Farm\r\nIniVersion=1\r\nLang=ita\r\nTestAdmin=OK\r\n");

    // Reads never fall back to the registry, and a marked file is not seeded
    // again, not even by a new process.
    ASSERT_TRUE(MachineKey()->SetString(L"Late", L"x"));
    // A value added after seeding is not seen, because reads answer only from the INI.
    EXPECT_EQ(ReadSetting(L"Late"), L"");
    NewProcess();
    EXPECT_EQ(ReadSetting(L"Late"), L"");

    // For a writer, a write lands in both the INI and the registry.
    WriteSetting(L"BVDir", L"D:\\New", kHkeyLocalMachine);
    EXPECT_EQ(IniValue(L"BVDir"), L"D:\\New");
    EXPECT_EQ(RegistryValue(L"BVDir"), L"D:\\New");
}

TEST_F(SettingsTest, AnyMarkCountsAsSeeded) {
    ASSERT_TRUE(fs::ForceDirectories(SettingsFolder()));
    // A mark other than 1 still stops seeding, so neither the registry's BVDir nor the probe is
    // copied.
    ASSERT_TRUE(fs::WriteFile(IniPath(), "[Registry]\r\nIniVersion=2\r\n"));
    ASSERT_TRUE(MachineKey()->SetString(L"BVDir", L"C:\\Farm"));
    EXPECT_EQ(ReadSetting(L"BVDir"), L"");
    EXPECT_EQ(IniValue(L"TestAdmin"), L"<absent>");
    EXPECT_EQ(IniValue(L"IniVersion"), L"2");
}

TEST_F(SettingsTest, LongValueReadsBackCutTo2047Characters) {
    std::wstring value;
    for (int i = 0; i < 3000; ++i) value.push_back(static_cast<wchar_t>(L'a' + i % 26));
    WriteSetting(L"Long", value, kHkeyLocalMachine);
    // 3000 characters are written, but a read returns only the first 2047. The registry keeps the
    // whole value.
    EXPECT_EQ(ReadSetting(L"Long"), value.substr(0, 2047));
    EXPECT_EQ(RegistryValue(L"Long"), value);
}

TEST_F(SettingsTest, FailedMirrorWriteRaisesAfterTheIniWrite) {
    registry_.failWrites = true;
    registry_.failWritesExcept = L"TestAdmin";  // the probe still succeeds
    ExpectRaised([] { WriteSetting(L"BVDir", L"C:\\X", kHkeyLocalMachine); },
                 L"ERegistryException", L"Failed to set data for 'BVDir'");
    EXPECT_EQ(IniValue(L"BVDir"), L"C:\\X");
}

TEST_F(SettingsTest, FailedProbeWriteMeansNotWritable) {
    registry_.failWrites = true;  // the key opens, but "TestAdmin" cannot be set
    // A probe that cannot be written marks the user as a non-writer, so no error is raised and
    // only the INI changes.
    WriteSetting(L"BVDir", L"C:\\X", kHkeyLocalMachine);
    EXPECT_EQ(IniValue(L"BVDir"), L"C:\\X");
    EXPECT_EQ(RegistryValue(L"BVDir"), std::nullopt);
}

TEST_F(SettingsTest, RefusedIniWritesRaiseAndSeedingIsRetried) {
    profile_.refuseWrites = true;
    ExpectRaised([] { (void)ReadSetting(L"BVDir"); }, L"EIniFileException",
                 L"Unable to write to " + IniPath());
    // The mark was not written, so the next read tries seeding again.
    EXPECT_EQ(IniValue(L"IniVersion"), L"<absent>");

    profile_.refuseWrites = false;
    EXPECT_EQ(ReadSetting(L"BVDir"), L"");
    EXPECT_EQ(IniValue(L"IniVersion"), L"1");

    profile_.refuseWrites = true;
    ExpectRaised([] { WriteSetting(L"BVDir", L"C:\\X", kHkeyLocalMachine); },
                 L"EIniFileException", L"Unable to write to " + IniPath());
    // The INI write is refused before the registry is touched, so the value never reaches the
    // registry.
    EXPECT_EQ(RegistryValue(L"BVDir"), std::nullopt);
}

TEST_F(SettingsTest, SettingsFolderThatCannotBeCreatedRaisesAndIsRetried) {
    std::wstring documents = L"C:\\no-such-folder\\Documents";
    // The lambda captures documents by reference, so changing it below redirects the store without
    // a new process.
    NewProcess([&] { return documents; });
#ifdef _WIN32
    // ERROR_PATH_NOT_FOUND on Windows and ENOENT elsewhere are both what creating a folder under a
    // missing parent reports.
    const uint32_t kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
#else
    const uint32_t kPathNotFound = ENOENT;
#endif
    ExpectRaised([] { (void)ReadSetting(L"BVDir"); }, L"EInOutError",
                 os::SystemErrorText(kPathNotFound));

    documents = platform::CommonDocumentsFolder();
    // The folder creation that failed before is retried, and seeding then succeeds.
    EXPECT_EQ(ReadSetting(L"BVDir"), L"");
    EXPECT_EQ(IniValue(L"IniVersion"), L"1");
}

}  // namespace
}  // namespace bv
