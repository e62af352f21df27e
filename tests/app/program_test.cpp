// The program itself, started as a user, a script or a deployment tool
// would: its log file, its start-up order, and how it judges its options.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/screenshot.h"
#include "tests/support/process_window.h"
#include "tests/support/script_server.h"
#include "tests/support/wine_util.h"
#include "tests/support/text.h"

namespace {

// Starts the program in `dir`, waits for its window, runs `whileOpen`, then
// closes the window and waits for the program to end.
template <class Fn>
void RunProgram(const std::filesystem::path& dir, const std::wstring& args, Fn whileOpen) {
    std::wstring cmd = L"\"" + bv::test::HostToWine(BVSTARTUP_EXE_PATH) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               dir.wstring().c_str(), &si, &pi))
        << "error " << GetLastError() << " starting " << std::string(cmd.begin(), cmd.end());
    // Visible: created, filled, and the module made, as start-up does it.
    HWND main = bv::test::AwaitProcessWindow(pi, L"BVStartupMain", "the wizard window");
    if (!main) return;
    whileOpen();
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(bv::test::EndsWithin(pi.hProcess, 20000));
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

std::filesystem::path Scratch(const char* name) {
    std::filesystem::path dir = std::filesystem::current_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The texts of the log's lines, after each stamp prefix and ":  ".
std::vector<std::string> LogTexts(const std::filesystem::path& dir) {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("BVSTARTUP_", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".txt");
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find("\r\n", pos);
            EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
            if (end == std::string::npos) break;
            std::string line = all.substr(pos, end - pos);
            EXPECT_GE(line.size(), 26u);
            texts.push_back(line.substr(26));
            EXPECT_EQ(line.substr(23, 3), ":  ") << line;
            pos = end + 2;
        }
    }
    return texts;
}

TEST(Program, WithTheLogSwitchItLogsItsStartUpInOrder) {
    std::filesystem::path dir = Scratch("program-log");
    RunProgram(dir, L"-L", [&] {
        EXPECT_EQ(LogTexts(dir), (std::vector<std::string>{"Logging begun.", "SetParams. Deeplogging on.",
                                                           "Form Create, 2 April 2024",
                                                           "Created Datamodule."}));
    });
    std::vector<std::string> texts = LogTexts(dir);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[4], "Closing form and application.");
}

TEST(Program, WithoutTheLogSwitchNoFileAppears) {
    std::filesystem::path dir = Scratch("program-nolog");
    RunProgram(dir, L"-D -P", [] {});
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A malformed vendor host in the window: a message box names it, and the
// wizard does not start (no window, no log, status 1) rather than install
// from the build-time host.
TEST(Program, AMalformedVendorHostIsRefusedBeforeTheWindow) {
    for (const wchar_t* option : {L"--vendor-host=127.0.0.1:0", L"--vendor-host=gar$bage!", L"--vendor-host="}) {
        SCOPED_TRACE(std::string(option, option + wcslen(option)));
        std::filesystem::path dir = Scratch("program-badhost");
        std::wstring cmd = L"\"" + bv::test::HostToWine(BVSTARTUP_EXE_PATH) + L"\" -L " + option;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.wstring().c_str(), &si,
                                   &pi));
        HWND box = bv::test::AwaitProcessWindow(pi, L"#32770", "the message box");
        if (!box) continue;
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        EXPECT_EQ(std::wstring(text).rfind(std::wstring(L"bad option ") + option + L": ", 0), 0u)
            << std::string(text, text + wcslen(text));
        EXPECT_EQ(bv::test::FindProcessWindow(pi.dwProcessId, L"BVStartupMain"), nullptr);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(bv::test::EndsWithin(pi.hProcess, 20000));
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 1u);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
}

// ---- Options, with or without --auto ----

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The visible child of `parent` of window class `cls` whose text begins
// with `text` (empty: any).
HWND FindVisibleChild(HWND parent, const wchar_t* cls, const std::wstring& text) {
    struct Search {
        const wchar_t* cls;
        const std::wstring& text;
        HWND found = nullptr;
    } search{cls, text};
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t name[64] = L"", text[256] = L"";
            GetClassNameW(hwnd, name, 64);
            GetWindowTextW(hwnd, text, 256);
            if (_wcsicmp(name, s->cls) != 0 || !IsWindowVisible(hwnd) || std::wstring(text).rfind(s->text, 0) != 0)
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The text of the checked radio button on the page on show.
std::wstring CheckedRadio(HWND main) {
    struct Search {
        std::wstring text;
    } search;
    EnumChildWindows(
        main,
        [](HWND hwnd, LPARAM lp) -> BOOL {
            wchar_t name[64] = L"", text[256] = L"";
            GetClassNameW(hwnd, name, 64);
            if (_wcsicmp(name, L"Button") != 0 || !IsWindowVisible(hwnd)) return TRUE;
            if ((GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) != BS_AUTORADIOBUTTON &&
                (GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) != BS_RADIOBUTTON)
                return TRUE;
            if (SendMessageW(hwnd, BM_GETCHECK, 0, 0) != BST_CHECKED) return TRUE;
            GetWindowTextW(hwnd, text, 256);
            reinterpret_cast<Search*>(lp)->text = text;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.text;
}

// Saves the window once another process has painted it: two captures
// 100 ms apart are alike and not all black (at most 3 s); false when it
// never was.
bool SaveSettledPng(HWND hwnd, const std::string& path) {
    bv::test::Pixels last = bv::test::CaptureWindow(hwnd);
    bool settled = false;
    for (int i = 0; i < 30 && !settled; ++i) {
        Sleep(100);
        bv::test::Pixels now = bv::test::CaptureWindow(hwnd);
        settled = now.width == last.width && now.height == last.height && now.rgb == last.rgb &&
                  std::any_of(now.rgb.begin(), now.rgb.end(), [](uint32_t p) { return p != 0; });
        last = std::move(now);
    }
    return bv::test::SaveWindowPng(hwnd, path) && settled;
}

// Waits up to 10 s for `done`, looking every 50 ms.
bool Within10s(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// One start of the program, as each kind of caller starts it: a script that
// reads its standard output and error (each into a file of its own), or a
// person (no standard handles at all); with the test's display or none.
// Each case ends, or shows what it should, within seconds: a message box
// is read and closed, a wizard's pages are walked and the window closed, a
// window that a run waits in is closed; nothing waits for a person.
TEST(Program, EveryOptionIsJudgedWithOrWithoutAuto) {
    enum class Shows { Nothing, Box, Wizard, Closed };
    struct Case {
        const char* name;
        std::wstring args;  // FOLDER, DIR and PORT stand for the case's folder, its scratch folder and a dead port
        bool script;        // standard output and error go to files; else the program has none
        bool display;
        Shows shows;
        DWORD exitCode;
        std::vector<std::string> out, err;  // what the files hold
        std::wstring box = {};              // the message box's text begins with
    };
    const std::string autoRule = "the option --auto is written --auto, in small letters, with two dashes and no value: ";
    const std::wstring dead = std::to_wstring(bv::test::ScriptServer::UnusedPort());
    const std::string deadA(dead.begin(), dead.end());
    const Case cases[] = {
        {"AutoWithAValue", L"-L --auto=yes --folder=FOLDER", true, true, Shows::Nothing, 1, {}, {autoRule + "--auto=yes"}},
        {"AutoInCapitals", L"--Auto --folder=FOLDER --language=ita", true, true, Shows::Nothing, 1, {},
         {autoRule + "--Auto"}},
        {"AutoWithOneDashAndChoices", L"-auto --folder=FOLDER --language=ita --sire=ita --program=2", true, true,
         Shows::Nothing, 1, {}, {autoRule + "-auto"}},
        {"AutoWithASlash", L"/AUTO --folder=FOLDER", true, true, Shows::Nothing, 1, {}, {autoRule + "/AUTO"}},
        {"HelpOnStandardOutput", L"--help", true, true, Shows::Nothing, 0,
         {"bvstartup.exe [-D] [-L] [-P] [--log=FILE]", "--auto ", "8 the window could not be created"}, {}},
        {"HelpInABoxWithoutOutput", L"/?", false, true, Shows::Box, 0, {}, {}, L"bvstartup.exe [-D] [-L] [-P]"},
        {"ProblemsWithoutAutoInABox", L"-L --langauge=ita /D --program=9 --folder=FOLDER", false, true, Shows::Box, 1,
         {}, {},
         L"unknown option --langauge=ita\r\nunknown option /D\r\nunknown program '9' (0 to 5)\r\n\r\n"
         L"bvstartup.exe --help shows the options."},
        {"ChoicesWithoutAutoPresetThePages",
         L"-P --vendor-host=127.0.0.1:PORT --folder=FOLDER --language=ita --sire=gbr --program=4", false, true,
         Shows::Wizard, 0, {}, {}},
        {"NoDisplayUnattended", L"--auto --folder=FOLDER", true, false, Shows::Nothing, 8, {},
         {"the window could not be created (is there a display to show it on?): "}},
        {"NoDisplayWizard", L"--folder=FOLDER", true, false, Shows::Nothing, 8, {},
         {"the window could not be created (is there a display to show it on?): "}},
        // A stall says its cause and the server tried; the log goes where
        // --log says.
        {"AStallNamesItsCauseAndServer",
         L"--auto -P --log=DIR\\logs\\run.txt --vendor-host=127.0.0.1:PORT --folder=FOLDER", true, true,
         Shows::Nothing, 4, {"installation folder: ", "file 1 of 3: http://127.0.0.1:" + deadA},
         {"the download stalled", "the cause: ", "ZODed.___: ", "(tried 127.0.0.1 port " + deadA + ")"}},
        {"NoConnectionNamesHostAndPort", L"--auto --vendor-host=127.0.0.1:PORT --folder=FOLDER", true, true,
         Shows::Nothing, 3, {},
         {"the connection check failed: no connection to 127.0.0.1 port " + deadA + " within 2 s",
          "Unable to connect to internet", "the installation folder page refused to go on"}},
        // Closed while it waits to retry: what the run left.
        {"ClosedBeforeTheEnd", L"--auto -P --retries=5 --vendor-host=127.0.0.1:PORT --folder=FOLDER", true, true,
         Shows::Closed, 5, {"retry 1 of 5 in 1 s: "},
         {"the window was closed before the installation ended: 0 of 3 files in place, ", "ZODed.___ not finished",
          "; run the same command again to finish it"}},
    };
    std::filesystem::create_directories("screenshots");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path dir = Scratch((std::string("program-options-") + c.name).c_str());
        std::filesystem::create_directories(dir / "logs");
        const std::wstring folder = dir.wstring() + L"\\Farm";
        std::wstring args = c.args;
        // Quoted for the shell that starts the program without a display.
        const std::wstring folderArg = c.display ? folder : L"'" + folder + L"'";
        for (auto [from, to] : {std::pair<std::wstring, std::wstring>{L"FOLDER", folderArg}, {L"DIR", dir.wstring()},
                                {L"PORT", dead}})
            if (size_t at = args.find(from); at != std::wstring::npos) args.replace(at, from.size(), to);
        std::wstring cmd = L"\"" + bv::test::HostToWine(BVSTARTUP_EXE_PATH) + L"\" " + args;
        // A machine without a display: a shell starts the program through
        // Wine with DISPLAY taken out of its environment (Wine's driver
        // reads the Unix one, which a Windows environment block does not
        // reach), keeps its output and its status in files.
        if (!c.display) {
            ASSERT_EQ(dir.wstring().rfind(L"Z:\\", 0), 0u);
            std::wstring unixDir = dir.wstring().substr(2);
            std::replace(unixDir.begin(), unixDir.end(), L'\\', L'/');
            cmd = L"Z:\\bin\\sh -c \"unset DISPLAY; cd '" + unixDir + L"' && wine '" +
                  bv::test::HostToWine(BVSTARTUP_EXE_PATH) + L"' " + args +
                  L" >out.txt 2>err.txt; echo $? >status.txt\"";
        }

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = nullptr, err = nullptr;
        if (c.script) {
            out = CreateFileW((dir / "out.txt").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
            err = CreateFileW((dir / "err.txt").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;  // none, for a person's start
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, c.script, 0, nullptr, dir.wstring().c_str(),
                                   &si, &pi))
            << "error " << GetLastError();
        if (out) CloseHandle(out);
        if (err) CloseHandle(err);

        if (c.shows == Shows::Box) {
            HWND box = bv::test::AwaitProcessWindow(pi, L"#32770", "the message box");
            if (!box) continue;
            wchar_t text[2048] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            EXPECT_EQ(std::wstring(text).rfind(c.box, 0), 0u) << bv::test::Narrow(text);
            EXPECT_EQ(bv::test::FindProcessWindow(pi.dwProcessId, L"BVStartupMain"), nullptr);
            EXPECT_TRUE(SaveSettledPng(box, std::string("screenshots/options-") + c.name + ".png"));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        } else if (c.shows == Shows::Wizard) {
            HWND main = bv::test::AwaitProcessWindow(pi, L"BVStartupMain", "the wizard window");
            if (!main) continue;
            // Each page shows its choice preset and is walked with Next;
            // each is seen in a screenshot.
            struct Page {
                const char* shot;
                std::wstring shown;  // the folder field's text, or the checked item
            };
            const Page pages[] = {{"folder", folder}, {"language", L"ITA Italiano"}, {"sire", L"GBR "},
                                  {"program", L"Ranger"}};
            for (const Page& page : pages) {
                SCOPED_TRACE(page.shot);
                bool folderPage = &page == &pages[0];
                std::wstring seen;
                EXPECT_TRUE(Within10s([&] {
                    if (folderPage) {
                        HWND edit = FindVisibleChild(main, L"Edit", L"");
                        wchar_t text[512] = L"";
                        // Another process's edit control: its text through the
                        // message, as GetWindowText would give only the
                        // window's own caption.
                        if (edit) SendMessageW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
                        seen = text;
                    } else {
                        seen = CheckedRadio(main);
                    }
                    return seen.rfind(page.shown, 0) == 0;
                })) << bv::test::Narrow(seen);
                EXPECT_TRUE(SaveSettledPng(main, std::string("screenshots/options-preset-") + page.shot + ".png"));
                if (&page == &pages[3]) break;
                HWND next = FindVisibleChild(main, L"Button", L"Next");
                ASSERT_NE(next, nullptr);
                PostMessageW(next, BM_CLICK, 0, 0);
            }
            // Nothing was fetched but the tune (which the dead port refused).
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "ZODed.___"));
            PostMessageW(main, WM_CLOSE, 0, 0);
        } else if (c.shows == Shows::Closed) {
            HWND main = bv::test::AwaitProcessWindow(pi, L"BVStartupMain", "the wizard window");
            if (!main) continue;
            EXPECT_TRUE(Within10s([&] { return ReadFile(dir / "out.txt").find("retry 1 of 5") != std::string::npos; }))
                << ReadFile(dir / "out.txt");
            PostMessageW(main, WM_CLOSE, 0, 0);
        }
        DWORD code = 99;
        if (c.display) {
            EXPECT_TRUE(bv::test::EndsWithin(pi.hProcess, 15000)) << "the program did not end within 15 s";
            GetExitCodeProcess(pi.hProcess, &code);
        } else {
            // The shell is no Windows process to wait for: its status file is.
            std::string status;
            EXPECT_TRUE(Within10s([&] {
                status = ReadFile(dir / "status.txt");
                return status.find('\n') != std::string::npos;
            })) << "the program did not end within 10 s";
            if (!status.empty()) code = static_cast<DWORD>(std::stoul(status));
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, c.exitCode);
        std::string o = ReadFile(dir / "out.txt"), e = ReadFile(dir / "err.txt");
        for (const std::string& text : c.out) EXPECT_NE(o.find(text), std::string::npos) << text << "\n---\n" << o;
        for (const std::string& text : c.err) EXPECT_NE(e.find(text), std::string::npos) << text << "\n---\n" << e;
        // A run that failed says why on standard error; one that did not
        // leaves it empty.
        if (c.script) {
            EXPECT_EQ(e.empty(), c.exitCode == 0) << e;
        }
        if (c.shows == Shows::Nothing && c.exitCode == 1) {
            // Refused before anything was made.
            EXPECT_FALSE(std::filesystem::exists(folder));
            EXPECT_EQ(o, "");
        }
        if (std::string(c.name) == "AStallNamesItsCauseAndServer") {
            std::string log = ReadFile(dir / "logs" / "run.txt");
            EXPECT_NE(log.find("SetParams. Deeplogging on."), std::string::npos) << log;
            EXPECT_NE(log.find("DownloadFileDirect Not saved: "), std::string::npos) << log;
        }
        std::printf("%-36s status %lu after %lld ms\n", c.name, static_cast<unsigned long>(code),
                    static_cast<long long>(took.count()));
    }
}

// ---- What the shell and deployment tools read from the programs ----

using bv::test::Wide;

// A string of the version resource's US English, Unicode block.
std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    wchar_t* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return L"(none)";
    return std::wstring(value, len && value[len - 1] == 0 ? len - 1 : len);
}

struct Program {
    const char* path;
    const wchar_t* fileName;
    const wchar_t* description;
    bool windowed;
};

TEST(Program, CarriesVersionIconAndManifest) {
    const Program programs[] = {
        {BVSTARTUP_EXE_PATH, L"bvstartup.exe", L"Bovista Installer", true},
        {BVZIP_EXE_PATH, L"bvzip.exe", L"BVStartup ZIP tool", false},
    };
    for (const Program& p : programs) {
        std::wstring exe = bv::test::HostToWine(p.path);
        SCOPED_TRACE(std::string(p.path));

        // The version resource, as Explorer's Details tab reads it.
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
        ASSERT_GT(size, 0u);
        std::vector<BYTE> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        unsigned v[4] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                         HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
        std::wstring dotted = std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) + L"." + std::to_wstring(v[2]) +
                              L"." + std::to_wstring(v[3]);
        EXPECT_EQ(dotted, Wide(BV_VERSION));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
        EXPECT_EQ(VersionString(info, L"FileVersion"), Wide(BV_VERSION));
        EXPECT_EQ(VersionString(info, L"ProductVersion"), Wide(BV_VERSION));
        EXPECT_EQ(VersionString(info, L"ProductName"), L"BVStartup");
        EXPECT_EQ(VersionString(info, L"CompanyName"), L"Harrow Lane Software");
        EXPECT_EQ(VersionString(info, L"FileDescription"), p.description);
        EXPECT_EQ(VersionString(info, L"OriginalFilename"), p.fileName);

        HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();

        // The manifest the process is made with.
        HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(res, nullptr);
        const char* xml = static_cast<const char*>(LockResource(LoadResource(module, res)));
        std::string manifest(xml, SizeofResource(module, res));
        EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
        for (const char* os : {"35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                               "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
            EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"{") + os + "}\"/>"), std::string::npos) << os;
        EXPECT_NE(manifest.find("version=\"" BV_VERSION "\""), std::string::npos);
        for (const char* windowed : {"<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm<",
                                     ">PerMonitorV2, PerMonitor</dpiAwareness>",
                                     "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
            EXPECT_EQ(manifest.find(windowed) != std::string::npos, p.windowed) << windowed;

        // The product icon: a group with the shell's sizes up to 256 pixels,
        // which Windows' own icon reader takes at any of them.
        HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
        ASSERT_NE(group, nullptr);
        const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
        int count = dir[4] | dir[5] << 8;
        std::vector<int> sizes;
        for (int i = 0; i < count; ++i) sizes.push_back(dir[6 + 14 * i] ? dir[6 + 14 * i] : 256);
        for (int want : {16, 24, 32, 48, 256})
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), want), sizes.end()) << want;
        for (int want : {16, 32, 48, 256}) {
            HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, want, want, 0));
            ASSERT_NE(icon, nullptr) << want;
            ICONINFO ii{};
            ASSERT_TRUE(GetIconInfo(icon, &ii));
            BITMAP bm{};
            GetObjectW(ii.hbmColor, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, want);
            DeleteObject(ii.hbmColor);
            DeleteObject(ii.hbmMask);
            DestroyIcon(icon);
        }
        FreeLibrary(module);
    }
}

}  // namespace
