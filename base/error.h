// Failures as values: an Error names its module's code, carries the number
// another party gave (and what kind of number it is) and a detail; a
// Result<T> holds either a T or an Error. Every module uses these, the
// platform layer included, so they depend on nothing but the language.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace bv {

// What Error::native holds. The number alone cannot say: 2 is "file not
// found" as a system error, a zlib "need dictionary", an XML-RPC fault code.
enum class NativeKind : uint8_t {
    None,         // no number (native is 0)
    System,       // a Win32 error (Winsock's and WinInet's included); errno natively
    Zlib,         // a zlib status
    HttpStatus,   // the status of an HTTP answer
    RemoteFault,  // a remote call's fault code (a 32-bit signed number, stored as its bits)
};

// A number with its kind, for building an Error.
struct Native {
    NativeKind kind = NativeKind::None;
    uint32_t value = 0;
};
inline constexpr Native SystemCode(uint32_t code) { return {NativeKind::System, code}; }
inline constexpr Native ZlibStatus(int status) { return {NativeKind::Zlib, static_cast<uint32_t>(status)}; }
inline constexpr Native HttpStatus(int status) { return {NativeKind::HttpStatus, static_cast<uint32_t>(status)}; }
inline constexpr Native RemoteFault(int32_t code) { return {NativeKind::RemoteFault, static_cast<uint32_t>(code)}; }

namespace detail {
// One object per code enum; its address tells the enums apart.
template <class E>
inline constexpr char kCodeDomain = 0;
}  // namespace detail

// One of a module's codes. Each module declares its codes as an enum class
// of its own (`NetError`, `http::TransportError`, ...); a code remembers
// which enum it came from, so the first code of one module never equals the
// first code of another. An empty code (false) means the failure has no code
// of ours: a bare system failure, or a note that is only text.
class ErrorCode {
public:
    constexpr ErrorCode() = default;
    template <class E>
        requires std::is_enum_v<E>
    constexpr ErrorCode(E code) : domain_(&detail::kCodeDomain<E>), value_(static_cast<int>(code)) {}

    // Whether this is `code` of `code`'s own enum.
    template <class E>
        requires std::is_enum_v<E>
    constexpr bool Is(E code) const {
        return *this == ErrorCode(code);
    }
    // Whether this is one of the codes of enum E.
    template <class E>
        requires std::is_enum_v<E>
    constexpr bool IsOf() const {
        return domain_ == &detail::kCodeDomain<E>;
    }
    // The code as its enum; only meaningful when IsOf<E>().
    template <class E>
        requires std::is_enum_v<E>
    constexpr E As() const {
        return static_cast<E>(value_);
    }
    constexpr explicit operator bool() const { return domain_ != nullptr; }
    friend constexpr bool operator==(const ErrorCode& a, const ErrorCode& b) {
        return a.domain_ == b.domain_ && a.value_ == b.value_;
    }

private:
    const char* domain_ = nullptr;
    int value_ = 0;
};

// Our code, the other party's number (native, of kind nativeKind) and a
// detail such as the name involved or the text the callers log.
struct Error {
    ErrorCode code;
    uint32_t native = 0;
    NativeKind nativeKind = NativeKind::None;
    std::wstring detail;

    Error() = default;
    // A failure with no number: a code and its detail.
    Error(ErrorCode code, std::wstring detail) : code(code), detail(std::move(detail)) {}
    Error(ErrorCode code, Native number, std::wstring detail)
        : code(code), native(number.value), nativeKind(number.kind), detail(std::move(detail)) {}
    // A failure that has only the other party's number (a file call's
    // system error), or only a text (a note).
    Error(Native number, std::wstring detail) : Error(ErrorCode(), number, std::move(detail)) {}
    explicit Error(std::wstring detail) : detail(std::move(detail)) {}

    template <class E>
        requires std::is_enum_v<E>
    bool Is(E c) const {
        return code.Is(c);
    }
    // Whether native is a system error code (and not 0).
    bool HasSystemCode() const { return nativeKind == NativeKind::System && native != 0; }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : ok_(true), value_(std::move(value)) {}
    Result(Error error) : ok_(false), error_(std::move(error)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    T& value() { return value_; }
    const T& value() const { return value_; }
    const Error& error() const { return error_; }

private:
    bool ok_;
    T value_{};
    Error error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : ok_(false), error_(std::move(error)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    bool ok_ = true;
    Error error_;
};

}  // namespace bv
