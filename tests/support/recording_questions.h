// Modal questions answered by a test: every message, error and question is
// recorded, each kind apart and all of them in order; passwords and failure
// answers come from scripts, and an empty script answers Cancel and Ignore.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/questions.h"

namespace bv::test {

class RecordingQuestions : public Questions {
public:
    // The scripts, taken from the front.
    std::vector<std::wstring> passwords;
    std::vector<Answer> failures;
    // Yes-or-no answers, taken from the front; an empty script answers Yes.
    std::vector<bool> yesNo;

    // A failure question's words as shown, and the failure asked about.
    std::vector<std::wstring> messages, errors, passwordAsks, failureMessages;
    std::vector<Error> failuresAsked;
    std::vector<bool> failureRetryOffered;
    // The yes-or-no questions asked, and when each was asked.
    std::vector<std::wstring> yesNoAsks;
    std::vector<std::chrono::steady_clock::time_point> yesNoTimes;
    // Everything asked or shown, in order; a password question as
    // "password? <member>".
    std::vector<std::wstring> events;

    // Runs for each message once it is recorded: a test may show it in a
    // real message box, to see what the window does after one.
    std::function<void(const std::wstring& text)> onMessage;

    void ShowMessage(const std::wstring& text) override {
        messages.push_back(text);
        events.push_back(text);
        if (onMessage) onMessage(text);
    }
    void ShowError(const std::wstring& text) override {
        errors.push_back(text);
        events.push_back(text);
    }
    Answer AskPassword(const std::wstring& memberName, std::wstring& password) override {
        passwordAsks.push_back(memberName);
        events.push_back(L"password? " + memberName);
        if (passwords.empty()) return Answer::Cancel;
        password = passwords.front();
        passwords.erase(passwords.begin());
        return Answer::Ok;
    }
    Answer AskFailure(const Error& failure, bool canRetry) override {
        const std::wstring message = FailureQuestionText(failure, canRetry);
        failureMessages.push_back(message);
        failuresAsked.push_back(failure);
        failureRetryOffered.push_back(canRetry);
        events.push_back(message);
        if (failures.empty()) return Answer::Ignore;
        Answer answer = failures.front();
        failures.erase(failures.begin());
        return answer;
    }
    bool AskYesNo(const std::wstring& text) override {
        yesNoAsks.push_back(text);
        yesNoTimes.push_back(std::chrono::steady_clock::now());
        events.push_back(text);
        if (yesNo.empty()) return true;
        bool answer = yesNo.front();
        yesNo.erase(yesNo.begin());
        return answer;
    }
};

}  // namespace bv::test
