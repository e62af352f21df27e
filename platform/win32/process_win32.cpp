// The program's own file and its removal after the program has ended.
#include "platform/process.h"

#include <windows.h>

#include <cwchar>

#include "platform/fs.h"
#include "platform/os.h"

namespace bv::os {

const wchar_t kRemoveAfterExitOption[] = L"--remove-after-exit";

namespace {

uint64_t CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring FolderPart(const std::wstring& path) {
    size_t at = path.find_last_of(L'\\');
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

}  // namespace

std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

Result<void> RemoveAfterExit(const std::wstring& file) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return LastError(L"the temporary folder");
    // The copy runs from the temporary folder, with it as its current
    // folder, so nothing of it holds the installation folder.
    std::wstring folder(temp, n);
    std::wstring copy = folder + L"bvstartup-remove-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(ProgramPath().c_str(), copy.c_str(), FALSE)) return LastError(copy);
    // The process is named by its id and its start time, so that another
    // process given the same id later is never waited for.
    std::wstring cmd = L"\"" + copy + L"\" " + kRemoveAfterExitOption + L"=" + std::to_wstring(GetCurrentProcessId()) +
                       L":" + std::to_wstring(CreationTime(GetCurrentProcess())) + L" \"" + file + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Nothing is inherited: a deployment tool reading this program's output
    // sees its end when this program ends, not when the copy does.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &si, &pi)) {
        Error error = LastError(copy);
        DeleteFileW(copy.c_str());
        return error;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

int RunRemovalAfterExit(const std::vector<std::wstring>& params) {
    if (params.size() != 2) return 1;
    const std::wstring prefix = std::wstring(kRemoveAfterExitOption) + L"=";
    if (params[0].compare(0, prefix.size(), prefix) != 0) return 1;
    std::wstring value = params[0].substr(prefix.size());
    size_t colon = value.find(L':');
    if (colon == std::wstring::npos) return 1;
    DWORD pid = static_cast<DWORD>(std::wcstoul(value.substr(0, colon).c_str(), nullptr, 10));
    uint64_t created = std::wcstoull(value.substr(colon + 1).c_str(), nullptr, 10);
    const std::wstring& file = params[1];
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        if (CreationTime(process) == created) WaitForSingleObject(process, 60000);
        CloseHandle(process);
    }
    // The system lets go of a program's file a moment after its end.
    bool gone = false;
    for (int attempt = 0; attempt < 100 && !gone; ++attempt) {
        gone = DeleteFileW(file.c_str()) || GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (!gone) Sleep(100);
    }
    if (gone) RemoveDirectoryW(FolderPart(file).c_str());
    // This copy cannot remove itself either: the system does at its next start.
    MoveFileExW(ProgramPath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return gone ? 0 : 1;
}

}  // namespace bv::os
