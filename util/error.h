// The error the program's rules raise to the event handler that started the
// work: one exception type, AppError, carries it to the window, which shows it
// in the standard error box. Elsewhere a failure is a value (base/error.h).
#pragma once
#include <exception>
#include <string>
#include <utility>

namespace bv {

// An error raised to the event handler that started the work. `kind` names
// the error's class (e.g. "EFCreateError"), `message` is what the user sees.
class AppError : public std::exception {
public:
    AppError(std::wstring kind, std::wstring message)
        : kind_(std::move(kind)), message_(std::move(message)) {}
    const std::wstring& kind() const { return kind_; }
    const std::wstring& message() const { return message_; }
    const char* what() const noexcept override { return "AppError"; }

private:
    std::wstring kind_;
    std::wstring message_;
};

}  // namespace bv
