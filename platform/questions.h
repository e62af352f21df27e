// The program's modal questions behind one interface: the plain message, the
// standard error box, a member's password and a failure's Abort, Retry or
// Ignore. The window, the unattended mode, the command-line tool and the
// tests each answer them their own way; SystemQuestions() shows the real
// dialogs.
#pragma once
#include <string>

#include "base/error.h"

namespace bv {

// The answer to any of the questions.
enum class Answer { Ok, Cancel, Abort, Retry, Ignore };

class Questions {
public:
    virtual ~Questions() = default;
    // A plain message box with one OK button, centred on the screen.
    virtual void ShowMessage(const std::wstring& text) = 0;
    // The framework's standard error box for an error no layer caught.
    virtual void ShowError(const std::wstring& text) = 0;
    // The password of the member stored as `memberName`: Ok with `password`
    // filled in, or Cancel.
    virtual Answer AskPassword(const std::wstring& memberName, std::wstring& password) = 0;
    // Shows a failure (its code, the system's number and its words in
    // `failure.detail`): Abort, Retry or Ignore; without `canRetry` only
    // Abort and Ignore are offered.
    virtual Answer AskFailure(const Error& failure, bool canRetry) = 0;
    // A question with Yes and No; true for Yes. Those that answer for no
    // person (the unattended mode) answer Yes.
    virtual bool AskYesNo(const std::wstring& text) {
        (void)text;
        return true;
    }
};

// The words the failure question shows: the failure's own, and where Retry
// is offered, the program's guess that the disk may be full.
inline std::wstring FailureQuestionText(const Error& failure, bool canRetry) {
    return canRetry ? failure.detail + L". File processing error, possibly disk is full" : failure.detail;
}

// The real dialogs of the platform, owned by no window.
Questions& SystemQuestions();

}  // namespace bv
