// The wizard's messages in real message boxes, read and closed by a user:
// what the window does after a box (where the focus goes, which page shows)
// is what it does after the system's modal window, not after a recorded one.
#pragma once
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "tests/app/keys.h"
#include "tests/app/screenshot.h"
#include "tests/app/wizard_fixture.h"

namespace bv::test {

// This process's message box once it is in front, or null after 10 s.
inline HWND AwaitMessageBoxInFront() {
    for (int i = 0; i < 400; ++i, Sleep(25)) {
        HWND box = FindWindowW(L"#32770", L"BVStartup");
        DWORD pid = 0;
        if (box && GetWindowThreadProcessId(box, &pid) && pid == GetCurrentProcessId() && IsWindowVisible(box) &&
            GetForegroundWindow() == box)
            return box;
    }
    return nullptr;
}

// From now on every message the wizard shows opens a real message box owned
// by its window. A second thread, as the user, waits for the box to come to
// the front, reads its text into `shown` (a box that never came adds a line
// saying so), saves a screenshot of it to `screenshot` when one is named, and
// presses Enter.
inline void ShowMessagesInRealBoxes(Wizard& w, std::vector<std::wstring>& shown, std::string screenshot = {}) {
    w.questions.onMessage = [&w, &shown, screenshot](const std::wstring& text) {
        std::wstring seen = L"(no message box came to the front)";
        std::thread user([&seen, &screenshot] {
            HWND box = AwaitMessageBoxInFront();
            if (!box) return;
            wchar_t buffer[1024] = {};
            GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
            seen = buffer;
            if (!screenshot.empty()) {
                // Time for the box to paint itself before it is captured.
                Sleep(300);
                if (!SaveWindowPng(box, screenshot)) seen += L" (no screenshot)";
            }
            SendKey(VK_RETURN);
        });
        win32::MessageBoxQuestions boxes;
        boxes.owner = w.window.Handle(Ctl::MainF);
        boxes.ShowMessage(text);
        user.join();
        shown.push_back(seen);
    };
}

}  // namespace bv::test
