// The log switched on into a fresh file for one test, and removed after it.
// It starts the process afresh (SetTestSwitches), vendor host included, so a
// test that sets other switches makes its capture first.
#pragma once
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/os.h"
#include "util/log.h"
#include "util/test_switches.h"

namespace bv::test {

class LogCapture {
public:
    // Every line stamped with one fixed time, so whole lines compare.
    LogCapture() {
        SetTestSwitches({.logClock = [] { return os::LocalTime{2031, 5, 6, 7, 8, 9, 10}; }});
        DeepLogging = true;
    }
    ~LogCapture() {
        if (!LogFileName().empty()) (void)fs::RemoveFile(LogFileName());
        SetTestSwitches();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The log file's bytes as written (the ANSI code page, CR LF lines).
    std::string Text() const {
        if (LogFileName().empty()) return {};
        Result<std::string> bytes = fs::ReadFile(LogFileName());
        return bytes ? bytes.value() : std::string();
    }
    // Its lines without their stamps, the first line's "Logging begun." left out.
    std::vector<std::wstring> Lines() const {
        std::vector<std::wstring> out;
        std::wstring text = os::FromAnsi(Text());
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(L"\r\n", at);
            if (end == std::wstring::npos) end = text.size();
            std::wstring line = text.substr(at, end - at);
            size_t mark = line.find(L":  ");
            if (mark != std::wstring::npos && line.substr(mark + 3) != L"Logging begun.")
                out.push_back(line.substr(mark + 3));
            at = end + 2;
        }
        return out;
    }
};

}  // namespace bv::test
