// The words of a failed plain download.
#include "web/download_error.h"

#include "platform/os.h"

namespace bv {

std::wstring DownloadErrorText(const Error& error) {
    std::wstring text = error.detail;
    if (error.HasSystemCode()) {
        std::wstring system = os::NativeText(error);
        // The system's text is added only when the detail does not already hold it, so it never
        // appears twice.
        if (!system.empty() && text.find(system) == std::wstring::npos)
            text = text.empty() ? system : text + L": " + system;
    }
    // Only when nothing else was said: a 503 with an empty detail reads "the server answered 503".
    if (text.empty() && error.nativeKind == NativeKind::HttpStatus)
        text = L"the server answered " + std::to_wstring(error.native);
    return text.empty() ? std::wstring(L"the download failed") : text;
}

bool IsNotThere(const Error& error) {
    return error.Is(DownloadError::Status) && error.nativeKind == NativeKind::HttpStatus &&
           (error.native == 404 || error.native == 410);
}

}  // namespace bv
