// Windows implementation of the OS services.
#include "platform/os.h"

#include <windows.h>
#include <wininet.h>
#include <shellapi.h>

#include <atomic>

namespace bv::os {
namespace {

// Holds 0 until RecordMainThread stores a thread id; once set, it never changes again.
std::atomic<uint32_t> g_mainThread{0};

// Converts in two passes: the first call, with no output buffer, returns the byte count, and the
// second fills a string of exactly that size. Empty input returns at once, because a zero length
// would make the call fail. If the conversion fails, n is 0 and the result is empty.
std::string ToCodePage(UINT cp, std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Works the same way in the other direction: it measures first, then converts into a wide string
// of the measured length. A failed conversion likewise gives an empty string.
std::wstring FromCodePage(UINT cp, std::string_view bytes) {
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

}  // namespace

LocalTime Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

// The compare-exchange only succeeds while the slot still holds 0, so only the first call is
// recorded. Later calls, even from other threads, leave it unchanged.
void RecordMainThread() {
    uint32_t expected = 0;
    g_mainThread.compare_exchange_strong(expected, GetCurrentThreadId());
}

uint32_t MainThreadId() { return g_mainThread.load(); }

// argv[0] is the program itself and is skipped, so only the parameters come back. If the split
// fails, argv is null, the loop does not run and the list is empty.
std::vector<std::wstring> CommandLineParameters() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> params;
    for (int i = 1; argv && i < argc; ++i) params.emplace_back(argv[i]);
    LocalFree(argv);
    return params;
}

// A process started without a console or redirection has a null or unknown handle. A console, file
// or pipe passes the check.
bool HasStandardOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

bool ShowMessageBox(const std::wstring& text, bool error) {
    // Without a display the box cannot be made: 0 on Windows, -1 under Wine.
    return MessageBoxW(nullptr, text.c_str(), L"BVStartup", MB_OK | MB_TASKMODAL | (error ? MB_ICONERROR : 0)) > 0;
}

std::string ToAnsi(std::wstring_view text) { return ToCodePage(CP_ACP, text); }
std::wstring FromAnsi(std::string_view bytes) { return FromCodePage(CP_ACP, bytes); }
std::string ToOem(std::wstring_view text) { return ToCodePage(CP_OEMCP, text); }
std::wstring FromOem(std::string_view bytes) { return FromCodePage(CP_OEMCP, bytes); }
std::string ToUtf8(std::wstring_view text) { return ToCodePage(CP_UTF8, text); }
std::wstring FromUtf8(std::string_view bytes) { return FromCodePage(CP_UTF8, bytes); }

uint32_t LastErrorCode() { return GetLastError(); }

std::wstring SystemErrorText(uint32_t code) {
    // WinInet's error numbers are those WinHTTP uses for the same failures
    // (12002, 12007, 12029, 12030, 12152), and they keep the texts the
    // callers have always logged; a reset (12031) reads as an aborted
    // connection does. The system has no texts of its own for that range.
    switch (code) {
        case ERROR_INTERNET_TIMEOUT:
        case WSAETIMEDOUT: return L"The operation timed out";
        case ERROR_INTERNET_CANNOT_CONNECT: return L"Could not connect to the server";
        case ERROR_INTERNET_CONNECTION_ABORTED:
        case ERROR_INTERNET_CONNECTION_RESET: return L"The connection to the server was reset";
        case ERROR_HTTP_INVALID_SERVER_RESPONSE: return L"The server's answer could not be read";
        case ERROR_INTERNET_NAME_NOT_RESOLVED: return L"The server name could not be resolved";
        default: break;
    }
    // Any other code in the WinInet range gets a numbered text instead of a lookup. For example,
    // 12100 reads "HTTP client error 12100".
    if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST)
        return L"HTTP client error " + std::to_wstring(code);
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which is why it is freed
    // with LocalFree below. n counts characters without the terminator.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // Trailing line breaks and blanks are trimmed so the text fits on one log line.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) text = L"System error " + std::to_wstring(code);
    return text;
}

// Upper-cases by the user's locale rules, measuring first and then converting, as ToCodePage does.
std::wstring UpperLocale(std::wstring_view text) {
    if (text.empty()) return {};
    int n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, text.data(),
                         static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                 out.data(), n);
    return out;
}

// buf holds seven characters plus the terminator. A result above 1 means at least one character
// was written. A failure or a longer separator returns 0, and the default separator is kept.
DateTimeSeparators LocaleSeparators() {
    DateTimeSeparators seps;
    wchar_t buf[8];
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDATE, buf, 8) > 1) seps.date = buf;
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buf, 8) > 1) seps.time = buf;
    return seps;
}

}  // namespace bv::os
