// The running program's own file, and its removal once the program has
// ended: Windows keeps a running program's file, so an uninstaller cannot
// delete itself. A copy of the program in the temporary folder waits for
// the end and then removes the file (and its folder when that is empty).
#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace bv::os {

// The full path of the running program's file.
std::wstring ProgramPath();

// Starts the copy that removes `file`, and then its folder when empty, once
// this process has ended; it does not wait. The copy itself is left for the
// system to remove at the next start (the temporary folder otherwise).
Result<void> RemoveAfterExit(const std::wstring& file);

// The parameter that makes the program that copy.
extern const wchar_t kRemoveAfterExitOption[];
// The copy's work, when `params` start with kRemoveAfterExitOption: waits
// for the process named there to end (at most a minute), removes the file
// and its empty folder. Answers 0 when the file is gone, 1 otherwise.
int RunRemovalAfterExit(const std::vector<std::wstring>& params);

}  // namespace bv::os
