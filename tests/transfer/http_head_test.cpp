// An answer's head read from its text, and its body's framing read from its
// headers: tables of heads, well formed and not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "platform/os.h"

namespace bv {
namespace {

using Headers = std::vector<http::Header>;

// The status line must be an HTTP one; header lines keep their order, lose
// the blanks around their values, and a line without a colon is passed over.
TEST(HttpHead, StatusLineAndHeaders) {
    struct Case {
        std::wstring head;
        int status;  // 0: not an HTTP answer
        std::wstring reason;
        Headers headers;
    };
    const std::vector<Case> cases = {
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, L"OK", {{L"Content-Length", L"5"}}},
        {L"HTTP/1.0 404 Not Found", 404, L"Not Found", {}},
        {L"HTTP/1.1 204\r\n\r\n", 204, L"", {}},
        {L"HTTP/1.1 200 \r\n", 200, L"", {}},
        {L"HTTP/1.1 500 Internal  Error \r\nA:b\r\n", 500, L"Internal  Error ", {{L"A", L"b"}}},
        {L"HTTP/1.1 200 OK\r\nX-Pad: \t spaced \t\r\nEmpty:\r\nno colon here\r\nSet: a: b\r\n", 200, L"OK",
         {{L"X-Pad", L"spaced"}, {L"Empty", L""}, {L"Set", L"a: b"}}},
        {L"HTTP/1.1 200 OK\r\nB: 2\r\nA: 1\r\nB: 3\r\n\r\n", 200, L"OK", {{L"B", L"2"}, {L"A", L"1"}, {L"B", L"3"}}},
        // Not the status line of an HTTP answer: a bare body, a cut line,
        // a status that is not three digits, a missing blank, another protocol.
        {L"", 0, L"", {}},
        {L"<html>hello</html>", 0, L"", {}},
        {L"HTTP/1.1 20", 0, L"", {}},
        {L"HTTP/1.1 2x0 OK\r\n", 0, L"", {}},
        {L"HTTP/1.1 2000 OK\r\n", 0, L"", {}},
        {L"HTTP/1.1  200 OK\r\n", 0, L"", {}},
        {L"HTTP/1.1200 OK\r\n", 0, L"", {}},
        {L"HTTP/x.1 200 OK\r\n", 0, L"", {}},
        {L"ICY 200 OK\r\n", 0, L"", {}},
        {L"http/1.1 200 OK\r\n", 0, L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(os::ToUtf8(c.head));
        Result<http::ResponseHead> read = http::ReadAnswerHead(c.head);
        if (c.status == 0) {
            ASSERT_FALSE(read);
            EXPECT_TRUE(read.error().Is(http::TransportError::Broken));
            continue;
        }
        ASSERT_TRUE(read) << os::ToUtf8(read.error().detail);
        EXPECT_EQ(read.value().status, c.status);
        EXPECT_EQ(read.value().reason, c.reason);
        EXPECT_EQ(read.value().headers, c.headers);
        EXPECT_EQ(read.value().contentLength, -1);
    }
}

// How an answer's body ends, read from its headers: only plain digits make a
// length; differing lengths, or a length beside a transfer coding, make the
// answer broken.
TEST(HttpFraming, LengthIsPlainDigitsOnly) {
    struct Case {
        std::vector<http::Header> headers;
        int64_t length;  // -2: broken
        bool chunked;
    };
    const std::vector<Case> cases = {
        {{}, -1, false},
        {{{L"Content-Length", L"150"}}, 150, false},
        {{{L"content-length", L" 0 "}}, 0, false},
        {{{L"Content-Length", L"5"}, {L"Content-Length", L"5"}}, 5, false},
        {{{L"Transfer-Encoding", L"chunked"}}, -1, true},
        {{{L"Content-Length", L"1000"}, {L"Content-Length", L"10"}}, -2, false},
        {{{L"Content-Length", L"abc"}}, -2, false},
        {{{L"Content-Length", L"5abc"}}, -2, false},
        {{{L"Content-Length", L"+5"}}, -2, false},
        {{{L"Content-Length", L"-1"}}, -2, false},
        {{{L"Content-Length", L""}}, -2, false},
        {{{L"Content-Length", L"5, 5"}}, -2, false},
        {{{L"Content-Length", L"99999999999999999999"}}, -2, false},
        {{{L"Content-Length", L"5"}, {L"Transfer-Encoding", L"chunked"}}, -2, false},
        {{{L"Transfer-Encoding", L"chunked"}, {L"Content-Length", L"5"}}, -2, false},
    };
    for (const Case& c : cases) {
        Result<http::Framing> f = http::ReadFraming(c.headers);
        SCOPED_TRACE(c.headers.empty() ? std::string("none") : os::ToUtf8(c.headers[0].second));
        if (c.length == -2) {
            ASSERT_FALSE(f);
            EXPECT_TRUE(f.error().Is(http::TransportError::Broken));
        } else {
            ASSERT_TRUE(f);
            EXPECT_EQ(f.value().contentLength, c.length);
            EXPECT_EQ(f.value().chunked, c.chunked);
        }
    }
}

}  // namespace
}  // namespace bv
