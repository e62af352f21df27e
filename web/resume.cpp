// The rules of continuing a cut download.
#include "web/resume.h"

#include "platform/http_answer.h"
#include "util/strings.h"
#include "web/download_error.h"

namespace bv {

std::optional<ContentRange> ParseContentRange(std::wstring_view value) {
    std::string ascii;
    for (wchar_t c : value) {
        if (c > 0x7E) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    std::optional<http::ByteRange> r = http::ParseByteRange(ascii);
    if (!r) return std::nullopt;
    return ContentRange{r->first, r->last, r->total};
}

ResumeSource SourceOfWholeAnswer(const std::wstring& etag, const std::wstring& lastModified, int64_t contentLength) {
    if (contentLength <= 0) return {};
    // A validator goes back to the server in the retry's request: one that
    // holds anything but plain visible ASCII and blanks is not used, and
    // the retry starts the file over.
    std::wstring validator = etag.empty() ? lastModified : etag;
    if (!http::RequestSafe(validator)) return {};
    return ResumeSource{validator, static_cast<uint64_t>(contentLength)};
}

bool Resumable(uint64_t have, const ResumeSource& source) {
    return have > 0 && !source.validator.empty() && have < source.total;
}

std::vector<std::wstring> ResumeHeaders(uint64_t have, const ResumeSource& source) {
    return {L"Range: bytes=" + std::to_wstring(have) + L"-", L"If-Range: " + source.validator};
}

Result<void> CheckContinuation(const std::wstring& contentRange, int64_t contentLength, uint64_t have,
                               const ResumeSource& source) {
    std::optional<ContentRange> r = ParseContentRange(contentRange);
    bool fits = r && r->first == have && r->total == source.total && r->last + 1 == r->total &&
                (contentLength < 0 || static_cast<uint64_t>(contentLength) == r->total - r->first);
    if (fits) return {};
    return Error(DownloadError::Malformed,
                 L"the server's partial answer does not continue the file (" + contentRange + L")");
}

}  // namespace bv
