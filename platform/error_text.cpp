// Errors put into words, the same way on every system: only a system code
// is looked up as one.
#include "platform/os.h"

namespace bv::os {

Error LastError(ErrorCode code, std::wstring detail) {
    return Error(code, SystemCode(LastErrorCode()), std::move(detail));
}

Error LastError(std::wstring detail) { return LastError(ErrorCode(), std::move(detail)); }

std::wstring NativeText(const Error& error) {
    return error.nativeKind == NativeKind::System ? SystemErrorText(error.native) : std::wstring();
}

std::wstring ErrorText(const Error& error) {
    if (!error.HasSystemCode()) return error.detail;
    return error.detail + L": " + SystemErrorText(error.native);
}

}  // namespace bv::os
