// An answer's head read from its text, and how its body is delimited, read
// strictly from its headers.
#include <cwctype>

#include "platform/http_transport.h"

namespace bv::http {

namespace {

// Compares a header name with a literal, ignoring case; the loop stops at the shorter of the two,
// so both must end together: "Content-Len" against "Content-Length" fails the final check.
bool SameName(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return i == a.size() && !b[i];
}

// Only space and tab count as blanks around a header value.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view TrimmedView(std::wstring_view v) {
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    return v;
}

}  // namespace

Result<ResponseHead> ReadAnswerHead(std::wstring_view head) {
    size_t lineEnd = head.find(L"\r\n");
    std::wstring_view status = head.substr(0, lineEnd);
    // "HTTP/" digit "." digit, a blank, three digits, then the end or a
    // blank and the reason.
    auto digit = [&](size_t i) { return i < status.size() && status[i] >= L'0' && status[i] <= L'9'; };
    // Each index is guarded by a size test or by digit(), so a short status line fails without
    // reading past its end.
    bool shaped = status.substr(0, 5) == L"HTTP/" && digit(5) && status.size() > 6 && status[6] == L'.' && digit(7) &&
                  status.size() > 8 && status[8] == L' ' && digit(9) && digit(10) && digit(11) &&
                  (status.size() == 12 || status[12] == L' ');
    if (!shaped) return Error(TransportError::Broken, L"not an HTTP answer: " + std::wstring(status.substr(0, 40)));
    ResponseHead answer;
    // The digits at 9 to 11 give the code: "HTTP/1.1 404 Not Found" yields 4*100 + 0*10 + 4 = 404.
    answer.status = (status[9] - L'0') * 100 + (status[10] - L'0') * 10 + (status[11] - L'0');
    // The reason starts after the blank at 12; "HTTP/1.1 200 " (size 13) leaves it empty.
    if (status.size() > 13) answer.reason = std::wstring(status.substr(13));
    // Without any CRLF the text is the status line alone, and no header is read.
    size_t at = lineEnd == std::wstring_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find(L"\r\n", at);
        if (end == std::wstring_view::npos) end = head.size();
        std::wstring_view line = head.substr(at, end - at);
        // This may step past the end when the last line had no CRLF; the loop condition then
        // stops.
        at = end + 2;
        size_t colon = line.find(L':');
        // This also passes over the empty line that may close the head.
        if (colon == std::wstring_view::npos) continue;
        answer.headers.emplace_back(std::wstring(line.substr(0, colon)), std::wstring(TrimmedView(line.substr(colon + 1))));
    }
    return answer;
}

Result<Framing> ReadFraming(const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
    Framing framing;
    // Any Transfer-Encoding header counts, whatever its value.
    bool coded = false;
    for (const auto& [name, raw] : headers) {
        if (SameName(name, L"Transfer-Encoding")) {
            coded = true;
            continue;
        }
        if (!SameName(name, L"Content-Length")) continue;
        std::wstring value(TrimmedView(raw));
        // Plain decimal digits, small enough for 63 bits (18 digits are).
        if (value.empty() || value.size() > 18) return Error(TransportError::Broken, L"Content-Length is not a length: " + raw);
        int64_t n = 0;
        for (wchar_t c : value) {
            if (c < L'0' || c > L'9') return Error(TransportError::Broken, L"Content-Length is not a length: " + raw);
            n = n * 10 + (c - L'0');
        }
        // A repeated header with the same value is accepted; only differing values fail.
        if (framing.contentLength >= 0 && framing.contentLength != n)
            return Error(TransportError::Broken, L"two different Content-Length values");
        framing.contentLength = n;
    }
    // Checked after every header, so the order of the two kinds does not matter.
    if (coded && framing.contentLength >= 0)
        return Error(TransportError::Broken, L"Content-Length beside Transfer-Encoding");
    framing.chunked = coded;
    return framing;
}

}  // namespace bv::http
