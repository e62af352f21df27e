// The plain GET's answer reader: one table of answers, each fed in one
// piece, one byte at a time and in uneven pieces, with the same verdict,
// detail and body every way; the rate floor against a fake clock; the
// guard on what may go into a request; Content-Range.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http_answer.h"

namespace bv::http {
namespace {

using net::NetError;

// Gathers everything one run of the reader produced, so runs of the same answer with different
// splits can be compared field by field.
struct Outcome {
    bool ok = false;
    // Stays empty on success, and also on a failure that is none of the four kinds Feed looks for.
    std::optional<NetError> code;
    std::wstring detail;
    int headStatus = 0;  // the head handed on (0: none)
    std::string body;
    AnswerReader::State state{};
};

// Feeds `answer` in pieces of the given sizes (repeated; 0: all at once),
// then closes the connection, stopping at the first failure.
Outcome Feed(const std::string& answer, int64_t expectedSize, const std::vector<size_t>& pieces) {
    // A new reader for each run, so no state passes from one split to the next.
    Outcome out;
    AnswerReader reader(expectedSize);
    // The head sink also checks that the head arrives before any body byte; returning true lets
    // the reader go on to the body.
    reader.onHead = [&](const net::HttpGetAnswer& head) {
        EXPECT_TRUE(out.body.empty()) << "the head comes before the body";
        out.headStatus = head.status;
        return true;
    };
    // The reader must never hand the body sink an empty piece.
    reader.onBody = [&](std::string_view bytes) {
        EXPECT_FALSE(bytes.empty());
        out.body.append(bytes);
        return true;
    };
    Result<void> result;
    // at counts the bytes fed so far; turn walks the piece sizes in a cycle.
    size_t at = 0, turn = 0;
    while (at < answer.size() && result) {
        size_t n = pieces.empty() || pieces[turn % pieces.size()] == 0 ? answer.size() - at
                                                                       : pieces[turn % pieces.size()];
        ++turn;
        n = std::min(n, answer.size() - at);
        // The loop condition stops feeding at the first failure, so the verdict comes from the
        // piece that caused it.
        result = reader.Feed(std::string_view(answer).substr(at, n));
        at += n;
    }
    // Close runs only if every piece was accepted; an answer cut short shows up only here, when
    // the connection ends.
    if (result) result = reader.Close();
    out.ok = result.ok();
    if (!result) {
        // Sorts the failure into one of the kinds the table expects; if several matched, the last
        // one in this list would be kept.
        for (NetError e : {NetError::Broken, NetError::ShortBody, NetError::Status, NetError::NotStored})
            if (result.error().Is(e)) out.code = e;
        out.detail = result.error().detail;
        // A failed reader stays failed.
        EXPECT_FALSE(reader.Feed("x"));
        EXPECT_EQ(reader.state(), AnswerReader::State::Failed);
    }
    out.state = reader.state();
    return out;
}

// The lines passed in must each end with CR LF; Head("") gives a status line and a blank line, a
// head with no fields.
std::string Head(const std::string& lines) { return "HTTP/1.1 200 OK\r\n" + lines + "\r\n"; }

// A head of exactly `size` bytes: a filler header makes up the rest.
std::string HeadOfSize(size_t size) {
    // start is 44 bytes and end 4, so the filler is size minus 48 bytes and size must be at least
    // 48; Content-Length 2 matches the "ok" the cases append.
    std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Fill: ";
    std::string end = "\r\n\r\n";
    // end adds the blank line that closes the head, which is why it is counted in the size.
    return start + std::string(size - start.size() - end.size(), 'f') + end;
}

// Placed before HeadOfSize so the head limit can be shown to count an interim head's bytes too: 25
// + (kMaxGetHead - 25) fits exactly, 25 + (kMaxGetHead - 24) is one byte over.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";  // 25 bytes

// Each answer must give the same verdict, failure kind, detail and handed-on body however it is
// split.
TEST(AnswerReaderTest, VerdictAndBytesDoNotDependOnTheSplits) {
    // 200 bytes, written as chunk size C8 in the chunked case; with a listed size of 10, only the
    // first 10 bytes may reach the body sink.
    const std::string endless(200, 'e');
    struct Case {
        const char* name;
        std::string answer;
        // -1 means no listed size; the other values make the reader check the answer's length or
        // range against it.
        int64_t expectedSize;
        std::optional<NetError> failure;  // none: whole
        std::string body;                 // what is handed on (also on a failure)
        const char* detail = "";          // the start of the failure's detail
    };
    // A failing case can still list a body: bytes handed on before the fault was found, as when a
    // body runs past its Content-Length.
    const Case cases[] = {
        // Bodies by their framing.
        {"length", Head("Content-Length: 5\r\n") + "hello", -1, {}, "hello"},
        {"the same length twice", Head("Content-Length: 5\r\nContent-Length: 5\r\n") + "hello", -1, {}, "hello"},
        {"to the close", Head("") + "all of it", -1, {}, "all of it"},
        {"empty by length", Head("Content-Length: 0\r\n"), -1, {}, ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", -1, {}, ""},
        {"chunked", Head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", -1, {},
         "hello world"},
        {"chunked, any case", Head("transfer-encoding: Chunked\r\n") + "A\r\n0123456789\r\n0\r\n\r\n", -1, {},
         "0123456789"},
        {"chunk extensions and blanks", Head("Transfer-Encoding: chunked\r\n") + "5 ;a=b;c=\"d e\"\r\nhello\r\n0;z\r\n\r\n",
         -1, {}, "hello"},
        {"a trailer", Head("Transfer-Encoding: chunked\r\n") + "2\r\nhi\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", -1, {},
         "hi"},
        {"a tab in a value", Head("X-A: one\ttwo\r\nContent-Length: 1\r\n") + "z", -1, {}, "z"},
        // Interim answers.
        {"100 before the answer", "HTTP/1.1 100 Continue\r\n\r\n" + Head("Content-Length: 2\r\n") + "ok", -1, {}, "ok"},
        {"two interim answers with fields", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                                                Head("Content-Length: 2\r\n") + "ok",
         -1, {}, "ok"},
        {"101", "HTTP/1.1 101 Switching Protocols\r\n\r\n" + Head("Content-Length: 2\r\n") + "ok", -1,
         NetError::Broken, "", "An answer that switches protocols"},
        {"only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", -1, NetError::Broken, "",
         "Connection closed inside the answer's head"},
        // The head's bound is exact, interim heads included.
        {"a head of 64 KiB", HeadOfSize(kMaxGetHead) + "ok", -1, {}, "ok"},
        {"a head of 64 KiB and one byte", HeadOfSize(kMaxGetHead + 1) + "ok", -1, NetError::Broken, "",
         "The server's answer head is too large"},
        {"interim and final heads past 64 KiB",
         kContinue + HeadOfSize(kMaxGetHead - 24) + "ok", -1, NetError::Broken, "",
         "The server's answer head is too large"},
        {"interim and final heads of 64 KiB",
         kContinue + HeadOfSize(kMaxGetHead - 25) + "ok", -1, {}, "ok"},
        // Malformed heads.
        {"a blank before the colon", Head("Content-Length : 5\r\n") + "hello", -1, NetError::Broken, "",
         "A malformed answer: a blank before a header's colon"},
        {"a tab before the colon", Head("ETag\t: \"x\"\r\n"), -1, NetError::Broken, "", "A malformed answer: a blank"},
        {"a folded line", Head("X-A: one\r\n two\r\n"), -1, NetError::Broken, "", "A malformed answer: a folded"},
        {"a line without a colon", Head("Content-Length 5\r\n") + "hello", -1, NetError::Broken, "",
         "A malformed answer: a header line without a colon"},
        {"a line break inside an ETag", Head("ETag: \"a\nRange: bytes=0-\"\r\nContent-Length: 1\r\n") + "z", -1,
         NetError::Broken, "", "A line of the answer ends without CR"},
        {"a CR inside an ETag", Head("ETag: \"a\rX\"\r\nContent-Length: 1\r\n") + "z", -1, NetError::Broken, "",
         "A control byte in the answer's head"},
        {"a control byte in a value", Head(std::string("Last-Modified: Mon\x01\r\n")), -1, NetError::Broken, "",
         "A control byte"},
        {"a NUL in a value", Head(std::string("X-A: a\0b\r\n", 11)), -1, NetError::Broken, "", "A control byte"},
        {"DEL in a value", Head("X-A: a\x7f\r\n"), -1, NetError::Broken, "", "A control byte"},
        {"a control byte in the reason", "HTTP/1.1 200 O\x02K\r\n\r\n", -1, NetError::Broken, "", "A control byte"},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 1\n\nz", -1, NetError::Broken, "",
         "A line of the answer ends without CR"},
        {"not an answer", "<html>hello</html>\r\n", -1, NetError::Broken, "", "Not an HTTP answer"},
        {"a two-digit status", "HTTP/1.1 20 OK\r\n\r\n", -1, NetError::Broken, "", "Not an HTTP answer"},
        {"nothing at all", "", -1, NetError::Broken, "", "Connection closed inside the answer's head"},
        // Framing that leaves the end in doubt.
        {"gzip, chunked", Head("Transfer-Encoding: gzip, chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", -1,
         NetError::Broken, "", "A transfer coding other than chunked: gzip, chunked"},
        {"identity", Head("Transfer-Encoding: identity\r\n") + "x", -1, NetError::Broken, "",
         "A transfer coding other than chunked"},
        {"chunked twice", Head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", -1,
         NetError::Broken, "", "Transfer-Encoding given twice"},
        {"length beside chunked", Head("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", -1,
         NetError::Broken, "", "The answer's length is unclear: Content-Length beside"},
        {"two lengths", Head("Content-Length: 5\r\nContent-Length: 6\r\n") + "hello", -1, NetError::Broken, "",
         "The answer's length is unclear: two different"},
        {"a length with a sign", Head("Content-Length: +5\r\n") + "hello", -1, NetError::Broken, "",
         "The answer's length is unclear: Content-Length is not a length"},
        {"a list of lengths", Head("Content-Length: 5, 5\r\n") + "hello", -1, NetError::Broken, "",
         "The answer's length is unclear"},
        // Bodies that do not end where the head says.
        {"longer than its length", Head("Content-Length: 5\r\n") + "hello!", -1, NetError::Broken, "hello",
         "The body is longer than its Content-Length of 5 bytes"},
        {"shorter than its length", Head("Content-Length: 5\r\n") + "hel", -1, NetError::ShortBody, "hel",
         "Connection closed after 3 of 5 bytes"},
        {"cut before the last chunk", Head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n", -1,
         NetError::ShortBody, "hello", "Connection closed before the last chunk, after 5 bytes"},
        {"cut inside a trailer", Head("Transfer-Encoding: chunked\r\n") + "0\r\nX-A: 1\r\n", -1, NetError::ShortBody,
         "", "Connection closed before the last chunk"},
        {"bytes after the last chunk", Head("Transfer-Encoding: chunked\r\n") + "2\r\nhi\r\n0\r\n\r\nHTTP/1.1 200",
         -1, NetError::Broken, "hi", "Bytes after the last chunk of the answer"},
        {"no CR LF after a chunk", Head("Transfer-Encoding: chunked\r\n") + "2\r\nhiX\r\n0\r\n\r\n", -1,
         NetError::Broken, "hi", "The answer's chunked coding is broken: no CR LF"},
        {"a chunk size that is no number", Head("Transfer-Encoding: chunked\r\n") + "5x\r\nhello\r\n0\r\n\r\n", -1,
         NetError::Broken, "", "The answer's chunked coding is broken: 5x"},
        {"no chunk size", Head("Transfer-Encoding: chunked\r\n") + ";a\r\n", -1, NetError::Broken, "",
         "The answer's chunked coding is broken: no chunk size"},
        {"a chunk size of 16 digits", Head("Transfer-Encoding: chunked\r\n") + "1000000000000000\r\n", -1,
         NetError::Broken, "", "The answer's chunked coding is broken: a chunk size is too large"},
        {"a malformed trailer", Head("Transfer-Encoding: chunked\r\n") + "0\r\nX-A : 1\r\n\r\n", -1, NetError::Broken,
         "", "A malformed answer trailer: a blank before"},
        // Statuses: the body of an error is never handed on.
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop", -1, NetError::Status, "",
         "HTTP/1.1 404 Not Found"},
        {"302", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", -1, NetError::Status, "", "HTTP/1.1 302 Found"},
        // The listed size.
        {"listed size, right length", Head("Content-Length: 5\r\n") + "hello", 5, {}, "hello"},
        {"listed size, another length", Head("Content-Length: 6\r\n") + "hello!", 5, NetError::Broken, "",
         "The answer's length of 6 bytes is not the listed size of 5 bytes"},
        {"an endless body to the close", Head("") + endless, 10, NetError::Broken, endless.substr(0, 10),
         "The body runs past the listed size of 10 bytes"},
        {"an endless chunked body", Head("Transfer-Encoding: chunked\r\n") + "C8\r\n" + endless + "\r\n0\r\n\r\n", 10,
         NetError::Broken, endless.substr(0, 10), "The body runs past the listed size of 10 bytes"},
        {"chunked, the listed size", Head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 5, {}, "hello"},
        {"short of the listed size at the close", Head("") + "hel", 5, NetError::ShortBody, "hel",
         "Connection closed after 3 of the listed 5 bytes"},
        {"a continuation of the listed whole",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/5\r\nContent-Length: 3\r\n\r\nllo", 5, {}, "llo"},
        {"a continuation of another whole",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-9/10\r\nContent-Length: 8\r\n\r\nllo", 5,
         NetError::Broken, "", "The partial answer's range (bytes 2-9/10) is not of the listed size of 5 bytes"},
        {"a continuation without its range", "HTTP/1.1 206 Partial Content\r\n\r\nllo", 5, NetError::Broken, "",
         "The partial answer's range () is not"},
        {"a continuation that runs on", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/5\r\n\r\nllo!!", 5,
         NetError::Broken, "llo", "The body runs past the listed size of 5 bytes"},
    };
    // The pieces are the whole answer, a byte at a time, an uneven cycle, and 4096-byte pieces,
    // which leave most answers whole but cut the 64 KiB heads partway.
    const std::vector<std::vector<size_t>> splits = {{0}, {1}, {2, 7, 1, 13}, {4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome first;
        // Every split is run for every case, so a fault that shows in only one way of splitting
        // still fails the test.
        for (size_t i = 0; i < splits.size(); ++i) {
            SCOPED_TRACE("split " + std::to_string(i));
            Outcome got = Feed(c.answer, c.expectedSize, splits[i]);
            // A case expects success exactly when it names no failure.
            EXPECT_EQ(got.ok, !c.failure);
            EXPECT_EQ(got.code, c.failure);
            EXPECT_EQ(got.body, c.body);
            // The table's details are ASCII, so widening char by char gives the matching wide
            // string.
            std::wstring want(c.detail, c.detail + strlen(c.detail));
            // Only a prefix is compared against the table; the message narrows the full detail so
            // a mismatch can be read.
            EXPECT_EQ(got.detail.substr(0, want.size()), want) << std::string(got.detail.begin(), got.detail.end());
            if (!c.failure) {
                // On success the reader must also have reached Done, not only have raised no
                // error.
                EXPECT_EQ(got.state, AnswerReader::State::Done);
            }
            // The whole-answer run is the reference for the later runs.
            if (i == 0) {
                first = got;
                continue;
            }
            // The same verdict, word for word, whatever the splits.
            EXPECT_EQ(got.detail, first.detail);
            EXPECT_EQ(got.headStatus, first.headStatus);
        }
    }
}

// Checks that only the final head reaches onHead and that a sink returning false stops the reader
// with NotStored.
TEST(AnswerReaderTest, HandsOnTheFinalHeadAndStopsWhenASinkRefuses) {
    AnswerReader reader;
    net::HttpGetAnswer seen;
    reader.onHead = [&](const net::HttpGetAnswer& head) {
        seen = head;
        return true;
    };
    // Refuses every piece, so reading stops at the first body byte.
    reader.onBody = [](std::string_view) { return false; };
    // All in one Feed: the refusal must appear in Feed's own result, before any Close.
    Result<void> fed = reader.Feed(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 Fine\r\nContent-Type: text/plain\r\n"
        "ETag:  \"v1\"  \r\nContent-Length: 4\r\n\r\nbody");
    ASSERT_FALSE(fed);
    EXPECT_TRUE(fed.error().Is(NetError::NotStored));
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.contentLength, 4);
    EXPECT_EQ(seen.contentType, L"text/plain");
    // The lookup ignores the name's letter case, and the blanks around "\"v1\"" in the head are
    // not part of the value.
    EXPECT_EQ(seen.Header(L"etag"), L"\"v1\"");
    EXPECT_EQ(seen.Header(L"X-Interim"), L"");  // an interim answer's fields are not the answer's
    // A refused head reads no body.
    AnswerReader refusing;
    refusing.onHead = [](const net::HttpGetAnswer&) { return false; };
    bool bodySeen = false;
    // The assignment records that a call happened and also returns true, so only the head's
    // refusal can stop the reading.
    refusing.onBody = [&](std::string_view) { return bodySeen = true; };
    Result<void> refused = refusing.Feed("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(NetError::NotStored));
    EXPECT_FALSE(bodySeen);
}

// For each rate, the time at which Count first refuses within 300 s, or -1 if it never does.
TEST(RateFloorTest, FailsBelowOneKiBASecondOverAMinute) {
    struct Case {
        const char* name;
        uint64_t bytesPerTick;
        int64_t tickMs;
        int64_t burstAtStart;  // bytes in the first call
        int64_t failsAtMs;     // -1: never within 300 s
    };
    // 1024 bytes a second exactly, whether from a 1 KiB burst at the start or 103 bytes every 100
    // ms, is never refused; 50 and 900 bytes a second are refused at 60000 ms, and a 10 MiB burst
    // holds off the refusal only until 61000 ms.
    const Case cases[] = {
        {"50 bytes a second", 50, 1000, 0, 60000},
        {"a byte a second", 1, 1000, 0, 60000},
        {"exactly 1 KiB a second from the start", 1024, 1000, 1024, -1},
        {"1 KiB a second in 100 ms steps", 103, 100, 0, -1},
        {"2 KiB every two seconds from the start", 2048, 2000, 2048, -1},
        {"a burst, then a trickle", 10, 1000, 10 << 20, 61000},
        {"900 bytes a second", 900, 1000, 0, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new floor for each case, so no counts carry over.
        RateFloor floor;
        int64_t failedAt = -1;
        std::wstring detail;
        // The first count, at time 0, must be accepted whatever its size, including 0.
        Result<void> r = floor.Count(static_cast<uint64_t>(c.burstAtStart), 0);
        ASSERT_TRUE(r);
        // Counts keep coming every tick until the first refusal or 300 s.
        for (int64_t now = c.tickMs; now <= 300000; now += c.tickMs) {
            r = floor.Count(c.bytesPerTick, now);
            if (!r) {
                failedAt = now;
                detail = r.error().detail;
                EXPECT_TRUE(r.error().Is(NetError::TooSlow));
                break;
            }
        }
        EXPECT_EQ(failedAt, c.failsAtMs);
        if (c.failsAtMs >= 0) {
            // A refusal's detail must state the rate in bytes a second.
            EXPECT_NE(detail.find(L"bytes a second"), std::wstring::npos);
        }
    }
    // Named rate: 50 bytes a second over the last minute.
    RateFloor floor;
    Result<void> r;
    // The assignment in the condition ends the loop at the first refusal; 61 calls of 50 bytes are
    // made from 0 to 60000 ms, yet the expected detail counts 3000 bytes in the last 60 s.
    for (int64_t now = 0; now <= 60000 && (r = floor.Count(50, now)); now += 1000) {
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail,
              L"Too slow: 3000 bytes in the last 60 s (50 bytes a second; at least 1024 are needed)");
}

// Quotes, colons, commas and spaces pass, so ETags, dates and URLs can go into a request.
TEST(RequestGuardTest, OnlyVisibleAsciiAndBlanksGoIntoARequest) {
    EXPECT_TRUE(RequestSafe(L"If-Range: \"abc-123\""));
    EXPECT_TRUE(RequestSafe(L"If-Range: Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_TRUE(RequestSafe(L"http://127.0.0.1:8080/bvfiles/bvstartup/"));
    // Refused: CR LF that would start a new header line, a lone LF or CR, a tab, DEL, and
    // characters above ASCII; the answer reader above takes a tab in a value, but RequestSafe does
    // not.
    for (const wchar_t* bad : {L"a\r\nX-Evil: 1", L"a\nb", L"a\rb", L"a\tb", L"\x7f", L"caf\xe9", L"\x4e2d"}) {
        SCOPED_TRACE(std::string(bad, bad + wcslen(bad)));
        EXPECT_FALSE(RequestSafe(bad));
    }
}

// Only "bytes first-last/total" with first <= last < total parses; the unit's letter case and
// outer blanks do not matter, but a doubled blank, a "*" total, a sign or trailing text does.
TEST(ByteRangeTest, ReadsOnlyAWholeRange) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t first, last, total;
    };
    const Case cases[] = {
        {"bytes 0-4/5", true, 0, 4, 5},
        {"BYTES 2-4/5", true, 2, 4, 5},
        {" bytes 2-4/5 ", true, 2, 4, 5},
        {"bytes 4-4/5", true, 4, 4, 5},
        {"bytes 5-5/5", false, 0, 0, 0},
        {"bytes 3-2/5", false, 0, 0, 0},
        {"bytes 0-4/*", false, 0, 0, 0},
        {"bytes */5", false, 0, 0, 0},
        {"bytes  0-4/5", false, 0, 0, 0},
        {"bytes 0-4/5x", false, 0, 0, 0},
        {"bytes -1-4/5", false, 0, 0, 0},
        {"bytes 0-4/1234567890123456789", false, 0, 0, 0},
        {"items 0-4/5", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cases such as "bytes 5-5/5" and "bytes 3-2/5" fail the order checks, and the 19-digit
        // total is refused as well.
        std::optional<ByteRange> r = ParseByteRange(c.text);
        // ASSERT rather than EXPECT, so r is read below only when it holds a value.
        ASSERT_EQ(r.has_value(), c.ok);
        if (r) {
            EXPECT_EQ(r->first, c.first);
            EXPECT_EQ(r->last, c.last);
            EXPECT_EQ(r->total, c.total);
        }
    }
}

}  // namespace
}  // namespace bv::http
