// Whole installations in the real window against real vendor servers (nginx
// on loopback, set up by the test fixture), with the program's own web,
// archive and shell services: the right files in the folder, the start-up
// members of the right archive, the shortcut, the log, and a stalled batch.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/install_record.h"
#include "app/system_services.h"
#include "app/uninstall_entry.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/shell.h"
#include "tests/app/keys.h"
#include "tests/app/message_boxes.h"
#include "tests/app/screenshot.h"
#include "tests/support/timing.h"
#include "tests/support/wine_util.h"
#include "tests/app/wizard_fixture.h"
#include "transfer/notify.h"
#include "web/signed_list.h"
#include "web/vendor.h"

namespace bv {
namespace {

using test::Wizard;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path FixtureDir() { return std::filesystem::path(test::HostToWine(BV_E2E_DIR)); }

std::wstring Port(const char* site) {
    std::string text = ReadText(FixtureDir() / (std::string(site) + ".port"));
    text.erase(text.find_last_not_of("\r\n ") + 1);
    return std::wstring(text.begin(), text.end());
}

std::vector<std::wstring> Files(const std::wstring& folder) {
    std::vector<std::wstring> names = fs::FindFiles(folder, L"*");
    std::sort(names.begin(), names.end());
    return names;
}

// This process's scratch folder on drive C:, and an emptied folder in it.
std::wstring EndToEndRoot() { return L"C:\\bve2e-" + std::to_wstring(GetCurrentProcessId()); }
std::wstring EndToEndFolder(const std::wstring& name) {
    std::wstring folder = EndToEndRoot() + L"\\" + name;
    std::filesystem::remove_all(std::filesystem::path(folder));
    return folder;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(FixtureDir() / "main.port")) << "the servers were not started";
        Notify.Init(NotifyCode::KeepList);
        Notify.Init(NotifyCode::Idle);
    }
    void TearDown() override {
        SetTestSwitches();
        std::filesystem::remove_all(std::filesystem::path(Root()));
        RemoveEntriesUnder(Root());
    }
    // The Programs and Features entries the installations of this test
    // wrote: the prefix's registry outlives the folders.
    static void RemoveEntriesUnder(const std::wstring& root) {
        HKEY uninstall = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKeyRoot, 0, KEY_READ, &uninstall) != ERROR_SUCCESS) return;
        std::vector<std::wstring> ours;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(uninstall, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            wchar_t location[1024];
            DWORD size = sizeof location;
            if (RegGetValueW(uninstall, name, L"InstallLocation", RRF_RT_REG_SZ, nullptr, location, &size) ==
                    ERROR_SUCCESS &&
                _wcsnicmp(location, root.c_str(), root.size()) == 0)
                ours.push_back(name);
        }
        for (const std::wstring& key : ours) RegDeleteTreeW(uninstall, key.c_str()), RegDeleteKeyW(uninstall, key.c_str());
        RegCloseKey(uninstall);
    }

    std::unique_ptr<Wizard> Open(const char* site) {
        std::wstring host = L"--vendor-host=127.0.0.1:" + Port(site);
        return std::make_unique<Wizard>(std::vector<std::wstring>{L"-L", L"-D"}, [host](TMainF& f) {
            UseSystemServices(f);
            ASSERT_TRUE(ParseVendorHostOption({host}));
        });
    }
    static std::wstring Root() { return EndToEndRoot(); }
    static std::wstring Folder(const std::wstring& name) { return EndToEndFolder(name); }
    static std::string LogOf(Wizard&) { return ReadText(std::filesystem::path(LogFileName())); }
};

TEST_F(EndToEnd, WorkedBatchesInstallFromTheVendorServer) {
    const std::vector<std::wstring> common = {L"BVTuner.exe", L"FLYTABLE.BVG", L"TrimTool.exe",
                                              L"bv_badge.gif", L"linkup.exe",  L"worklist.lst"};
    struct Case {
        const wchar_t* name;
        int language, sire, program;
        std::vector<std::wstring> downloaded;  // besides BaseFiles.zip and the music file
        std::vector<std::wstring> extra;       // start-up members beyond the common six
        std::string archive;                   // the archive the members came from
        std::wstring linkName, linkTarget;
        std::vector<std::wstring> requests;    // log lines in this order
    };
    const Case cases[] = {
        {L"EnglishUSA", 0, 0, 0, {L"ZODed.exe", L"bvsires.usa"}, {}, "basefiles.zip", L"Bovista 500", L"ZODed.exe",
         {L"DownloadNextFile starting for zoded.___", L"DownloadNextFile starting for bvsires.usa",
          L"DownloadNextFile starting for basefiles.zip", L"UnzipExtraBaseFiles-- basefiles.zip"}},
        // The archive's BVLANG.ITA replaces the downloaded bvlang.ita (one
        // file: names are compared without case).
        {L"Italian", 2, -1, 0, {L"ZODed.exe", L"bvsires.ita"},
         {L"BVBASE.DAT", L"BVBASE.TXT", L"BVLANG.DAT", L"BVLANG.ITA"}, "basefiles_ita.zip", L"Bovista 500",
         L"ZODed.exe",
         {L"Batchlist.add = bvlang.ita;bvlang.ita", L"DownloadNextFile starting for basefiles_ita.zip",
          L"UnzipExtraBaseFiles-- basefiles_ita.zip"}},
        // The Spanish archive is missing, so the generic one is fetched in its
        // place: its members are the common six; the Spanish ones asked for
        // under the variant's name are not in it. With a key, the signed
        // list does not name the variant, and it is not asked for.
        {L"SpanishCanada", 1, 1, 0, {L"ZODed.exe", L"bvlang.spa", L"bvsires.cdn"}, {}, "basefiles.zip", L"Bovista 500", L"ZODed.exe",
         BuiltInVendorKey()
             ? std::vector<std::wstring>{L"DownloadNextFile: basefiles_spa.zip is not in the vendor's list",
                                         L"DownloadFileDirect url = http://127.0.0.1:", L"basefiles.zip",
                                         L"DownloadFileDirect  Saved to", L"UnzipExtraBaseFiles-- basefiles_spa.zip",
                                         L"STOCK1.DAT"}
             : std::vector<std::wstring>{L"DownloadNextFile starting for basefiles_spa.zip",
                                         L"DownloadFileDirect Not saved:", L"basefiles.zip",
                                         L"DownloadFileDirect  Saved to", L"UnzipExtraBaseFiles-- basefiles_spa.zip",
                                         L"STOCK1.DAT"}},
        {L"ClientNone", 0, 6, 1, {L"RUVuvevu.exe", L"ZOVozivu.exe"}, {}, "basefiles.zip", L"BV Client",
         L"ZOVozivu.exe",
         {L"DownloadNextFile starting for zovozivu.___", L"DownloadNextFile starting for ruvuvevu.___",
          L"Creating shortcut", L"BV Client.lnk", L"Created shortcut."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        auto w = Open("main");
        std::wstring folder = Folder(c.name);
        bool first = &c == &cases[0];
        ASSERT_TRUE(w->Install(folder, c.language, c.sire, c.program, [&] {
            if (first) {
                std::filesystem::create_directories("screenshots");
                EXPECT_TRUE(test::SaveWindowPng(w->window.Handle(Ctl::MainF), "screenshots/download-during.png"));
            }
        }));
        ASSERT_TRUE(w->window.IsEnabled(Ctl::btnFinish)) << "the batch did not finish";
        if (first) {
            EXPECT_TRUE(test::SaveWindowPng(w->window.Handle(Ctl::MainF), "screenshots/download-after.png"));
        }

        // Every file is there, the executables renamed, no ".___" left.
        std::vector<std::wstring> expected = c.downloaded;
        expected.insert(expected.end(), common.begin(), common.end());
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        expected.push_back(L"BaseFiles.zip");
        expected.push_back(L"ipanema.mid");
        // What the installation leaves for Windows: its record and the
        // uninstaller (here a copy of the test program, which ran it).
        expected.push_back(kRecordName);
        expected.push_back(kUninstallerName);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(folder), expected);
        EXPECT_TRUE(fs::FindFiles(folder, L"*.___").empty());
        // The start-up members came out of the archive the batch fetched.
        std::string badge = ReadText(std::filesystem::path(folder) / "worklist.lst");
        EXPECT_NE(badge.find("from " + c.archive), std::string::npos) << badge;

        // The shortcut, with its target and working folder.
        std::wstring link = shell::DesktopFolder() + L"\\" + c.linkName + L".lnk";
        std::wstring target, workdir;
        ASSERT_TRUE(shell::ReadShellLink(link, target, workdir));
        EXPECT_EQ(target, folder + L"\\" + c.linkTarget);
        EXPECT_EQ(workdir, folder + L"\\");
        EXPECT_TRUE(fs::FileExists(target));
        (void)fs::RemoveFile(link);

        // The log tells the same story, in order.
        std::string log = LogOf(*w);
        size_t at = 0;
        for (const std::wstring& line : c.requests) {
            size_t found = log.find(std::string(line.begin(), line.end()), at);
            EXPECT_NE(found, std::string::npos) << std::string(line.begin(), line.end());
            if (found != std::string::npos) at = found;
        }
    }
}

// The tune through the real media player: without a sound device (as under
// Wine here) starting and stopping stay silent and change nothing. The
// window never waits for the MIDI driver, which under Wine has been seen to
// hang at the first use in a new prefix.
TEST_F(EndToEnd, MusicAfterAnInstallationIsSilentWithoutADevice) {
    auto w = Open("main");
    std::wstring folder = Folder(L"Music");
    ASSERT_TRUE(w->Install(folder, 0, 6, 4));
    ASSERT_TRUE(fs::FileExists(folder + L"\\ipanema.mid"));
    auto start = std::chrono::steady_clock::now();
    w->form.btMusicClick();
    w->form.btMusicClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(test::kBusyMachineMs));
    if (!WaitForMediaPlayer(std::chrono::milliseconds(test::kBusyMachineMs)))
        std::printf("the MIDI driver had not answered within %lld ms\n", static_cast<long long>(test::kBusyMachineMs));
    EXPECT_TRUE(w->questions.errors.empty());
    EXPECT_TRUE(fs::FileExists(folder + L"\\ipanema.mid"));
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Ranger.lnk");
}

// The maintenance page's direct GET writes to C:\try: without that folder
// the file cannot be created and the standard error box says so.
TEST_F(EndToEnd, MaintenanceDirectGet) {
    std::filesystem::remove_all(std::filesystem::path(L"C:\\try"));
    auto w = Open("main");
    w->window.ShowPage(Ctl::TabSheet2);
    w->Click(Ctl::Button1);
    ASSERT_EQ(w->questions.errors.size(), 1u);
    EXPECT_NE(w->questions.errors[0].find(L"zoded.___"), std::wstring::npos) << std::string(
        w->questions.errors[0].begin(), w->questions.errors[0].end());
    ASSERT_TRUE(fs::ForceDirectories(L"C:\\try"));
    w->Click(Ctl::Button1);
    EXPECT_EQ(w->window.GetText(Ctl::pnBottom), L"Sucessfully downloaded c:\\try\\zoded.___");
    EXPECT_TRUE(fs::FileExists(L"C:\\try\\zoded.___"));
    // Button3 renames it, as the finish would.
    w->form.InstallFolder = L"C:\\try\\";
    w->Click(Ctl::Button3);
    EXPECT_TRUE(fs::FileExists(L"C:\\try\\zoded.exe"));
    std::filesystem::remove_all(std::filesystem::path(L"C:\\try"));
}

TEST_F(EndToEnd, AMissingSecondFileStallsTheBatch) {
    auto w = Open("stall");
    std::wstring folder = Folder(L"Stall");
    ASSERT_TRUE(w->Install(folder, 0, 0, 0));
    EXPECT_FALSE(w->window.IsEnabled(Ctl::btnFinish));
    EXPECT_TRUE(w->window.IsVisible(Ctl::pb));
    EXPECT_EQ(w->window.Lines(Ctl::memDownload).back(), L"Downloading " + folder + L"\\bvsires.usa ...");
    EXPECT_NE(w->window.GetText(Ctl::pnBottom).find(L"Failed to download from URL: "), std::wstring::npos);
    EXPECT_FALSE(fs::FileExists(folder + L"\\bvsires.usa"));
    // The server saw the first two files asked for, and never the third.
    std::string access = ReadText(FixtureDir() / "stall-run" / "access.log");
    EXPECT_NE(access.find("GET /bvfiles/bvstartup/zoded.___ "), std::string::npos) << access;
    EXPECT_NE(access.find("GET /bvfiles/bvstartup/bvsires.usa "), std::string::npos) << access;
    EXPECT_EQ(access.find("basefiles"), std::string::npos) << access;
}

// The program itself, unattended, as a deployment tool runs it: from a
// known current folder (where its log goes), with its output in a file.
struct AutoRun {
    DWORD exitCode = 99;
    std::string output;  // standard output and error together
    std::string log;
};

// Runs a whole command line, as a deployment tool does.
AutoRun RunCommand(std::wstring cmd, const std::wstring& cwd, const std::function<void()>& whileRunning = nullptr) {
    AutoRun run;
    std::wstring outPath = cwd + L"\\auto-output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi)) {
        ADD_FAILURE() << "the program did not start";
        CloseHandle(out);
        return run;
    }
    if (whileRunning) whileRunning();
    EXPECT_TRUE(test::EndsWithin(pi.hProcess, 90000)) << "the program did not end within 90 s; ended by the test";
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(out);
    run.output = ReadText(std::filesystem::path(outPath));
    for (const std::wstring& name : fs::FindFiles(cwd, L"BVSTARTUP_*.txt"))
        run.log += ReadText(std::filesystem::path(cwd + L"\\" + name));
    return run;
}

// Runs the program with exactly these parameters.
AutoRun RunProgram(const std::wstring& args, const std::wstring& cwd, const std::function<void()>& whileRunning = nullptr) {
    return RunCommand(L"\"" + test::HostToWine(BVSTARTUP_EXE_PATH) + L"\" " + args, cwd, whileRunning);
}

AutoRun RunAuto(const std::wstring& args, const std::wstring& cwd, const std::function<void()>& whileRunning = nullptr) {
    return RunProgram(L"-L --auto " + args, cwd, whileRunning);
}

// The shortcut of the Bovista installations on the desktop.
std::wstring LinkFile() { return shell::DesktopFolder() + L"\\Bovista 500.lnk"; }

// One unattended run against a site, with what its output and log must say.
struct ExitCase {
    const char* site;
    const wchar_t* name;
    DWORD exitCode;
    std::function<void(const std::wstring& folder)> arrange;  // before the run
    std::vector<std::string> told;  // in the output and the log
    std::vector<std::string> logged;
};

void ReadOnlyExe(const std::wstring& folder) {
    ASSERT_TRUE(fs::ForceDirectories(folder));
    ASSERT_TRUE(fs::WriteFile(folder + L"\\ZODed.exe", "old"));
    ASSERT_TRUE(SetFileAttributesW((folder + L"\\ZODed.exe").c_str(), FILE_ATTRIBUTE_READONLY));
}
// A download target that cannot be written: a folder stands where the
// file goes. (A read-only file does not stop Wine when it runs as root.)
void BlockedTarget(const std::wstring& folder) { ASSERT_TRUE(fs::ForceDirectories(folder + L"\\bvsires.usa")); }
// An existing installation: the operator's own work list, which a damaged
// start-up member must not cost.
void OperatorsWorklist(const std::wstring& folder) {
    ASSERT_TRUE(fs::ForceDirectories(folder));
    ASSERT_TRUE(fs::WriteFile(folder + L"\\worklist.lst", "the operator's own work list"));
}
// A folder where the shortcut goes: the shell cannot save the link.
void LinkBlocked(const std::wstring&) {
    (void)fs::RemoveFile(LinkFile());
    ASSERT_TRUE(fs::ForceDirectories(LinkFile()));
}

// Runs each case's program to its end and checks its status, its output and
// its log; the shortcut is removed after them.
void RunExitCases(const std::vector<ExitCase>& cases) {
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        std::wstring folder = EndToEndFolder(c.name);
        std::wstring cwd = EndToEndFolder(std::wstring(c.name) + L"-cwd");
        ASSERT_TRUE(fs::ForceDirectories(cwd));
        if (c.arrange) c.arrange(folder);
        AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port(c.site), cwd);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(fs::FileExists(folder + L"\\ZODed.exe"), c.exitCode != 4);
        for (const std::string& text : c.told) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        for (const std::string& text : c.logged) EXPECT_NE(run.log.find(text), std::string::npos) << text << "\n" << run.log;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.output.find("problem"), std::string::npos) << run.output;
        }
        // Only a clean installation says it is complete.
        EXPECT_EQ(run.output.find("Install complete") != std::string::npos, c.exitCode == 0) << run.output;
        if (fs::DirectoryExists(LinkFile())) (void)fs::RemoveFolder(LinkFile());
        SetFileAttributesW((folder + L"\\ZODed.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    (void)fs::RemoveFile(LinkFile());
}

// Exit status 0 for a complete installation, 4 for a stalled one (a file
// that is not there, or that cannot be put in place) and 6 for one whose
// program could not be renamed.
TEST_F(EndToEnd, UnattendedExitStatusOfInstallsAndStalls) {
    const std::string denied = os::ToAnsi(os::SystemErrorText(ERROR_ACCESS_DENIED));
    RunExitCases({
        {"main", L"AutoDone", 0, nullptr, {}, {}},
        {"stall", L"AutoStall", 4, nullptr, {"the download stalled", "the cause: ", "bvsires.usa: HTTP/1.1 404"},
         {"DownloadFileDirect Not saved: ", "bvsires.usa - HTTP/1.1 404"}},
        {"main", L"AutoReadOnlyExe", 6, ReadOnlyExe,
         {"problem: ", "ZODed.___ was not renamed to ", "ZODed.exe: " + denied, "Installed with problems\r\n"},
         {"renameExe failed: ", "ZODed.exe: " + denied}},
        // A file that cannot be put where a download goes: the batch
        // stalls, standard error and the log say which and why.
        {"main", L"AutoBlockedTarget", 4, BlockedTarget,
         {"error: Cannot create file \"", "AutoBlockedTarget\\bvsires.usa\". " + denied},
         {"DownloadFileDirect Not saved: ", "bvsires.usa - the file could not be put in place: " + denied}},
    });
}

// Exit status 6 when the finishing steps went wrong: no shortcut, a damaged
// start-up member (the operator's own work list kept).
TEST_F(EndToEnd, UnattendedExitStatusWhenFinishingGoesWrong) {
    const std::wstring linkFile = LinkFile();
    RunExitCases({
        {"main", L"AutoNoShortcut", 6, LinkBlocked,
         {"problem: the shortcut " + os::ToAnsi(linkFile) + " could not be written (saving failed): "},
         {"Shortcut not created: the shortcut " + os::ToAnsi(linkFile)}},
        {"badzip", L"AutoBadMember", 6, nullptr,
         {"problem: start-up file worklist.lst: Invalid size or check sum"},
         {"UnzipExtraBaseFiles problem: start-up file worklist.lst: Invalid size or check sum"}},
        {"badzip", L"AutoKeepsWorklist", 6, OperatorsWorklist,
         {"problem: start-up file worklist.lst: Invalid size or check sum", "\\worklist.lst was kept"},
         {"\\worklist.lst was kept"}},
    });
}

// A value file that holds no address is a failed lookup, and the fixed
// fallback address serves the installation: status 0.
TEST_F(EndToEnd, UnattendedValueFilesWithoutAnAddress) {
    RunExitCases({
        {"empty", L"AutoEmptyValue", 0, nullptr, {}, {"the value file holds no address (0 bytes)", "Ostrel URL is http://127.0.0.1:"}},
        {"html", L"AutoHtmlValue", 0, nullptr, {}, {"holds no address", "<!DOCTYPE html> <html>", "Ostrel URL is http://127.0.0.1:"}},
        {"ftp", L"AutoFtpValue", 0, nullptr, {}, {"holds no address", "ftp://127.0.0.1/", "Ostrel URL is http://127.0.0.1:"}},
    });
}

// The bad line in front of the site with a program file of several MiB:
// its control for the next requests, and the lines it logged since `from`.
void SetLine(const std::string& json) {
    std::ofstream(FixtureDir() / "cut.ctl", std::ios::binary | std::ios::trunc) << json;
}
std::string LineLog() { return ReadText(FixtureDir() / "cut.log"); }

struct Served {
    size_t requests = 0;
    uint64_t sent = 0;
    std::vector<std::string> ranges;  // the Range of each request ("-": none)
};
// What the line served of `path` in its log text.
Served ServedOf(const std::string& log, const std::string& path) {
    Served s;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("GET " + path + " ", 0) != 0) continue;
        ++s.requests;
        size_t r = line.find(" range="), st = line.find(" status="), se = line.find(" sent=");
        s.ranges.push_back(line.substr(r + 7, st - r - 7));
        s.sent += std::stoull(line.substr(se + 6));
    }
    return s;
}

const char kBigPath[] = "/bvfiles/bvstartup/zoded.___";

std::string BigProgram() { return ReadText(FixtureDir() / "big-site" / "bvfiles" / "bvstartup" / "zoded.___"); }

// Over a line that cuts every connection after 1 MiB, a program file of
// several MiB installs, with or without --retries: each attempt that made
// the file grow is followed at once by one that asks for the rest, so no
// wait is spent and the file arrives identical with each byte sent about
// once. A line that ignores ranges makes no progress past its first MiB:
// that run stalls with status 4 and keeps what arrived, and the next run
// over a sound line continues it instead of starting over, leaving no
// partial file behind.
TEST_F(EndToEnd, UnattendedRetriesOverALineThatCuts) {
    const std::string big = BigProgram();
    ASSERT_GT(big.size(), 6u << 20);
    SetLine("{\"cut\": 1048576, \"range\": true}");
    for (const wchar_t* retries : {L" --retries=20", L""}) {
        SCOPED_TRACE(os::ToAnsi(retries));
        const std::wstring name = *retries ? L"CutRetried" : L"CutNoRetries";
        std::wstring folder = Folder(name);
        std::wstring cwd = Folder(name + L"-cwd");
        ASSERT_TRUE(fs::ForceDirectories(cwd));
        size_t before = LineLog().size();
        AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("cut") + retries, cwd);
        Served served = ServedOf(LineLog().substr(before), kBigPath);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_TRUE(fs::FindFiles(folder, L"*.part").empty());
        EXPECT_TRUE(fs::FindFiles(folder, L"*.src").empty());
        EXPECT_TRUE(ReadText(std::filesystem::path(folder + L"\\ZODed.exe")) == big);
        // The first request for the whole file, each further one for the rest.
        ASSERT_GE(served.requests, 6u);
        EXPECT_EQ(served.ranges[0], "-");
        for (size_t i = 1; i < served.requests; ++i)
            EXPECT_EQ(served.ranges[i], "bytes=" + std::to_string(i * 1048576) + "-");
        EXPECT_LE(served.sent, big.size() + big.size() / 10);
        EXPECT_EQ(run.output.find("retry "), std::string::npos) << run.output;
        std::cout << "line cut every 1 MiB: " << served.requests << " requests, " << served.sent
                  << " bytes sent for " << big.size() << " installed\n";
        (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
    }

    std::wstring folder = Folder(L"CutKept");
    std::wstring cwd = Folder(L"CutKept-cwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    SetLine("{\"cut\": 1048576, \"range\": false}");
    AutoRun stalled = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("cut"), cwd);
    EXPECT_EQ(stalled.exitCode, 4u) << stalled.output;
    EXPECT_NE(stalled.output.find("the download stalled"), std::string::npos) << stalled.output;
    EXPECT_EQ(fs::Stat(folder + L"\\ZODed.___.part").size, 1048576u);
    EXPECT_FALSE(fs::FileExists(folder + L"\\ZODed.___"));

    SetLine("{}");
    size_t before = LineLog().size();
    AutoRun next = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("cut"), cwd);
    Served served = ServedOf(LineLog().substr(before), kBigPath);
    EXPECT_EQ(next.exitCode, 0u) << next.output;
    ASSERT_EQ(served.requests, 1u);
    EXPECT_EQ(served.ranges[0], "bytes=1048576-");
    EXPECT_EQ(served.sent, big.size() - 1048576);
    EXPECT_TRUE(ReadText(std::filesystem::path(folder + L"\\ZODed.exe")) == big);
    EXPECT_TRUE(fs::FindFiles(folder, L"*.part").empty());
    EXPECT_TRUE(fs::FindFiles(folder, L"*.src").empty());
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// The vendor's list failing with 503 (for the music file's check and then
// the batch's first file), then served: the batch stalls on its first file,
// the retry asks for the list again before the file, and --retries=2
// installs with status 0.
TEST_F(EndToEnd, UnattendedAsksForTheListAgain) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY)";
    SetLine("{\"unavailable\": {\"sha256sums\": 2}}");
    std::wstring folder = Folder(L"ListAgain");
    std::wstring cwd = Folder(L"ListAgain-cwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    size_t before = LineLog().size();
    AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("cut") + L" --retries=2", cwd);
    std::string log = LineLog().substr(before);
    SetLine("{}");
    EXPECT_EQ(run.exitCode, 0u) << run.output << log;
    EXPECT_TRUE(ReadText(std::filesystem::path(folder + L"\\ZODed.exe")) == BigProgram());
    EXPECT_NE(run.output.find("retry 1 of 2 in 1 s: " + os::ToAnsi(folder) + "\\ZODed.___"), std::string::npos)
        << run.output;
    EXPECT_NE(run.log.find("the vendor's list of files could not be fetched"), std::string::npos) << run.log;
    // Twice refused, then served; the program file asked for only then.
    const std::string list = "GET /bvfiles/bvstartup/sha256sums range=- status=";
    size_t first = log.find(list + "503"), second = log.find(list + "503", first + 1), served = log.find(list + "200");
    ASSERT_NE(second, std::string::npos) << log;
    ASSERT_NE(served, std::string::npos) << log;
    EXPECT_LT(second, served);
    EXPECT_GT(log.find("GET /bvfiles/bvstartup/zoded.___ "), served) << log;
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// The names of the download folder's files a line's log text asked for.
std::vector<std::string> NamesAsked(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream in(log);
    std::string line;
    const std::string folder = "GET /bvfiles/bvstartup/";
    while (std::getline(in, line))
        if (line.rfind(folder, 0) == 0) names.push_back(line.substr(folder.size(), line.find(' ', folder.size()) - folder.size()));
    return names;
}

// A Spanish installation into a new folder, then the same again into it,
// against a signed site behind a line that logs every request: both end
// with status 0 (the site has no Spanish start-up archive and its list does
// not name one, so the generic archive stands in and the variant is never
// asked for). The second run of the unchanged site asks for the list alone,
// no program, sire, archive or music file; once the site's zoded.___
// changes and its list is signed again, a third run fetches that file alone
// and installs it.
TEST_F(EndToEnd, UnattendedReinstallFetchesOnlyWhatChanged) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY)";
    const std::filesystem::path served = FixtureDir() / "update-site" / "bvfiles" / "bvstartup";
    const std::filesystem::path first = FixtureDir() / "main-site" / "bvfiles" / "bvstartup";
    const std::filesystem::path next = FixtureDir() / "update-next";
    auto publish = [&](const std::filesystem::path& from) {
        for (const char* name : {"zoded.___", "sha256sums", "sha256sums.sig"})
            ASSERT_TRUE(CopyFileW((from / name).wstring().c_str(), (served / name).wstring().c_str(), FALSE)) << name;
    };
    publish(first);
    std::wstring folder = Folder(L"Update");
    std::wstring cwd = Folder(L"Update-cwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    const std::wstring args = L"--folder=" + folder + L" --language=spa --vendor-host=127.0.0.1:" + Port("update");
    auto run = [&](std::vector<std::string>& asked) {
        size_t before = ReadText(FixtureDir() / "update.log").size();
        AutoRun r = RunAuto(args, cwd);
        asked = NamesAsked(ReadText(FixtureDir() / "update.log").substr(before));
        return r;
    };
    const std::vector<std::string> listOnly = {"sha256sums", "sha256sums.sig"};

    std::vector<std::string> asked;
    AutoRun install = run(asked);
    EXPECT_EQ(install.exitCode, 0u) << install.output;
    EXPECT_NE(std::find(asked.begin(), asked.end(), "basefiles.zip"), asked.end());
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "basefiles_spa.zip"), asked.end());

    AutoRun again = run(asked);
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_EQ(asked, listOnly);
    EXPECT_NE(again.log.find("Up to date: " + os::ToAnsi(folder) + "\\ZODed.exe"), std::string::npos) << again.log;
    EXPECT_NE(again.log.find("Up to date: " + os::ToAnsi(folder) + "\\BaseFiles.zip"), std::string::npos);
    EXPECT_TRUE(fs::FileExists(folder + L"\\worklist.lst"));

    publish(next);
    AutoRun update = run(asked);
    publish(first);
    EXPECT_EQ(update.exitCode, 0u) << update.output;
    std::vector<std::string> expected = listOnly;
    expected.push_back("zoded.___");
    EXPECT_EQ(asked, expected);
    EXPECT_TRUE(ReadText(std::filesystem::path(folder + L"\\ZODed.exe")) == ReadText(next / "zoded.___"));
    EXPECT_TRUE(fs::FindFiles(folder, L"*.part").empty());
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// A file that arrives but cannot take its target's place (the old one held
// open without delete sharing, as a running program holds it) is said with
// the file and the system's reason: in the window on the status line and in
// the error box, with Retry shown; unattended on standard error, with
// status 4. No partial file is left, and the old file stays.
TEST_F(EndToEnd, ATargetHeldOpenIsSaid) {
    std::wstring reason;
    // Whether `text` is "Cannot create file" with `target` and a reason the
    // system gives for a file held open.
    auto names = [&](const std::wstring& text, const std::wstring& target) {
        const std::wstring said = L"Cannot create file \"" + target + L"\". ";
        if (text.rfind(said, 0) != 0) return false;
        reason = text.substr(said.size());
        for (DWORD code : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED})
            if (reason.rfind(os::SystemErrorText(code), 0) == 0) return true;
        return false;
    };
    for (bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "window");
        std::wstring folder = Folder(unattended ? L"HeldTarget" : L"HeldTargetWindow");
        std::wstring cwd = Folder(unattended ? L"HeldTarget-cwd" : L"HeldTargetWindow-cwd");
        ASSERT_TRUE(fs::ForceDirectories(folder));
        ASSERT_TRUE(fs::ForceDirectories(cwd));
        const std::wstring target = folder + L"\\bvsires.usa";
        ASSERT_TRUE(fs::WriteFile(target, "old"));
        HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        if (unattended) {
            AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("main"), cwd);
            CloseHandle(held);
            EXPECT_EQ(run.exitCode, 4u) << run.output;
            size_t at = run.output.find("error: Cannot create file");
            ASSERT_NE(at, std::string::npos) << run.output;
            std::string line = run.output.substr(at + 7);
            line = line.substr(0, line.find('\n'));
            EXPECT_TRUE(names(os::FromUtf8(line), target)) << line;
        } else {
            auto w = Open("main");
            ASSERT_TRUE(w->Install(folder, 0, 0, 0));
            CloseHandle(held);
            std::wstring status = w->window.GetText(Ctl::pnBottom);
            EXPECT_TRUE(names(status, target)) << os::ToUtf8(status);
            EXPECT_EQ(w->questions.errors, std::vector<std::wstring>{status});
            EXPECT_TRUE(w->form.Stalled());
            EXPECT_TRUE(w->window.IsVisible(Ctl::btnRetry));
            EXPECT_FALSE(w->window.IsEnabled(Ctl::btnFinish));
        }
        EXPECT_EQ(ReadText(std::filesystem::path(target)), "old");
        EXPECT_TRUE(fs::FindFiles(folder, L"*.part").empty());
        EXPECT_TRUE(fs::FindFiles(folder, L"*.src").empty());
    }
}

// An unattended back-off waits on a thread of its own: all through the
// waits (1 s, 2 s, then 4 s) the window answers every key.
TEST_F(EndToEnd, UnattendedBackOffKeepsTheWindowAnswering) {
    std::wstring folder = Folder(L"BackOff");
    std::wstring cwd = Folder(L"BackOff-cwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    int answered = 0, late = 0;
    // The last wait is 4 s: a back-off that held the window's thread would
    // leave a key unanswered for longer than a busy machine ever does.
    AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("stall") + L" --retries=3", cwd, [&] {
        HWND window = nullptr;
        for (int i = 0; i < 300 && !window; ++i, Sleep(50)) window = FindWindowW(L"BVStartupMain", nullptr);
        ASSERT_NE(window, nullptr);
        while (IsWindow(window)) {
            DWORD_PTR result = 0;
            if (SendMessageTimeoutW(window, WM_KEYDOWN, VK_SHIFT, 0, SMTO_NORMAL, 1000 + test::kBusyMachineMs, &result))
                ++answered;
            else if (IsWindow(window))
                ++late;
            Sleep(100);
        }
    });
    EXPECT_EQ(run.exitCode, 4u) << run.output;
    EXPECT_NE(run.output.find("retry 3 of 3 in 4 s: "), std::string::npos) << run.output;
    EXPECT_EQ(late, 0);
    EXPECT_GE(answered, 20);
}

// A close during the unattended back-off ends the wait and the run at once
// with status 5 (closed before the end), as it ends the window: the wait
// never holds the window's thread, and nothing waits for it.
TEST_F(EndToEnd, UnattendedCloseDuringTheBackOffEndsTheRun) {
    using Clock = std::chrono::steady_clock;
    std::wstring folder = Folder(L"BackOffClose");
    std::wstring cwd = Folder(L"BackOffClose-cwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    auto retriesLogged = [&cwd] {
        size_t count = 0;
        for (const std::wstring& name : fs::FindFiles(cwd, L"BVSTARTUP_*.txt")) {
            std::string log = ReadText(std::filesystem::path(cwd + L"\\" + name));
            for (size_t at = log.find("Unattended retry"); at != std::string::npos; at = log.find("Unattended retry", at + 1))
                ++count;
        }
        return count;
    };
    bool waiting = false, closed = false;
    Clock::time_point closeAsked{};
    AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("stall") + L" --retries=5", cwd, [&] {
        HWND window = nullptr;
        for (int i = 0; i < 300 && !window; ++i, Sleep(50)) window = FindWindowW(L"BVStartupMain", nullptr);
        ASSERT_NE(window, nullptr);
        // Into the third wait (4 s): its line is in the log.
        for (int i = 0; i < 800 && !waiting; ++i, Sleep(25)) waiting = retriesLogged() >= 3;
        closeAsked = Clock::now();
        PostMessageW(window, WM_CLOSE, 0, 0);
        for (int i = 0; i < 400 && IsWindow(window); ++i) Sleep(10);
        closed = !IsWindow(window);
    });
    int64_t endedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closeAsked).count();
    ASSERT_TRUE(waiting) << run.output;
    EXPECT_TRUE(closed);
    EXPECT_EQ(run.exitCode, 5u) << run.output;
    EXPECT_LT(endedMs, 1000 + test::kBusyMachineMs) << "the run waited out its back-off";
    EXPECT_EQ(retriesLogged(), 3u) << "a retry came after the close";
}

// A reinstall whose server now lacks a file keeps the installed copy of it
// as it was: a failed download never touches the file it would replace, and
// with a key the copy the signed list gives is not asked for at all.
TEST_F(EndToEnd, AReinstallWithoutAFileKeepsTheInstalledOne) {
    SetLine("{}");
    std::wstring folder = Folder(L"Reinstall");
    std::wstring cwd = Folder(L"Reinstall-cwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    std::wstring args = L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("cut");
    AutoRun first = RunAuto(args, cwd);
    ASSERT_EQ(first.exitCode, 0u) << first.output;
    std::string installed = ReadText(std::filesystem::path(folder + L"\\bvsires.usa"));
    ASSERT_FALSE(installed.empty());
    SetLine("{\"missing\": [\"bvsires.usa\"]}");
    size_t before = LineLog().size();
    AutoRun second = RunAuto(args, cwd);
    SetLine("{}");
    // With a key, the installed copy is the one the signed list gives: it
    // is not asked for, and the run ends well; without one the file is
    // asked for, is not there, and the batch stalls.
    const bool keyed = BuiltInVendorKey().has_value();
    EXPECT_EQ(second.exitCode, keyed ? 0u : 4u) << second.output;
    EXPECT_EQ(ServedOf(LineLog().substr(before), "/bvfiles/bvstartup/bvsires.usa").requests, keyed ? 0u : 2u);
    EXPECT_TRUE(ReadText(std::filesystem::path(folder + L"\\bvsires.usa")) == installed);
    EXPECT_TRUE(fs::FindFiles(folder, L"*.part").empty());
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// The real window: a batch stalled on a file the server lacks shows Retry
// beside the disabled Finish, with the focus on it; once the file is there,
// Retry fetches it and the batch goes on to the end without fetching the
// files already saved.
TEST_F(EndToEnd, RetryFinishesAStalledBatch) {
    SetLine("{\"missing\": [\"bvsires.usa\"]}");
    auto w = Open("cut");
    std::wstring folder = Folder(L"Retry");
    size_t before = LineLog().size();
    ASSERT_TRUE(w->Install(folder, 0, 0, 0));
    EXPECT_FALSE(w->window.IsEnabled(Ctl::btnFinish));
    EXPECT_TRUE(w->window.IsVisible(Ctl::btnRetry));
    EXPECT_EQ(GetFocus(), w->window.Handle(Ctl::btnRetry));
    EXPECT_TRUE(w->form.Stalled());
    EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.___"));
    w->window.Repaint(Ctl::MainF);
    w->window.PumpMessages();
    EXPECT_TRUE(test::SaveWindowPng(w->window.Handle(Ctl::MainF), "screenshots/download-stalled-retry.png"));
    std::string stalled = LineLog().substr(before);
    EXPECT_EQ(ServedOf(stalled, kBigPath).requests, 1u) << stalled;
    EXPECT_EQ(ServedOf(stalled, "/bvfiles/bvstartup/bvsires.usa").requests, 2u) << stalled;

    SetLine("{}");
    size_t beforeRetry = LineLog().size();
    w->Click(Ctl::btnRetry);
    w->TickUntilFinished();
    SetLine("{}");
    EXPECT_TRUE(w->window.IsEnabled(Ctl::btnFinish));
    EXPECT_FALSE(w->window.IsVisible(Ctl::btnRetry));
    EXPECT_FALSE(w->form.Stalled());
    EXPECT_TRUE(fs::FileExists(folder + L"\\bvsires.usa"));
    EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.exe"));
    std::string retried = LineLog().substr(beforeRetry);
    EXPECT_EQ(ServedOf(retried, kBigPath).requests, 0u) << retried;
    EXPECT_EQ(ServedOf(retried, "/bvfiles/bvstartup/bvsires.usa").requests, 1u) << retried;
    EXPECT_EQ(ServedOf(retried, "/bvfiles/bvstartup/basefiles.zip").requests, 1u) << retried;
    EXPECT_NE(LogOf(*w).find("Retry of " + os::ToAnsi(folder) + "\\bvsires.usa"), std::string::npos);
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// The lime pixels of the progress bar in a capture: how far it is drawn.
int BarPixels(const test::Pixels& px, HWND main, HWND bar) {
    RECT r, window;
    GetWindowRect(bar, &r);
    GetWindowRect(main, &window);
    OffsetRect(&r, -window.left, -window.top);
    int lime = 0;
    for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, px.height); ++y)
        for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, px.width); ++x)
            lime += px.at(x, y) == 0x00FF00;
    return lime;
}

// The real window while a program file arrives at 50 KiB/s: it answers, its
// bar shows the fraction of the listed size that has arrived (two shots a
// second apart differ), and Alt+F4 asks whether to stop the download within
// a second; stopping closes the window at once and keeps what arrived as
// the partial file, which the next run continues with a ranged request.
TEST_F(EndToEnd, ACloseDuringASlowFileStopsItAndTheNextRunContinuesIt) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY): no listed size";
    using Clock = std::chrono::steady_clock;
    std::wstring folder = Folder(L"SlowClose");
    ASSERT_TRUE(fs::ForceDirectories(folder));
    ASSERT_TRUE(fs::WriteFile(folder + L"\\" + kMusicFileName, "tune"));
    SetLine("{\"rate\": 51200}");
    size_t before = LineLog().size();
    auto w = Open("cut");
    w->window.SetText(Ctl::edInstallFolder, folder);
    w->Click(Ctl::btnNext1);
    w->Click(Ctl::btnNext3);
    w->Click(Ctl::btnNext4);
    ASSERT_EQ(w->window.ActivePage(), Ctl::tbProgram);
    w->window.SetItemIndex(Ctl::rgProgram, 0);
    HWND main = w->window.Handle(Ctl::MainF);
    HWND bar = w->window.Handle(Ctl::pb);
    ASSERT_EQ(GetForegroundWindow(), main);

    int position[2] = {-1, -1}, lime[2] = {-1, -1};
    bool answered = true;
    Clock::time_point pressed{};
    std::thread camera([&] {
        // Into the file: the bar shows a fraction of the listed size.
        for (int i = 0; i < 300; ++i) {
            if (SendMessageW(bar, PBM_GETRANGE, FALSE, 0) == 1000 && SendMessageW(bar, PBM_GETPOS, 0, 0) >= 2) break;
            Sleep(50);
        }
        for (int shot = 0; shot < 2; ++shot) {
            if (shot) Sleep(1000);
            // The window paints and answers from its own thread meanwhile.
            DWORD_PTR ignored = 0;
            answered = answered && SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
            position[shot] = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
            RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            std::filesystem::create_directories("screenshots");
            std::string file = "screenshots/download-progress-" + std::to_string(shot + 1) + ".png";
            test::SaveWindowPng(main, file);
            lime[shot] = BarPixels(test::CaptureWindow(main), main, bar);
        }
        pressed = Clock::now();
        test::SendKey(VK_F4, {VK_MENU});
    });
    PostMessageW(w->window.Handle(Ctl::btnNext5), BM_CLICK, 0, 0);
    {
        test::Watchdog dog("the close during the slow file", 60);
        w->window.RunMessageLoop();
    }
    Clock::time_point closed = Clock::now();
    camera.join();

    EXPECT_TRUE(answered) << "the window did not answer while the file arrived";
    EXPECT_GT(position[1], position[0]) << "the bar did not move in a second";
    EXPECT_GT(lime[1], lime[0]) << "the bar as drawn did not move in a second";
    ASSERT_EQ(w->questions.yesNoAsks.size(), 1u);
    EXPECT_EQ(w->questions.yesNoAsks[0], L"A download is in progress. Stop it and close?");
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(ms(w->questions.yesNoTimes[0] - pressed), 1000) << "the question came late";
    EXPECT_LT(ms(closed - w->questions.yesNoTimes[0]), 2000) << "the window closed late";
    EXPECT_TRUE(w->window.Destroyed());
    w.reset();

    // What arrived is the partial file, with what it came from.
    const std::wstring part = folder + L"\\ZODed.___.part";
    uint64_t kept = fs::Stat(part).size;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 6291456u);
    EXPECT_TRUE(fs::FileExists(part + L".src"));
    EXPECT_FALSE(fs::FileExists(folder + L"\\ZODed.exe"));
    // The line logs a request once it has noticed the client gone.
    std::string first;
    for (int i = 0; i < 100 && ServedOf(first = LineLog().substr(before), kBigPath).requests == 0; ++i) Sleep(50);
    Served stopped = ServedOf(first, kBigPath);
    EXPECT_EQ(stopped.requests, 1u) << first;
    EXPECT_EQ(stopped.ranges.at(0), "-") << first;

    // The next run asks for the rest only.
    SetLine("{}");
    before = LineLog().size();
    auto next = Open("cut");
    ASSERT_TRUE(next->Install(folder, 0, 0, 0));
    EXPECT_TRUE(next->window.IsEnabled(Ctl::btnFinish));
    std::string second = LineLog().substr(before);
    Served continued = ServedOf(second, kBigPath);
    ASSERT_EQ(continued.requests, 1u) << second;
    EXPECT_EQ(continued.ranges.at(0), "bytes=" + std::to_string(kept) + "-") << second;
    EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.exe"));
    EXPECT_FALSE(fs::FileExists(part));
    next.reset();
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// The folder page's check of the vendor's list runs beside the window: a
// server that is slow with the list holds the page, not the window.
TEST_F(EndToEnd, ASlowVendorsListHoldsTheFolderPageNotTheWindow) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY): no list is checked";
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::wstring folder = Folder(L"SlowList");
    ASSERT_TRUE(fs::ForceDirectories(folder));
    ASSERT_TRUE(fs::WriteFile(folder + L"\\" + kMusicFileName, "tune"));
    auto w = Open("cut");
    w->questions.yesNo = {false};  // the operator stays
    w->window.SetText(Ctl::edInstallFolder, folder);
    HWND main = w->window.Handle(Ctl::MainF);
    ASSERT_EQ(GetForegroundWindow(), main);
    // The list (about 3 KB) takes some four seconds, a little at a time.
    SetLine("{\"rate\": 700}");
    size_t before = LineLog().size();

    Clock::time_point clicked = Clock::now();
    SendMessageW(w->window.Handle(Ctl::btnNext1), BM_CLICK, 0, 0);
    Clock::duration clickTook = Clock::now() - clicked;
    bool answered = false, nextEnabled = true;
    wchar_t status[200] = L"";
    Clock::time_point pressed{};
    std::thread operatorAtTheWindow([&] {
        DWORD_PTR ignored = 0;
        answered = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
        // The page says what it waits for, and its Next waits too.
        nextEnabled = IsWindowEnabled(w->window.Handle(Ctl::btnNext1));
        SendMessageTimeoutW(w->window.Handle(Ctl::pnBottom), WM_GETTEXT, 200, reinterpret_cast<LPARAM>(status),
                            SMTO_ABORTIFHUNG, 1000, &ignored);
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        std::filesystem::create_directories("screenshots");
        test::SaveWindowPng(main, "screenshots/folder-page-checking.png");
        // Next again, and a close that the operator thinks better of.
        SendMessageTimeoutW(w->window.Handle(Ctl::btnNext1), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored);
        pressed = Clock::now();
        test::SendKey(VK_F4, {VK_MENU});
    });
    {
        test::Watchdog dog("the slow list", 60);
        while (w->window.ActivePage() != Ctl::tbSelectLangfiles && !w->window.Destroyed() &&
               Clock::now() - clicked < std::chrono::seconds(30)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            w->window.PumpMessages();
        }
    }
    Clock::time_point wentOn = Clock::now();
    operatorAtTheWindow.join();
    SetLine("{}");
    if (!w->questions.yesNoTimes.empty())
        std::printf("slow list: Next returned after %lld ms, the question %lld ms after Alt+F4, the page went on "
                    "after %lld ms\n",
                    static_cast<long long>(ms(clickTook)),
                    static_cast<long long>(ms(w->questions.yesNoTimes[0] - pressed)),
                    static_cast<long long>(ms(wentOn - clicked)));

    EXPECT_LT(ms(clickTook), 1000) << "Next waited for the list on the window's thread";
    EXPECT_TRUE(answered) << "the window did not answer while the list arrived";
    EXPECT_FALSE(nextEnabled);
    EXPECT_EQ(std::wstring(status), L"Checking the connection and the vendor's list of files ...");
    EXPECT_EQ(w->window.GetText(Ctl::pnBottom), L"");
    ASSERT_EQ(w->questions.yesNoAsks.size(), 1u);
    EXPECT_EQ(w->questions.yesNoAsks[0], L"A download is in progress. Stop it and close?");
    EXPECT_LT(ms(w->questions.yesNoTimes[0] - pressed), 1000) << "the question came late";
    EXPECT_FALSE(w->window.Destroyed());
    EXPECT_EQ(w->window.ActivePage(), Ctl::tbSelectLangfiles);
    EXPECT_GE(ms(wentOn - clicked), 3000) << "the page went on before the list was in";
    // The second Next was not a second check.
    EXPECT_EQ(ServedOf(LineLog().substr(before), "/bvfiles/bvstartup/sha256sums").requests, 1u)
        << LineLog().substr(before);
}

// A program file that fails the vendor's check, in the window: the memo
// says what the operator can do, no Retry is offered (the signed hash does
// not change by asking again), and the page's header says the download
// stopped.
TEST_F(EndToEnd, ATamperedFileInTheWindowOffersNoRetry) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY)";
    auto w = Open("flip");
    std::wstring folder = Folder(L"Tampered");
    ASSERT_TRUE(w->Install(folder, 0, 0, 0));
    EXPECT_FALSE(w->window.IsEnabled(Ctl::btnFinish));
    EXPECT_TRUE(w->form.Stalled());
    EXPECT_FALSE(w->window.IsVisible(Ctl::btnRetry));
    EXPECT_EQ(w->window.GetText(Ctl::Panel6), L"Download stopped");
    std::vector<std::wstring> memo = w->window.Lines(Ctl::memDownload);
    EXPECT_NE(std::find(memo.begin(), memo.end(),
                        L"The file on the server is not the one the vendor signed: please tell the vendor."),
              memo.end());
    EXPECT_NE(w->window.GetText(Ctl::pnBottom).find(L"ZODed.___"), std::wstring::npos);
    EXPECT_FALSE(fs::FileExists(folder + L"\\ZODed.___"));
    w->window.Repaint(Ctl::MainF);
    w->window.PumpMessages();
    EXPECT_TRUE(test::SaveWindowPng(w->window.Handle(Ctl::MainF), "screenshots/download-tampered.png"));
    // Retry pressed anyway (a posted click) does nothing.
    w->Click(Ctl::btnRetry);
    EXPECT_FALSE(w->window.IsVisible(Ctl::btnRetry));
    EXPECT_EQ(w->window.GetText(Ctl::Panel6), L"Download stopped");
}

// The vendor's signed list against a man in the middle and a vendor's
// mistakes: only a site whose list the built-in key verifies installs; every
// other run ends with status 7, keeps no file that failed (no ".exe", no
// ".___" of the failed file), writes no shortcut, and says which file and
// why on standard error and in the log. A list that is missing or does not
// verify is found as the folder page is left: nothing at all is fetched, and
// standard error and the log give the list's cause.
TEST_F(EndToEnd, UnattendedTrustsOnlyTheVendorsSignedFiles) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY)";
    struct Case {
        const char* site;
        const wchar_t* name;
        DWORD exitCode;
        std::string cause;
        bool list = false;  // the list itself fails
    };
    const std::string differs = os::ToAnsi(TrustFailureText(TrustFailure::DigestDiffers));
    const std::string notListed = os::ToAnsi(TrustFailureText(TrustFailure::NotInList));
    const std::string missing = os::ToAnsi(TrustFailureText(TrustFailure::ListMissing));
    const std::string badSignature = os::ToAnsi(TrustFailureText(TrustFailure::SignatureInvalid));
    const Case cases[] = {
        {"main", L"TrustSigned", 0, ""},
        {"flip", L"TrustFlippedByte", 7, differs},
        {"unlisted", L"TrustUnlisted", 7, notListed},
        {"otherkey", L"TrustOtherKey", 7, badSignature, true},
        {"nolist", L"TrustNoList", 7, missing, true},
        {"unsigned", L"TrustUnsigned", 7, badSignature, true},
        {"redirect", L"TrustRedirected", 7, badSignature, true},
    };
    const std::wstring linkFile = shell::DesktopFolder() + L"\\Bovista 500.lnk";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        std::wstring folder = Folder(c.name);
        std::wstring cwd = Folder(std::wstring(c.name) + L"-cwd");
        ASSERT_TRUE(fs::ForceDirectories(cwd));
        (void)fs::RemoveFile(linkFile);
        AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port(c.site), cwd);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.log;
        EXPECT_EQ(fs::FileExists(linkFile), c.exitCode == 0);
        if (c.exitCode == 0) {
            EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.exe"));
            EXPECT_NE(run.log.find("VendorFiles: the signature of "), std::string::npos) << run.log;
            continue;
        }
        if (c.list) {
            std::string told = "The vendor's list of files cannot be trusted: " + c.cause +
                               ". Installation is not possible now.";
            EXPECT_NE(run.output.find(told), std::string::npos) << told << "\n" << run.output;
            std::string logged = "LeaveInstallFolderPage: the vendor's list of files cannot be trusted: " + c.cause;
            EXPECT_NE(run.log.find(logged), std::string::npos) << logged << "\n" << run.log;
            EXPECT_TRUE(Files(folder).empty());
            continue;
        }
        // The first file of the batch, ZODed.___, failed: nothing of it is
        // left, and nothing was renamed.
        EXPECT_TRUE(fs::FindFiles(folder, L"*.exe").empty());
        EXPECT_FALSE(fs::FileExists(folder + L"\\ZODed.___"));
        std::string told = "not trusted: " + os::ToAnsi(folder) + "\\ZODed.___: " + c.cause;
        EXPECT_NE(run.output.find("a download failed its integrity check"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(told), std::string::npos) << told << "\n" << run.output;
        std::string logged = "DownloadFileDirect Not saved: " + os::ToAnsi(folder) + "\\ZODed.___ - " + c.cause;
        EXPECT_NE(run.log.find(logged), std::string::npos) << logged << "\n" << run.log;
    }
    (void)fs::RemoveFile(linkFile);
}

// Without a vendor key nothing is checked: a site with no valid list (here
// another server's own files) installs as before, and the log says once
// that downloads are not verified. With the key, the same site's list is
// refused as the folder page is left, and nothing is fetched.
TEST_F(EndToEnd, WithoutAKeyNothingIsVerified) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with the key" : "without a key");
        std::wstring host = L"--vendor-host=127.0.0.1:" + Port("evil");
        auto w = std::make_unique<Wizard>(std::vector<std::wstring>{L"-L", L"-D"}, [&](TMainF& f) {
            if (keyed)
                UseSystemServices(f);
            else
                UseSystemServices(f, std::nullopt);
            EXPECT_TRUE(ParseVendorHostOption({host}));
        });
        if (keyed && !BuiltInVendorKey()) continue;
        std::wstring folder = Folder(keyed ? L"EvilKeyed" : L"EvilKeyless");
        ASSERT_EQ(w->Install(folder, 0, 6, 4), !keyed);
        std::string log = LogOf(*w);
        const std::string unverified = "downloads are not verified";
        if (!keyed) {
            EXPECT_TRUE(w->window.IsEnabled(Ctl::btnFinish));
            EXPECT_TRUE(fs::FileExists(folder + L"\\RangerWin.exe"));
            EXPECT_TRUE(w->form.UntrustedFiles.empty());
            size_t once = log.find(unverified);
            EXPECT_NE(once, std::string::npos) << log;
            EXPECT_EQ(log.find(unverified, once + 1), std::string::npos) << log;
        } else {
            EXPECT_EQ(w->window.ActivePage(), Ctl::tbInstallFolder);
            EXPECT_EQ(w->questions.messages,
                      std::vector<std::wstring>{L"The vendor's list of files cannot be trusted: " +
                                                TrustFailureText(TrustFailure::SignatureInvalid) +
                                                L". Installation is not possible now."});
            EXPECT_TRUE(Files(folder).empty());
            EXPECT_TRUE(w->form.UntrustedFiles.empty());
            EXPECT_EQ(log.find(unverified), std::string::npos) << log;
        }
        (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Ranger.lnk");
    }
}

// The real window over a site whose list another key signed: leaving the
// folder page opens a real message box giving the cause (its screenshot in
// screenshots/); once it is closed with Enter, the wizard is still on the
// folder page, the focus on the folder field, and nothing was fetched into
// the folder. Next again brings the same message.
TEST_F(EndToEnd, AListThatDoesNotVerifyIsToldOnTheFolderPage) {
    if (!BuiltInVendorKey()) GTEST_SKIP() << "built without a vendor key (BV_VENDOR_KEY)";
    auto w = Open("otherkey");
    std::filesystem::create_directories("screenshots");
    std::vector<std::wstring> shown;
    test::ShowMessagesInRealBoxes(*w, shown, "screenshots/folder-page-list-not-trusted.png");
    const std::wstring folder = Folder(L"ListOtherKey");
    w->window.SetText(Ctl::edInstallFolder, folder);
    w->Click(Ctl::btnNext1);
    const std::wstring told = L"The vendor's list of files cannot be trusted: " +
                              TrustFailureText(TrustFailure::SignatureInvalid) + L". Installation is not possible now.";
    EXPECT_EQ(shown, std::vector<std::wstring>{told});
    EXPECT_EQ(w->window.ActivePage(), Ctl::tbInstallFolder);
    EXPECT_TRUE(w->window.HasFocus(Ctl::edInstallFolder));
    EXPECT_TRUE(Files(folder).empty());
    w->window.Repaint(Ctl::MainF);
    w->window.PumpMessages();
    EXPECT_TRUE(test::SaveWindowPng(w->window.Handle(Ctl::MainF), "screenshots/folder-page-after-list-not-trusted.png"));
    w->Click(Ctl::btnNext1);
    EXPECT_EQ(shown, (std::vector<std::wstring>{told, told}));
    EXPECT_EQ(w->window.ActivePage(), Ctl::tbInstallFolder);
    EXPECT_TRUE(Files(folder).empty());
}

// An old program held open without sharing by another process (as a
// running program is) cannot be replaced: the installation ends with status
// 6 and the system's reason.
TEST_F(EndToEnd, UnattendedOverAProgramHeldOpen) {
    std::wstring folder = Folder(L"AutoHeld");
    std::wstring cwd = Folder(L"AutoHeld-cwd");
    ASSERT_TRUE(fs::ForceDirectories(folder));
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    ASSERT_TRUE(fs::WriteFile(folder + L"\\ZODed.exe", "old"));
    HANDLE held = CreateFileW((folder + L"\\ZODed.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    AutoRun run = RunAuto(L"--folder=" + folder + L" --vendor-host=127.0.0.1:" + Port("main"), cwd);
    CloseHandle(held);
    std::string cause = os::ToAnsi(os::SystemErrorText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(run.exitCode, 6u) << run.output;
    EXPECT_NE(run.output.find("ZODed.exe: " + cause), std::string::npos) << run.output;
    EXPECT_NE(run.log.find("renameExe failed: "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("ZODed.exe: " + cause), std::string::npos) << run.log;
    EXPECT_EQ(ReadText(std::filesystem::path(folder + L"\\ZODed.exe")), "old");
    EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.___"));
    (void)fs::RemoveFile(shell::DesktopFolder() + L"\\Bovista 500.lnk");
}

// What `reg query` prints for the folder's entry in Programs and Features.
std::string RegQuery(const std::wstring& folder, const std::wstring& cwd) {
    AutoRun query = RunCommand(L"reg.exe query \"HKCU\\" + std::wstring(kUninstallKeyRoot) +
                                   UninstallKeyName(folder) + L"\"",
                               cwd);
    return query.exitCode == 0 ? query.output : std::string();
}

// An unattended installation, then its entry's quiet uninstall as a
// deployment tool runs it: the programs, the language, sire and start-up
// files, the music, the record, the uninstaller, the shortcut and the entry
// go; the farmer's herd file and the edited work list stay. With a program
// held open the uninstall keeps it and lists it, ends with 6 and leaves the
// entry; once the program is closed, the entry's uninstall ends the job.
TEST_F(EndToEnd, UnattendedUninstallKeepsTheFarmersFiles) {
    for (bool heldOpen : {false, true}) {
        SCOPED_TRACE(heldOpen ? "held open" : "plain");
        std::wstring folder = Folder(heldOpen ? L"UninstHeld" : L"Uninst");
        std::wstring cwd = Folder(heldOpen ? L"UninstHeld-cwd" : L"Uninst-cwd");
        ASSERT_TRUE(fs::ForceDirectories(cwd));
        AutoRun install = RunAuto(L"--folder=" + folder + L" --language=ita --vendor-host=127.0.0.1:" + Port("main"), cwd);
        ASSERT_EQ(install.exitCode, 0u) << install.output;
        std::wstring link = shell::DesktopFolder() + L"\\Bovista 500.lnk";
        ASSERT_TRUE(fs::FileExists(link));

        std::string entry = RegQuery(folder, cwd);
        EXPECT_NE(entry.find("InstallLocation    REG_SZ    " + os::ToAnsi(folder) + "\r\n"), std::string::npos) << entry;
        std::string quiet = "\"" + os::ToAnsi(folder) + "\\bvuninstall.exe\" --uninstall --auto";
        EXPECT_NE(entry.find("QuietUninstallString    REG_SZ    " + quiet + "\r\n"), std::string::npos) << entry;
        wchar_t command[1024];
        DWORD size = sizeof command;
        ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, (kUninstallKeyRoot + UninstallKeyName(folder)).c_str(),
                               L"QuietUninstallString", RRF_RT_REG_SZ, nullptr, command, &size),
                  ERROR_SUCCESS);

        // The operator's own: a herd file, and the work list edited.
        const std::wstring herd = folder + L"\\Herd 12.dat", worklist = folder + L"\\worklist.lst";
        ASSERT_TRUE(fs::WriteFile(herd, "herd 12"));
        ASSERT_TRUE(fs::AppendFile(worklist, "cow 4711\r\n"));
        const std::string list = ReadText(std::filesystem::path(worklist));
        const std::vector<std::wstring> installed = {
            L"ZODed.exe",  L"bvlang.ita",   L"bvsires.ita", L"BaseFiles.zip", L"FLYTABLE.BVG", L"TrimTool.exe",
            L"linkup.exe", L"BVTuner.exe",  L"bv_badge.gif", L"BVBASE.DAT",   L"BVBASE.TXT",   L"BVLANG.DAT",
            L"ipanema.mid", kRecordName};

        if (heldOpen) {
            HANDLE held = CreateFileW((folder + L"\\ZODed.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            AutoRun kept = RunCommand(command, cwd);
            CloseHandle(held);
            EXPECT_EQ(kept.exitCode, 6u) << kept.output;
            EXPECT_NE(kept.output.find("Kept (could not be removed): ZODed.exe: "), std::string::npos) << kept.output;
            EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.exe"));
            EXPECT_TRUE(fs::FileExists(folder + L"\\" + kUninstallerName));
            EXPECT_FALSE(fs::FileExists(folder + L"\\bvsires.ita"));
            EXPECT_NE(RegQuery(folder, cwd).find("QuietUninstallString"), std::string::npos);
        }
        AutoRun removed = RunCommand(command, cwd);
        EXPECT_EQ(removed.exitCode, 0u) << removed.output;
        EXPECT_NE(removed.output.find("Kept (changed since it was installed): worklist.lst"), std::string::npos)
            << removed.output;
        EXPECT_EQ(removed.output.find("could not be removed"), std::string::npos) << removed.output;
        for (const std::wstring& name : installed) EXPECT_FALSE(fs::FileExists(folder + L"\\" + name)) << os::ToAnsi(name);
        EXPECT_FALSE(fs::FileExists(link));
        EXPECT_EQ(RegQuery(folder, cwd), "");
        EXPECT_EQ(ReadText(std::filesystem::path(herd)), "herd 12");
        EXPECT_EQ(ReadText(std::filesystem::path(worklist)), list);
        // The uninstaller goes once it has ended, by its copy in the
        // temporary folder.
        for (int waited = 0; waited < 200 && fs::FileExists(folder + L"\\" + kUninstallerName); ++waited) Sleep(100);
        EXPECT_EQ(Files(folder), (std::vector<std::wstring>{L"Herd 12.dat", L"worklist.lst"}));
        // The copy is left for the next start of Windows, which a test
        // prefix never sees: it goes once it has ended.
        wchar_t temp[MAX_PATH + 1];
        std::wstring tempFolder(temp, GetTempPathW(MAX_PATH + 1, temp));
        for (const std::wstring& name : fs::FindFiles(tempFolder, L"bvstartup-remove-*.exe"))
            for (int tries = 0; tries < 50 && !DeleteFileW((tempFolder + name).c_str()); ++tries) Sleep(100);
    }
}

// A relative folder is taken from the current folder and made absolute
// before anything uses it: the folder, the log and the shortcut name it in
// full.
TEST_F(EndToEnd, UnattendedRelativeFolderBecomesAbsolute) {
    std::wstring cwd = Folder(L"RelCwd");
    ASSERT_TRUE(fs::ForceDirectories(cwd));
    AutoRun run = RunAuto(L"--folder=Farm --vendor-host=127.0.0.1:" + Port("main"), cwd);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    std::wstring folder = cwd + L"\\Farm";
    EXPECT_TRUE(fs::FileExists(folder + L"\\ZODed.exe"));
    // A script is told the folder used, not the text it gave.
    EXPECT_NE(run.output.find("installation folder: " + os::ToAnsi(folder) + "\r\n"), std::string::npos) << run.output;
    EXPECT_NE(run.log.find("InitInstallFolder = " + os::ToAnsi(folder) + "\\"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("DownloadNextFile starting for zoded.___ and " + os::ToAnsi(folder) + "\\ZODed.___"),
              std::string::npos) << run.log;
    std::wstring link = shell::DesktopFolder() + L"\\Bovista 500.lnk", target, workdir;
    ASSERT_TRUE(shell::ReadShellLink(link, target, workdir));
    EXPECT_EQ(target, folder + L"\\ZODed.exe");
    EXPECT_EQ(workdir, folder + L"\\");
    (void)fs::RemoveFile(link);
}

// The options of an unattended run as an administrator writes them, slips
// included. A misspelt option, a bad value wherever it stands, a malformed
// vendor host: the run ends with status 1 and the problem named, before
// anything is made or fetched. Choices left out are the pages' own. An
// existing folder that refuses new files is refused by the folder page.
TEST_F(EndToEnd, UnattendedOptionCases) {
    std::string how = ReadText(FixtureDir() / "locked.how");
    how.erase(how.find_last_not_of("\r\n ") + 1);
    std::wstring locked = test::HostToWine(BV_E2E_DIR) + L"\\locked";
    const std::wstring vendor = L"--vendor-host=127.0.0.1:" + Port("options");
    const std::wstring desktop = shell::DesktopFolder();
    struct Case {
        const wchar_t* name;
        std::wstring args;  // "FOLDER" stands for the case's folder
        DWORD exitCode;
        std::vector<std::string> told;  // on standard output or error
        std::vector<std::wstring> installed = {};  // files the folder must hold
        std::vector<std::wstring> absent = {};     // files it must not hold
        std::wstring link = {};                    // the shortcut written
    };
    const Case cases[] = {
        {L"Misspelt", L"-L --auto --folder=FOLDER --langauge=ita --sire=ita --program=0 " + vendor, 1,
         {"unknown option --langauge=ita"}},
        {L"BadValueFirst", L"-L --language=xx --auto --folder=FOLDER " + vendor, 1,
         {"unknown language 'xx' (one of: eng spa ita ger fra rus dut por chn pol cze svk est)"}},
        {L"BadProgramFirst", L"--program=9 -L --folder=FOLDER --auto " + vendor, 1, {"unknown program '9' (0 to 5)"}},
        {L"Italian", L"-L --auto --folder=FOLDER --language=ita " + vendor, 0,
         {"language file: ITA Italiano", "sire file: ITA Italiano", "installing Bovista", "Install complete"},
         {L"ZODed.exe", L"bvlang.ita", L"bvsires.ita", L"BVLANG.DAT"}, {L"bvsires.usa"}, L"Bovista 500"},
        {L"ZOVOZIVU", L"-L --auto --folder=FOLDER " + vendor, 0,
         {"language file: ENG English", "sire file: USA  USA", "installing ZOVozivu", "Install complete"},
         {L"ZOVozivu.exe", L"RUVuvevu.exe", L"bvsires.usa"}, {L"ZODed.exe"}, L"BV Client"},
        {L"PortZero", L"-L --auto --folder=FOLDER --vendor-host=127.0.0.1:0", 1,
         {"bad option --vendor-host=127.0.0.1:0: the vendor host is given as HOST or HOST:PORT"}},
        {L"Port70000", L"-L --auto --folder=FOLDER --vendor-host=127.0.0.1:70000", 1,
         {"bad option --vendor-host=127.0.0.1:70000: "}},
        {L"Garbage", L"-L --auto --folder=FOLDER --vendor-host=gar$bage!", 1, {"bad option --vendor-host=gar$bage!: "}},
        {L"Url", L"-L --auto --folder=FOLDER --vendor-host=http://127.0.0.1:" + Port("options") + L"/", 1,
         {"bad option --vendor-host=http://127.0.0.1:" + os::ToAnsi(Port("options")) + "/: "}},
        {L"Empty", L"-L --auto --folder=FOLDER --vendor-host=", 1, {"bad option --vendor-host=: "}},
        // Each problem is named, the vendor host's first.
        {L"Several", L"-L --auto --folder=FOLDER --sire=xyz --retries=x --vendor-host=h:0 --music", 1,
         {"bad option --vendor-host=h:0: ", "unknown sire file 'xyz'", "--retries=x", "unknown option --music"}},
        {L"Locked", L"-L --auto --folder=" + locked + L" " + vendor, 3,
         {"Unable to create installation folder", "the installation folder page refused to go on"}},
        // The uninstaller: an installation's choices do not go with it, and
        // a folder without a record has nothing to remove.
        {L"UninstallWithAChoice", L"--uninstall --auto --language=ita --folder=FOLDER", 1,
         {"the option --language=ita does not go with --uninstall"}},
        {L"UninstallNoRecord", L"--uninstall --auto --folder=FOLDER", 3,
         {"There is no installation record (bvinstall.sha256) in "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        bool lockedCase = std::wstring(c.name) == L"Locked";
        if (lockedCase && how == "none") {
            ADD_FAILURE() << "the fixture could not make a folder that refuses new files";
            continue;
        }
        std::wstring folder = lockedCase ? locked : Folder(L"Opt" + std::wstring(c.name));
        if (std::wstring(c.name) == L"ZOVOZIVU") folder = Folder(L"Farm-ZOVOZIVU");
        std::wstring cwd = Folder(std::wstring(c.name) + L"-cwd");
        ASSERT_TRUE(fs::ForceDirectories(cwd));
        std::wstring args = c.args;
        size_t at = args.find(L"FOLDER");
        if (at != std::wstring::npos) args.replace(at, 6, folder);
        std::string accessBefore = ReadText(FixtureDir() / "options-run" / "access.log");
        std::vector<std::wstring> linksBefore = fs::FindFiles(desktop, L"*.lnk");

        AutoRun run = RunProgram(args, cwd);

        std::string asked = ReadText(FixtureDir() / "options-run" / "access.log").substr(accessBefore.size());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& text : c.told) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        if (c.exitCode == 0) {
            for (const std::wstring& name : c.installed)
                EXPECT_TRUE(fs::FileExists(folder + L"\\" + name)) << os::ToAnsi(name);
            for (const std::wstring& name : c.absent)
                EXPECT_FALSE(fs::FileExists(folder + L"\\" + name)) << os::ToAnsi(name);
            EXPECT_TRUE(fs::FileExists(desktop + L"\\" + c.link + L".lnk"));
            (void)fs::RemoveFile(desktop + L"\\" + c.link + L".lnk");
            continue;
        }
        // Refused: nothing asked of the server, nothing made.
        EXPECT_EQ(asked, "");
        EXPECT_EQ(fs::FindFiles(desktop, L"*.lnk"), linksBefore);
        if (lockedCase) {
            EXPECT_TRUE(fs::ListDirectory(folder).empty());
            EXPECT_NE(run.log.find("InitInstallFolder cannot write in " + os::ToAnsi(folder) + "\\: "), std::string::npos)
                << run.log;
            EXPECT_NE(run.log.find("InitInstallFolder was not created."), std::string::npos) << run.log;
        } else {
            EXPECT_FALSE(fs::DirectoryExists(folder));
            // Not even the log: the run ended before it read its switches.
            EXPECT_EQ(fs::FindFiles(cwd, L"*"), std::vector<std::wstring>{L"auto-output.txt"});
        }
    }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// The maintenance page's transfer-client download in the real window:
// Button2 fetches Edit1's file from nginx into the install folder in the
// background; the next tick shows the byte count and the outcome and runs
// the finishing steps.
TEST_F(EndToEnd, MaintenanceClientGet) {
    auto w = Open("main");
    dmClient = w->module.get();
    struct Unset {
        ~Unset() { dmClient = nullptr; }
    } unset;
    std::wstring folder = Folder(L"ClientGet");
    ASSERT_TRUE(fs::ForceDirectories(folder));
    w->form.InstallFolder = folder + L"\\";
    w->window.ShowPage(Ctl::TabSheet2);
    ASSERT_EQ(w->window.GetText(Ctl::Edit1), L"bvlang.pol");
    w->Click(Ctl::Button2);
    EXPECT_EQ(w->window.GetText(Ctl::pnBottom), L"Downloading bvlang.pol ...");
    const std::wstring dest = folder + L"\\bvlang.pol";
    EXPECT_EQ(w->window.Lines(Ctl::memDownload), std::vector<std::wstring>{L"Downloading " + dest + L" ..."});
    for (int i = 0; i < 400 && !Notify.Read().nfReady; ++i) {
        w->window.PumpMessages();
        Sleep(25);
    }
    ASSERT_TRUE(Notify.Read().nfReady);
    std::string site = ReadText(FixtureDir() / "main-site" / "bvfiles" / "bvstartup" / "bvlang.pol");
    ASSERT_FALSE(site.empty());
    EXPECT_EQ(ReadText(std::filesystem::path(dest)), site);
    w->form.NotifyTimerTimer();
    w->window.PumpMessages();
    EXPECT_EQ(w->window.GetText(Ctl::pnBottom), L"Install complete");
    EXPECT_TRUE(w->window.IsEnabled(Ctl::btnFinish));
    std::vector<std::wstring> memo = w->window.Lines(Ctl::memDownload);
    // No start-up archive was fetched, so the finishing run reports each
    // start-up file as a problem after "Done".
    auto done = std::find(memo.begin(), memo.end(), L"Done");
    ASSERT_NE(done, memo.end());
    ASSERT_NE(done + 1, memo.end());
    for (auto line = done + 1; line != memo.end(); ++line)
        EXPECT_EQ(line->rfind(L"Problem: start-up file ", 0), 0u) << os::ToUtf8(*line);
    std::string log = LogOf(*w);
    auto at = [&](const std::string& text) { return log.find(text); };
    EXPECT_NE(at("DownloadFile  url: 127.0.0.1:" + os::ToUtf8(Port("main")) +
                 ", hostfilename: /bvfiles/bvstartup/bvlang.pol, destname: " + os::ToUtf8(dest)),
              std::string::npos);
    // The tick shows the byte count, then the outcome, then finishes.
    size_t bytes = at("(logg) " + std::to_string(site.size()) + " bytes");
    size_t saved = at("(logg) Saved to " + os::ToUtf8(dest));
    size_t complete = at("(logg) Install complete");
    ASSERT_NE(bytes, std::string::npos);
    ASSERT_NE(saved, std::string::npos);
    ASSERT_NE(complete, std::string::npos);
    EXPECT_LT(bytes, saved);
    EXPECT_LT(saved, complete);
    w->window.ShowPage(Ctl::TabSheet2);
    w->window.PumpMessages();
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(test::SaveWindowPng(w->window.Handle(Ctl::MainF), "screenshots/ClientGet.png"));
}

}  // namespace
}  // namespace bv
