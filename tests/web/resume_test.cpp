// The rules of continuing a cut download and the words of a failed one,
// natively under the sanitizers as well as under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/download_error.h"
#include "web/resume.h"

namespace bv {
namespace {

// ParseContentRange reads a Content-Range value into first, last and total. The table checks that
// case and blanks around the value are allowed and that these are refused: a first byte after the
// last, a last byte not below the whole, a star in place of the whole or the range, another unit,
// trailing text, a sign, and a 19-digit number.
TEST(Resume, ContentRangeValues) {
    struct Case {
        const wchar_t* value;
        std::optional<ContentRange> expect;
    };
    const Case cases[] = {
        {L"bytes 70000-199999/200000", ContentRange{70000, 199999, 200000}},
        {L"  BYTES 0-0/1 ", ContentRange{0, 0, 1}},
        {L"bytes 0-999999999999999998/999999999999999999", ContentRange{0, 999999999999999998ull, 999999999999999999ull}},
        {L"bytes 5-4/10", std::nullopt},              // first past last
        {L"bytes 0-10/10", std::nullopt},             // last past the whole
        {L"bytes 0-9/*", std::nullopt},               // an unknown whole cannot be checked
        {L"bytes */10", std::nullopt},                // the answer to an unsatisfiable range
        {L"items 0-9/10", std::nullopt},
        {L"bytes 0-9/10x", std::nullopt},
        {L"bytes -0-9/10", std::nullopt},
        {L"bytes 0-9/1234567890123456789", std::nullopt},  // 19 digits: past what is read
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The value is printed as a wide string so that a failing case names the text it read.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
        std::optional<ContentRange> r = ParseContentRange(c.value);
        // Presence is compared first, so the field checks below never read an empty optional when
        // the parser and the table disagree.
        ASSERT_EQ(r.has_value(), c.expect.has_value());
        if (r) {
            EXPECT_EQ(r->first, c.expect->first);
            EXPECT_EQ(r->last, c.expect->last);
            EXPECT_EQ(r->total, c.expect->total);
        }
    }
}

// SourceOfWholeAnswer keeps one validator and the length of a whole answer. The ETag wins over the
// date when both are given, the date is used when the ETag is empty, and a length of -1 leaves an
// empty source.
TEST(Resume, WhatCanBeContinuedAndHow) {
    // This source for 200000 bytes is reused below, both in the cases of Resumable and by
    // ResumeHeaders.
    const ResumeSource etag = SourceOfWholeAnswer(L"\"v1\"", L"Tue, 01 Dec 2026 10:00:00 GMT", 200000);
    EXPECT_EQ(etag, (ResumeSource{L"\"v1\"", 200000})) << "the ETag is preferred";
    EXPECT_EQ(SourceOfWholeAnswer(L"", L"Tue, 01 Dec 2026 10:00:00 GMT", 10).validator,
              L"Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(SourceOfWholeAnswer(L"\"v1\"", L"", -1), ResumeSource{}) << "no length: nothing to continue";
    // A validator goes back into a request: one with a line break, a
    // control or a byte past ASCII makes no source, and the retry starts over.
    for (const wchar_t* etag : {L"\"v1\"\r\nX-Evil: 1", L"\"v\n1\"", L"\"v\t1\"", L"\"caf\xe9\"", L"\"\x7f\""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(etag)));
        // Each bad value is tried once as the ETag and once as the date, so both paths must refuse
        // it.
        EXPECT_EQ(SourceOfWholeAnswer(etag, L"", 200000), ResumeSource{});
        EXPECT_EQ(SourceOfWholeAnswer(L"", etag, 200000), ResumeSource{});
    }

    struct Case {
        const char* what;
        uint64_t have;
        ResumeSource source;
        bool resumable;
    };
    // Resumable holds only when some but not all of the whole is already held and a validator
    // exists. For example, 70000 of 200000 with "\"v1\"" continues, while 0, 200000 or an empty
    // validator starts over.
    const Case cases[] = {
        {"part of the whole", 70000, etag, true},
        {"nothing yet", 0, etag, false},
        {"the whole already", 200000, etag, false},
        {"no validator to ask with", 70000, ResumeSource{L"", 200000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Resumable(c.have, c.source), c.resumable);
    }
    const std::vector<std::wstring> lines = ResumeHeaders(70000, etag);
    // The held count 70000 becomes an open range from that byte on, and If-Range carries the same
    // validator the source kept.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Range: bytes=70000-", L"If-Range: \"v1\""}));
}

TEST(Resume, APartialAnswerMustContinueTheFileExactly) {
    const ResumeSource source{L"\"v1\"", 200000};
    struct Case {
        const char* what;
        const wchar_t* range;
        int64_t length;
        bool fits;
    };
    // A continuation fits only if it starts at the held count, ends at the byte before the
    // source's whole, and names that same whole. A known length must equal last - first + 1, so
    // 199999 - 70000 + 1 = 130000, and a length of -1 skips that test.
    const Case cases[] = {
        {"the rest", L"bytes 70000-199999/200000", 130000, true},
        {"the rest, no length", L"bytes 70000-199999/200000", -1, true},
        {"starts elsewhere", L"bytes 60000-199999/200000", 140000, false},
        {"stops short of the end", L"bytes 70000-150000/200000", 80001, false},
        {"another whole", L"bytes 70000-299999/300000", 230000, false},
        {"length disagrees", L"bytes 70000-199999/200000", 130001, false},
        {"no range", L"", 130000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<void> r = CheckContinuation(c.range, c.length, 70000, source);
        EXPECT_EQ(r.ok(), c.fits);
        if (!r) {
            // Every refusal, including a missing range, is tagged Malformed.
            EXPECT_TRUE(r.error().Is(DownloadError::Malformed));
        }
    }
}

TEST(DownloadErrors, WordsAndWhetherTheFileIsThere) {
    struct Case {
        const char* what;
        Error error;
        bool notThere;
        std::wstring words;
    };
    const Case cases[] = {
        {"404", Error(DownloadError::Status, HttpStatus(404), L"HTTP/1.1 404 Not Found"), true,
         L"HTTP/1.1 404 Not Found"},
        {"410 without words", Error(DownloadError::Status, HttpStatus(410), L""), true, L"the server answered 410"},
        {"503", Error(DownloadError::Status, HttpStatus(503), L"HTTP/1.1 503 Service Unavailable"), false,
         L"HTTP/1.1 503 Service Unavailable"},
        {"cut", Error(DownloadError::Cut, L"Connection closed after 3 of 8 bytes"), false,
         L"Connection closed after 3 of 8 bytes"},
        {"a 404 number that is no status", Error(DownloadError::Unreachable, SystemCode(404), L"x"), false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsNotThere(c.error), c.notThere);
        // An empty expected text skips the wording check, which the last case uses.
        if (!c.words.empty()) {
            EXPECT_EQ(DownloadErrorText(c.error), c.words);
        }
    }
}

}  // namespace
}  // namespace bv
