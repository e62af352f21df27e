// Operating-system services the portable core needs: local time, thread ids,
// code-page conversion, the process's command line, and the system's errors
// read and put into words.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bv::os {

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime Now();

// Id of the calling thread, and of the thread that first called
// RecordMainThread (the program's main thread).
uint32_t CurrentThreadId();
void RecordMainThread();
uint32_t MainThreadId();

// The process's parameters after the program name, as the system split them.
std::vector<std::wstring> CommandLineParameters();

// Whether the process was given a standard output to write to (a console,
// a file or a pipe); a window program started from the desktop or a
// shortcut has none.
bool HasStandardOutput();

// A message box with OK, owned by no window, until the user answers it;
// false when none could be shown (no display). Natively there are no
// windows: always false.
bool ShowMessageBox(const std::wstring& text, bool error);

// Code pages. ANSI is the system's 8-bit code page (1252 natively), OEM the
// DOS code page (437 natively). Characters a code page cannot hold become its
// default character.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view bytes);
std::string ToOem(std::wstring_view text);
std::wstring FromOem(std::string_view bytes);
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);
// UTF-16LE bytes to text (an odd last byte is ignored), and text to UTF-16LE
// bytes, `units` receiving the number of 16-bit units written.
std::wstring FromUtf16Le(std::string_view bytes);
std::string ToUtf16Le(std::wstring_view text, uint32_t& units);

// The system's text for one of its error codes (a Win32 error; errno natively),
// without a final line break. On Windows the internet client's errors
// (WinInet's, and the Winsock errors the plain GET reports as those) have
// texts of our own, the ones the log has always shown.
std::wstring SystemErrorText(uint32_t code);

// The calling thread's last system error (GetLastError; errno natively).
// Every failure of a system call is read through here.
uint32_t LastErrorCode();
// That error as a failure: `code` (none for a bare file or settings call),
// the system's code, and `detail`.
Error LastError(ErrorCode code, std::wstring detail);
Error LastError(std::wstring detail = {});

// The words for an error's number: the system's text for a system code;
// empty for no number and for the other kinds, which their callers put into
// the detail themselves (an HTTP status, a fault code).
std::wstring NativeText(const Error& error);
// An error in words: its detail, and after it ": " and the system's text
// when it carries a system code.
std::wstring ErrorText(const Error& error);

// Upper case by the rules of the user's locale.
std::wstring UpperLocale(std::wstring_view text);

// The user's date and time separators (as in 04/02/24 09:05:07); natively
// always "/" and ":".
struct DateTimeSeparators {
    std::wstring date = L"/";
    std::wstring time = L":";
};
DateTimeSeparators LocaleSeparators();

}  // namespace bv::os
