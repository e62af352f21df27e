// The window of a program a test started, waited for; when it never comes
// the test fails saying why and the program is ended.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/wine_util.h"

namespace bv::test {

// The visible window of class `className` that the started program shows
// within 15 s. When none appears, the test fails saying whether the program
// was still running (it is then ended) or with what status it had ended,
// the program's handles are closed, and the answer is null.
inline HWND AwaitProcessWindow(PROCESS_INFORMATION& pi, const wchar_t* className, const char* what) {
    for (int i = 0; i < 300; ++i) {
        Sleep(50);
        if (HWND found = FindProcessWindow(pi.dwProcessId, className)) return found;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    ADD_FAILURE() << what << " did not appear within 15 s; the program "
                  << (code == STILL_ACTIVE ? std::string("was still running, and was ended")
                                           : "had ended with status " + std::to_string(code));
    (void)EndsWithin(pi.hProcess, 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return nullptr;
}

}  // namespace bv::test
