// The installation record and the uninstall's rules over a fake file system:
// unchanged, changed, missing and unrecorded files, files held open, a
// shortcut taken over by another installation, the running uninstaller;
// and the record on a real disk as `sha256sum -c` reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "app/install_record.h"
#include "app/uninstall_entry.h"
#include "platform/os.h"
#include "tests/support/scratch_dir.h"

namespace bv {
namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256("abc")

// Files by upper-cased path. A held file can be neither read nor removed (a
// file open without sharing); a busy one can be read but not removed (a
// running program).
class FakeFiles : public InstallFiles {
public:
    std::map<std::wstring, std::string> files;
    std::set<std::wstring> held, busy, folders;
    std::map<std::wstring, std::wstring> links;  // shortcut -> target
    int writes = 0;

    static std::wstring Key(const std::wstring& path) { return os::UpperLocale(path); }
    void Put(const std::wstring& path, const std::string& bytes) { files[Key(path)] = bytes; }
    bool Has(const std::wstring& path) const { return files.count(Key(path)) != 0; }
    std::string Get(const std::wstring& path) const { return files.at(Key(path)); }

    bool Exists(const std::wstring& path) override { return Has(path); }
    Result<std::string> Sha256(const std::wstring& path) override {
        if (held.count(Key(path))) return Error(SystemCode(32), path);
        if (!Has(path)) return Error(SystemCode(2), path);
        // A digest that depends on every byte is all the rules need; "abc"
        // gets its real one, so the record shows sha256sum's format.
        const std::string& bytes = Get(path);
        if (bytes == "abc") return kAbc;
        std::string hex = "00";
        for (unsigned char c : bytes) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        hex.resize(64, '0');
        return hex;
    }
    Result<std::string> Read(const std::wstring& path) override {
        if (held.count(Key(path))) return Error(SystemCode(32), path);
        if (!Has(path)) return Error(SystemCode(2), path);
        return Get(path);
    }
    Result<void> Write(const std::wstring& path, std::string_view bytes) override {
        ++writes;
        Put(path, std::string(bytes));
        return {};
    }
    Result<void> Remove(const std::wstring& path) override {
        if (held.count(Key(path)) || busy.count(Key(path))) return Error(SystemCode(5), path);
        if (!files.erase(Key(path))) return Error(SystemCode(2), path);
        return {};
    }
    Result<void> RemoveFolder(const std::wstring& path) override {
        std::wstring prefix = Key(path) + L"\\";
        for (const auto& [name, bytes] : files)
            if (name.compare(0, prefix.size(), prefix) == 0) return Error(SystemCode(145), path);
        folders.insert(Key(path));
        return {};
    }
    std::optional<std::wstring> LinkTarget(const std::wstring& link) override {
        auto it = links.find(Key(link));
        if (it == links.end()) return std::nullopt;
        return it->second;
    }
};

const std::wstring kFolder = L"C:\\BV500\\";
const std::wstring kLink = L"C:\\Users\\op\\Desktop\\Bovista 500.lnk";

// An installation as the wizard leaves it, with the operator's herd file
// beside it.
void Install(FakeFiles& fs) {
    fs.Put(kFolder + L"ZODed.exe", "program");
    fs.Put(kFolder + L"bvlang.ita", "language");
    fs.Put(kFolder + L"worklist.lst", "abc");
    fs.Put(kFolder + L"Data\\STOCK1.DAT", "stock");
    fs.Put(kFolder + kUninstallerName, "uninstaller");
    fs.Put(kLink, "link");
    fs.links[FakeFiles::Key(kLink)] = kFolder + L"ZODed.exe";
    Result<InstallRecord> record =
        WriteInstallRecord(kFolder,
                           {L"ZODed.exe", L"bvlang.ita", L"worklist.lst", L"Data\\STOCK1.DAT", kUninstallerName,
                            L"bvsires.usa"},  // not there: not recorded
                           {kLink}, fs);
    ASSERT_TRUE(record) << os::ToUtf8(record.error().detail);
    ASSERT_EQ(record.value().files.size(), 5u);
    fs.Put(kFolder + L"Herd 12.dat", "the farmer's herd");
}

TEST(InstallRecord, WrittenInSha256sumFormatAndMergedByALaterInstallation) {
    FakeFiles fs;
    Install(fs);
    std::string text = fs.Get(kFolder + kRecordName);
    EXPECT_NE(text.find("\n" + kAbc + "  worklist.lst\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Data/STOCK1.DAT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# shortcut " + os::ToUtf8(kLink) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bvsires.usa"), std::string::npos);
    EXPECT_EQ(text.find("Herd 12.dat"), std::string::npos);

    // A second installation into the folder: a new program, a replaced
    // language file; the first one's files stay recorded.
    fs.Put(kFolder + L"RangerWin.exe", "ranger");
    fs.Put(kFolder + L"BVLANG.ITA", "language 2");
    ASSERT_TRUE(WriteInstallRecord(kFolder, {L"RangerWin.exe", L"BVLANG.ITA"}, {kLink}, fs));
    InstallRecord merged = ParseRecord(fs.Get(kFolder + kRecordName));
    std::map<std::wstring, std::string> byName;
    for (const RecordedFile& f : merged.files) byName[os::UpperLocale(f.name)] = f.sha256;
    EXPECT_EQ(byName.size(), 6u);
    EXPECT_EQ(byName[L"BVLANG.ITA"], fs.Sha256(kFolder + L"bvlang.ita").value());
    EXPECT_EQ(byName[L"WORKLIST.LST"], kAbc);
    EXPECT_EQ(byName.count(L"RANGERWIN.EXE"), 1u);
    EXPECT_EQ(merged.shortcuts, std::vector<std::wstring>{kLink});
}

TEST(InstallRecord, ParseTakesSha256sumLinesAndRefusesNamesOutsideTheFolder) {
    const std::string digest(64, 'a');
    const std::string upper(64, 'B');
    std::string text = "# a comment\r\n" + digest + "  ok.txt\r\n" + upper + " *binary.dat\n" + digest +
                       "  sub/deep.dat\n" + digest + "  ../outside.txt\n" + digest + "  C:/Windows/win.ini\n" +
                       digest + "  /etc/passwd\n" + digest + "  a//b\n" + digest + " no-second-blank\n" +
                       std::string(63, 'a') + "  short-digest\n" + std::string(64, 'g') + "  not-hex\n\n" + digest +
                       "  last-without-newline";
    InstallRecord record = ParseRecord(text);
    std::vector<RecordedFile> expected = {{L"ok.txt", digest},
                                          {L"binary.dat", std::string(64, 'b')},
                                          {L"sub\\deep.dat", digest},
                                          {L"last-without-newline", digest}};
    EXPECT_EQ(record.files, expected);
    EXPECT_TRUE(record.shortcuts.empty());
}

struct UninstallCase {
    const char* name;
    std::function<void(FakeFiles&)> arrange;  // after the installation
    std::wstring running;                     // the uninstaller running, as recorded
    int status;
    std::vector<std::wstring> stay;  // files still there afterwards
    std::vector<std::wstring> gone;  // files removed
    std::vector<std::wstring> kept;  // KeptLines
    bool entryRemoved;
    bool folderRemoved;
};

TEST(Uninstall, RemovesOnlyUnchangedRecordedFiles) {
    const std::wstring exe = kFolder + L"ZODed.exe", lang = kFolder + L"bvlang.ita",
                       work = kFolder + L"worklist.lst", stock = kFolder + L"Data\\STOCK1.DAT",
                       herd = kFolder + L"Herd 12.dat", uninst = kFolder + kUninstallerName,
                       record = kFolder + kRecordName;
    const std::wstring outside = L"C:\\outside.txt";
    const std::wstring denied = os::NativeText(Error(SystemCode(5), L""));
    const std::wstring sharing = os::NativeText(Error(SystemCode(32), L""));
    const UninstallCase cases[] = {
        {"Unchanged", nullptr, L"", 0, {herd}, {exe, lang, work, stock, uninst, record, kLink}, {}, true, false},
        {"ChangedIsKeptAndListed", [&](FakeFiles& fs) { fs.Put(work, "the operator's own list"); }, L"", 0,
         {herd, work}, {exe, lang, stock, uninst, record, kLink},
         {L"Kept (changed since it was installed): worklist.lst"}, true, false},
        {"MissingIsPassedOver", [&](FakeFiles& fs) { fs.files.erase(FakeFiles::Key(lang)); }, L"", 0, {herd},
         {exe, work, uninst, record}, {}, true, false},
        // Lines that name files outside the folder with their true digests
        // (a record someone edited) never reach them.
        {"NotRecordedIsNeverTouched",
         [&](FakeFiles& fs) {
             fs.Put(outside, "abc");
             fs.Put(record, fs.Get(record) + kAbc + "  ../outside.txt\n" + kAbc + "  C:/outside.txt\n");
         },
         L"", 0, {herd, outside}, {exe, record}, {}, true, false},
        {"HeldOpenIsKeptAndTheEntryStays", [&](FakeFiles& fs) { fs.held.insert(FakeFiles::Key(exe)); }, L"", 6,
         {herd, exe, uninst, record}, {lang, work, stock, kLink},
         {L"Kept (could not be removed): ZODed.exe: " + sharing}, false, false},
        {"RunningProgramIsKeptAndTheEntryStays", [&](FakeFiles& fs) { fs.busy.insert(FakeFiles::Key(exe)); },
         L"", 6, {exe, uninst, record}, {lang, work}, {L"Kept (could not be removed): ZODed.exe: " + denied}, false,
         false},
        {"ShortcutTakenOverStays",
         [&](FakeFiles& fs) { fs.links[FakeFiles::Key(kLink)] = L"C:\\BV500-2\\ZODed.exe"; }, L"", 0,
         {herd, kLink}, {exe, record}, {}, true, false},
        {"EmptyFolderGoes", [&](FakeFiles& fs) { fs.files.erase(FakeFiles::Key(herd)); }, L"", 0, {},
         {exe, record, uninst}, {}, true, true},
        // The running uninstaller stays for its removal after the end, and
        // with it the folder.
        {"RunningUninstallerStaysForLater", [&](FakeFiles& fs) { fs.files.erase(FakeFiles::Key(herd)); },
         kUninstallerName, 0, {uninst}, {exe, record, kLink}, {}, true, false},
    };
    for (const UninstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFiles fs;
        Install(fs);
        if (c.arrange) c.arrange(fs);
        int entryCalls = 0;
        UninstallResult result = Uninstall(kFolder, fs, c.running, [&]() -> Result<void> {
            ++entryCalls;
            // The entry goes last: nothing recorded is left to remove.
            EXPECT_FALSE(fs.Has(kFolder + kRecordName));
            return {};
        });
        EXPECT_EQ(result.status, c.status);
        for (const std::wstring& path : c.stay) EXPECT_TRUE(fs.Has(path)) << os::ToUtf8(path);
        for (const std::wstring& path : c.gone) EXPECT_FALSE(fs.Has(path)) << os::ToUtf8(path);
        EXPECT_EQ(result.KeptLines(), c.kept);
        EXPECT_EQ(result.entryRemoved, c.entryRemoved);
        EXPECT_EQ(entryCalls, c.entryRemoved ? 1 : 0);
        EXPECT_EQ(fs.folders.count(L"C:\\BV500"), c.folderRemoved ? 1u : 0u);
        EXPECT_EQ(result.removeUninstallerAfterExit, !c.running.empty() && c.status == 0);
    }
}

// Kept because held: the record then lists what is left, and once the file
// is free a second run removes it and the entry.
TEST(Uninstall, RunAgainAfterTheProgramIsClosed) {
    FakeFiles fs;
    Install(fs);
    const std::wstring exe = kFolder + L"ZODed.exe";
    fs.held.insert(FakeFiles::Key(exe));
    fs.Put(kFolder + L"worklist.lst", "edited");
    int entryCalls = 0;
    auto entry = [&]() -> Result<void> {
        ++entryCalls;
        return {};
    };
    EXPECT_EQ(Uninstall(kFolder, fs, L"", entry).status, kUninstallKept);
    InstallRecord left = ParseRecord(fs.Get(kFolder + kRecordName));
    std::vector<std::wstring> names;
    for (const RecordedFile& f : left.files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"ZODed.exe", L"worklist.lst", kUninstallerName}));
    EXPECT_TRUE(left.shortcuts.empty());  // it pointed into the folder: removed
    EXPECT_EQ(entryCalls, 0);

    fs.held.clear();
    UninstallResult again = Uninstall(kFolder, fs, L"", entry);
    EXPECT_EQ(again.status, kUninstallRemoved);
    EXPECT_EQ(again.KeptLines(), std::vector<std::wstring>{L"Kept (changed since it was installed): worklist.lst"});
    EXPECT_FALSE(fs.Has(exe));
    EXPECT_FALSE(fs.Has(kLink));
    EXPECT_EQ(entryCalls, 1);
}

// Without a record, or with one that cannot be read, nothing is touched.
TEST(Uninstall, NoReadableRecordTouchesNothing) {
    for (bool recordHeld : {false, true}) {
        SCOPED_TRACE(recordHeld ? "record held open" : "no record");
        FakeFiles fs;
        if (recordHeld) {
            Install(fs);
            fs.held.insert(FakeFiles::Key(kFolder + kRecordName));
        } else {
            fs.Put(kFolder + L"ZODed.exe", "program");
        }
        const auto before = fs.files;
        const int writes = fs.writes;
        int entryCalls = 0;
        UninstallResult result = Uninstall(kFolder, fs, L"", [&]() -> Result<void> {
            ++entryCalls;
            return {};
        });
        EXPECT_EQ(result.status, recordHeld ? kUninstallKept : kUninstallNoRecord);
        EXPECT_EQ(fs.files, before);
        EXPECT_EQ(fs.writes, writes);
        EXPECT_EQ(entryCalls, 0);
        EXPECT_EQ(result.KeptLines().size(), recordHeld ? 1u : 0u);
    }
}

// An entry that cannot be removed keeps the status at 6: Programs and
// Features would otherwise show an installation that is gone.
TEST(Uninstall, AnEntryThatStaysIsReported) {
    FakeFiles fs;
    Install(fs);
    UninstallResult result = Uninstall(kFolder, fs, L"", [] { return Result<void>(Error(L"refused")); });
    EXPECT_EQ(result.status, kUninstallKept);
    EXPECT_FALSE(result.entryRemoved);
    EXPECT_EQ(result.KeptLines(), std::vector<std::wstring>{L"Kept (could not be removed): the entry in Programs and "
                                                            L"Features: refused"});
}

TEST(UninstallEntry, OneKeyPerFolderWhateverItsSpelling) {
    EXPECT_EQ(UninstallKeyName(L"C:\\BV500"), UninstallKeyName(L"c:\\bv500\\"));
    EXPECT_NE(UninstallKeyName(L"C:\\BV500"), UninstallKeyName(L"C:\\BV501"));
    EXPECT_EQ(UninstallKeyName(L"C:\\BV500").find(L'\\'), std::wstring::npos);
    EXPECT_EQ(UninstallKeyName(L"C:\\BV500").rfind(L"BVStartup-", 0), 0u);
}

// The entry's values as Programs and Features and deployment tools read
// them; a second write for the folder updates the one key, and removing it
// leaves the other folder's entry.
TEST(UninstallEntry, WrittenUpdatedAndRemovedPerFolder) {
    platform::Registry& registry = platform::SystemRegistry();
    UninstallEntry entry{L"C:\\BV500", L"Bovista 500", L"C:\\BV500\\ZODed.exe", L"2024.4.2.0", L"Harrow Lane Software",
                         L"20240402", L"C:\\BV500\\bvuninstall.exe", 1234};
    ASSERT_TRUE(WriteUninstallEntry(registry, entry));
    UninstallEntry other = entry;
    other.folder = L"D:\\Farm";
    ASSERT_TRUE(WriteUninstallEntry(registry, other));
    entry.displayName = L"Ranger";
    ASSERT_TRUE(WriteUninstallEntry(registry, entry));
    auto key = [&](const std::wstring& folder) {
        return registry.CreateKey(platform::kHkeyCurrentUser, kUninstallKeyRoot + UninstallKeyName(folder),
                                  platform::kKeyAllAccess);
    };
    std::unique_ptr<platform::RegistryKey> k = key(L"C:\\BV500");
    ASSERT_TRUE(k);
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"DisplayName", L"Ranger"},
        {L"DisplayIcon", L"C:\\BV500\\ZODed.exe"},
        {L"DisplayVersion", L"2024.4.2.0"},
        {L"Publisher", L"Harrow Lane Software"},
        {L"InstallLocation", L"C:\\BV500"},
        {L"InstallDate", L"20240402"},
        {L"UninstallString", L"\"C:\\BV500\\bvuninstall.exe\" --uninstall"},
        {L"QuietUninstallString", L"\"C:\\BV500\\bvuninstall.exe\" --uninstall --auto"},
    };
    for (const auto& [name, value] : strings) {
        std::wstring got;
        EXPECT_TRUE(k->GetString(name, got)) << os::ToUtf8(name);
        EXPECT_EQ(got, value) << os::ToUtf8(name);
    }
    std::map<std::wstring, uint32_t> types;
    for (const platform::RegistryValueInfo& v : k->Values()) types[v.name] = v.type;
    for (const wchar_t* dword : {L"EstimatedSize", L"NoModify", L"NoRepair"})
        EXPECT_EQ(types[dword], platform::kRegDword) << os::ToUtf8(dword);
    EXPECT_EQ(types.size(), 11u);
    k.reset();

    ASSERT_TRUE(RemoveUninstallEntry(registry, L"c:\\bv500\\"));
    std::wstring got;
    EXPECT_FALSE(key(L"C:\\BV500")->GetString(L"DisplayName", got));  // made anew, empty
    EXPECT_TRUE(key(L"D:\\Farm")->GetString(L"InstallLocation", got));
    EXPECT_EQ(got, L"D:\\Farm");
    (void)RemoveUninstallEntry(registry, L"C:\\BV500");
    (void)RemoveUninstallEntry(registry, L"D:\\Farm");
}

// On a real disk the record is what `sha256sum -c` checks: every file OK
// after the installation, the edited one FAILED after an edit.
TEST(InstallRecord, Sha256sumChecksTheRecordOnDisk) {
    test::ScratchDir dir;
    test::WriteAll(dir / L"worklist.lst", "abc");
    test::WriteAll(dir / L"ZODed.exe", std::string(200000, 'x'));
    DiskInstallFiles disk(nullptr);
    ASSERT_TRUE(WriteInstallRecord(dir.root(), {L"worklist.lst", L"ZODed.exe"}, {}, disk));
    EXPECT_EQ(disk.Sha256(dir / L"worklist.lst").value(), kAbc);
    const std::string check = "cd '" + dir.host() + "' && sha256sum --strict -c " + os::ToUtf8(kRecordName) +
                              " >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    test::WriteAll(dir / L"worklist.lst", "edited");
    EXPECT_NE(std::system(check.c_str()), 0);
}

}  // namespace
}  // namespace bv
