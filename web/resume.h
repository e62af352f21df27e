// Continuing a download that was cut: what the bytes kept so far came from,
// whether they can be continued, and whether a partial (206) answer
// continues them exactly. Portable, so that these rules are tested natively.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bv {

// The answer that the bytes of a partial file came from: its validator (the
// ETag, or else the Last-Modified) and the length of the whole file it
// announced. A source without a validator cannot be continued.
struct ResumeSource {
    std::wstring validator;
    uint64_t total = 0;
    friend bool operator==(const ResumeSource&, const ResumeSource&) = default;
};

// "bytes first-last/total" of a 206 answer; nothing when it is not that.
struct ContentRange {
    uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> ParseContentRange(std::wstring_view value);

// The source a whole (200) answer makes of its body: its ETag, else its
// Last-Modified, and its Content-Length (-1 when none came: such a body can
// never be continued). A validator that holds anything but plain visible
// ASCII and blanks makes no source: it would go into a request.
ResumeSource SourceOfWholeAnswer(const std::wstring& etag, const std::wstring& lastModified, int64_t contentLength);

// Whether `have` bytes from `source` can be continued: some bytes, fewer
// than the whole, and a validator to ask with.
bool Resumable(uint64_t have, const ResumeSource& source);

// The lines of a request that asks for the rest after `have` bytes, only if
// it is still the same file.
std::vector<std::wstring> ResumeHeaders(uint64_t have, const ResumeSource& source);

// Whether a 206 answer (its Content-Range and Content-Length, -1 when none)
// to ResumeHeaders(have, source) continues the file exactly: it starts at
// `have`, runs to the end and is of the same whole. Answers
// DownloadError::Malformed naming the range otherwise.
Result<void> CheckContinuation(const std::wstring& contentRange, int64_t contentLength, uint64_t have,
                               const ResumeSource& source);

}  // namespace bv
