// The program's log: one stamped line per call, appended to a dated file in
// the current directory (or the file the administrator names), written only
// when logging was switched on ("-L").
#pragma once
#include <string>
#include <string_view>

#include "platform/os.h"

namespace bv {

// The log switch. Set once at start-up, before any other thread exists.
extern bool DeepLogging;

// Appends one line (several when the text holds line breaks). Never fails
// towards the caller: a line that cannot be written is lost.
void WriteLog(std::wstring_view text);

// WriteLog of "   (logg) Client: M<main thread> C<this thread> <text>".
void ClientLog(std::wstring_view text);

// The stamp of a time: "2024-4-2 9-5-7-123"; the date alone at midnight.
std::wstring LogStamp(const os::LocalTime& t);

// Puts the log into `path` (an administrator's --log=FILE) instead of the
// dated file in the current folder; the first line written starts it
// afresh, as it starts a dated file. Set at start-up, before the first line.
void SetLogFileName(std::wstring path);

// The file name fixed by the first call while logging is on; empty before.
// The test switches (util/test_switches.h) set the clock, and their every
// change makes the next call start a new file.
std::wstring LogFileName();

}  // namespace bv
