// The rules of continuing a cut download.
#include "web/resume.h"

#include "util/strings.h"
#include "web/download_error.h"

namespace bv {

std::optional<ContentRange> ParseContentRange(std::wstring_view value) {
    std::wstring v = Trim(std::wstring(value));
    if (LowerAscii(v.substr(0, 6)) != L"bytes ") return std::nullopt;
    v = Trim(v.substr(6));
    size_t at = 0;
    // At most 18 digits: every such number fits in 64 bits.
    auto number = [&](uint64_t& n) {
        size_t start = at;
        n = 0;
        while (at < v.size() && v[at] >= L'0' && v[at] <= L'9' && at - start < 18) n = n * 10 + (v[at++] - L'0');
        return at > start && (at == v.size() || v[at] < L'0' || v[at] > L'9');
    };
    ContentRange r;
    if (!number(r.first) || at >= v.size() || v[at++] != L'-') return std::nullopt;
    if (!number(r.last) || at >= v.size() || v[at++] != L'/') return std::nullopt;
    if (!number(r.total) || at != v.size() || r.first > r.last || r.last >= r.total) return std::nullopt;
    return r;
}

ResumeSource SourceOfWholeAnswer(const std::wstring& etag, const std::wstring& lastModified, int64_t contentLength) {
    if (contentLength <= 0) return {};
    return ResumeSource{etag.empty() ? lastModified : etag, static_cast<uint64_t>(contentLength)};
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
