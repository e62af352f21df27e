// The plain GET helpers, the internet check, the download-address lookup and
// the vendor host, against scripted HTTP servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "tests/support/script_server.h"
#include "util/log.h"
#include "base/error.h"
#include "util/error.h"
#include "util/test_switches.h"
#include "web/http_get.h"
#include "web/internet.h"
#include "web/signed_list.h"
#include "web/vendor.h"
#include "web/vendor_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/timing.h"
#include "tests/support/text.h"

namespace bv {
namespace {

using test::Answer;
using test::Pause;
using test::Script;
using test::ScriptServer;
using test::Send;

// Exact header lines that the GET helpers must send. Tests compare whole lines, so any change to
// what the helpers send has to be made here as well.
const char kUserAgentLine[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; SLCC1";
const char kAcceptLine[] = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

using test::Wide;

std::wstring Url(const ScriptServer& server, const std::string& path) {
    return Wide("http://localhost:" + std::to_string(server.port()) + path);
}

// Splits one raw request into its request line and header lines. A trailing carriage return is
// dropped from each line, and the first empty line ends the scan, so the body is never included.
// An empty request gives an empty vector.
std::vector<std::string> HeaderLines(const std::string& request) {
    std::vector<std::string> lines;
    std::istringstream in(request);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

// Matches whole lines exactly, so case and spacing inside a line both count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using test::LogCapture;

// DownloadToFile into a scratch file, with the hooks recorded.
class DownloadTest : public ::testing::Test {
protected:
    // The scratch folder must exist before each test. The progress hook fails the test if any
    // report is not a read, and it records each count and total in order. The status hook keeps
    // every text shown to the user, so a test can require that a failure showed nothing.
    void SetUp() override {
        ASSERT_TRUE(fs::ForceDirectories(folder_));
        hooks_.ShowProgress = [this](const void*, WorkMode mode, int64_t count, int64_t total) {
            EXPECT_EQ(mode, WorkMode::Read);
            progress_.push_back(count);
            totals_.push_back(total);
        };
        hooks_.ShowStatus = [this](const std::wstring& text) { status_.push_back(text); };
    }
    // Removal results are ignored, because a test may end with no file at the target.
    void TearDown() override {
        (void)fs::RemoveFile(target_);
        (void)fs::RemoveFolder(folder_);
    }
    // Reads the target back, or gives a marker that no expected body equals. A missing file then
    // shows as a mismatch instead of ending the test.
    std::string Target() {
        Result<std::string> bytes = fs::ReadFile(target_);
        return bytes ? bytes.value() : "<no file>";
    }

    // Fixed scratch paths: target_ lies inside folder_, and the partial-file checks derive their
    // paths from target_ through PartialFileOf.
    std::wstring folder_ = L"C:\\bvtest-web";
    std::wstring target_ = L"C:\\bvtest-web\\zoded.___";
    WebHooks hooks_;
    // Filled by the hooks set in SetUp. Tests that run several downloads clear them between runs.
    std::vector<int64_t> progress_, totals_;
    std::vector<std::wstring> status_;
};

TEST_F(DownloadTest, SendsTheExactHeadersAndWritesEachBlock) {
    ASSERT_TRUE(fs::WriteFile(target_, std::string(5000, 'o')));  // replaced, not overwritten
    // The answer is sent in parts with pauses between them, so the progress hook is called more
    // than once during one download.
    ScriptServer server({Answer("200 OK", {"Content-Type: application/octet-stream"},
                                std::string(300, 'x') + std::string(300, 'y') + "end", 300, 150)});
    std::wstring url = Url(server, "/bvfiles/bvstartup/zoded.___");

    EXPECT_TRUE(DownloadToFile(url, target_, hooks_));
    EXPECT_EQ(Target(), std::string(300, 'x') + std::string(300, 'y') + "end");
    EXPECT_TRUE(status_.empty());
    ASSERT_GE(progress_.size(), 2u);  // the blocks arrive 150 ms apart
    // The last report equals the whole body length, 300 + 300 + 3.
    EXPECT_EQ(progress_.back(), 603);
    // Counts must grow strictly from report to report; a repeated or falling count fails.
    for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GT(progress_[i], progress_[i - 1]);

    // One connection, because a successful first attempt is never repeated.
    ASSERT_EQ(server.connections(), 1);
    std::vector<std::string> lines = HeaderLines(server.requests()[0]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "GET /bvfiles/bvstartup/zoded.___ HTTP/1.1");
    EXPECT_TRUE(Has(lines, "Host: localhost:" + std::to_string(server.port())));
    EXPECT_TRUE(Has(lines, kUserAgentLine));
    EXPECT_TRUE(Has(lines, kAcceptLine));
    EXPECT_TRUE(Has(lines, "Pragma: no-cache"));
    // Header names are compared in lower case, starting after the request line, so differently
    // cased spellings count as the same name. A name sent twice fails, as does any cookie or
    // authorization header.
    std::set<std::string> names;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string name = lines[i].substr(0, lines[i].find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(name).second) << "header sent twice: " << lines[i];
        EXPECT_NE(name, "cookie");
        EXPECT_NE(name, "authorization");
    }
}

TEST_F(DownloadTest, EmptyBodyTwiceFailsSilentlyAndKeepsTheOldFile) {
    ASSERT_TRUE(fs::WriteFile(target_, "old contents"));
    // An empty 200 answer counts as a failure. The download tries twice, shows no status text,
    // leaves the old target as it was and leaves no partial file.
    ScriptServer server({Answer("200 OK", {}, "")});
    EXPECT_FALSE(DownloadToFile(Url(server, "/bvfiles/bvstartup/zoded.___"), target_, hooks_));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(Target(), "old contents");
    EXPECT_FALSE(fs::Stat(PartialFileOf(target_)).exists);
}

// A folder whose list failed has none of its files requested: the batch
// stalls at once with the cause; the next file of the folder (a Retry's)
// asks for the list again. Without a key nothing is asked for.
TEST(VendorFilesTest, AFailedListStallsAtOnceAndIsAskedForAgain) {
    // The one script answers every round with 404, so the list is never obtained.
    ScriptServer server({Answer("404 Not Found", {}, "none")});
    crypto::EcP256Point key{};
    key[63] = 1;  // no list verifies with it; none is served anyway
    VendorFiles files(key, ListHistory{});
    const std::wstring url = Url(server, "/bvfiles/bvstartup/zoded.___");
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Each round's Admit fails with Untrusted and the missing-list detail. It adds exactly one
        // request, for sha256sums in the folder of the requested file, and never one for the file
        // itself.
        Result<void> admitted = files.Admit(url);
        ASSERT_FALSE(admitted);
        EXPECT_TRUE(admitted.error().Is(DownloadError::Untrusted));
        EXPECT_EQ(admitted.error().detail, L"the vendor's list of files is missing");
        std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), round) << "only the list is asked for, once a round";
        EXPECT_EQ(HeaderLines(requests.back())[0], "GET /bvfiles/bvstartup/sha256sums HTTP/1.1");
    }
    // Without a key, Admit succeeds and no size is known (-1). The server's request count stays at
    // the two made above.
    VendorFiles unkeyed(std::nullopt, ListHistory{});
    EXPECT_TRUE(unkeyed.Admit(url));
    EXPECT_EQ(unkeyed.SizeFor(url), -1);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A list asked for while the window closes is stopped with the download:
// a server that keeps silent does not hold the close for its timeouts, and
// the list counts as not fetched (the next call asks for it again).
TEST(VendorFilesTest, AStoppedListFetchEndsAtOnceAndIsAskedForAgain) {
    // The first connection gets no answer for 20 seconds. The second is reached only by the
    // Prepare after the stop, and it gets a 404.
    ScriptServer server({Script{test::Pause(20000)}, Answer("404 Not Found", {}, "none")});
    crypto::EcP256Point key{};
    key[63] = 1;
    VendorFiles files(key, ListHistory{});
    std::atomic<bool> stop{false};
    files.Stopped = [&stop] { return stop.load(); };
    // The stopper waits on the server's AwaitPause, then raises the flag that Stopped reads while
    // the list request is outstanding.
    std::thread stopper([&] {
        server.AwaitPause(10000, 1);
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    Result<void> prepared = files.Prepare(Url(server, "/bvfiles/bvstartup/zoded.___"));
    auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Joined before the checks, so the thread never outlives the flag and the server it captures
    // by reference.
    stopper.join();
    EXPECT_FALSE(prepared);
    // The stopped Prepare must end far inside the 20-second pause. The bound allows for a loaded
    // machine.
    EXPECT_LT(tookMs, 500 + test::kBusyMachineMs);
    EXPECT_EQ(server.connections(), 1) << "the stopped list was asked for again at once";
    // With the flag cleared, the next Prepare must open a second connection, which shows the
    // stopped fetch was not recorded as done.
    stop = false;
    (void)files.Prepare(Url(server, "/bvfiles/bvstartup/zoded.___"));
    EXPECT_EQ(server.connections(), 2) << "the list was not asked for again";
}

TEST_F(DownloadTest, RedirectIsNotFollowedAndFailsBothAttempts) {
    // A 302 is treated as a failure, not followed. Both attempts ask for the original path, one
    // status text names the URL, and no target file is created.
    ScriptServer server({Answer("302 Found", {"Location: /bvfiles/elsewhere.___"}, "moved")});
    std::wstring url = Url(server, "/bvfiles/bvstartup/zoded.___");
    EXPECT_FALSE(DownloadToFile(url, target_, hooks_));
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& r : requests)
        EXPECT_EQ(HeaderLines(r)[0], "GET /bvfiles/bvstartup/zoded.___ HTTP/1.1");
    EXPECT_EQ(status_, std::vector<std::wstring>{L"Failed to download from URL: " + url});
    EXPECT_FALSE(fs::Stat(target_).exists);
}

TEST_F(DownloadTest, ErrorStatusesFail) {
    // Each of these statuses fails, the unusual 199 and 300 included. Each one gets a retry (two
    // connections), one status text and no file.
    for (const char* status : {"404 Not Found", "500 Internal Server Error", "199 Odd", "300 Choices"}) {
        SCOPED_TRACE(status);
        // Cleared for each status because the fixture's recorded texts would otherwise pile up
        // across iterations.
        status_.clear();
        ScriptServer server({Answer(status, {}, "page body")});
        std::wstring url = Url(server, "/f");
        EXPECT_FALSE(DownloadToFile(url, target_, hooks_));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(status_, std::vector<std::wstring>{L"Failed to download from URL: " + url});
        EXPECT_FALSE(fs::Stat(target_).exists);
    }
}

TEST_F(DownloadTest, CutFirstAttemptLeavesExactlyTheRetrysBody) {
    std::string full(4000, 'a');
    full += std::string(4000, 'b');
    // The first attempt promises 8000 bytes, sends 3000 and closes. It gives no ETag or
    // Last-Modified, so the retry asks for the whole body again. The file must hold exactly the
    // 8000 bytes of the second answer and none of the 3000 from the first.
    Script cut{Send("HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + std::string(3000, 'z'))};
    ScriptServer server({cut, Answer("200 OK", {}, full, 2000, 20)});
    EXPECT_TRUE(DownloadToFile(Url(server, "/bvfiles/bvstartup/zoded.___"), target_, hooks_));
    EXPECT_EQ(server.connections(), 2);
    std::string got = Target();
    EXPECT_EQ(got.size(), full.size());
    EXPECT_TRUE(got == full);
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(progress_.back(), 8000);  // the retry counts from zero
}

TEST_F(DownloadTest, ResetFirstAttemptIsRetried) {
    // The first answer promises 100 bytes, sends four, waits 50 ms and resets the connection. The
    // retry's short body is what ends up in the file.
    Script reset{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf"), Pause(50), test::Reset()};
    ScriptServer server({reset, Answer("200 OK", {}, "whole")});
    EXPECT_TRUE(DownloadToFile(Url(server, "/x"), target_, hooks_));
    EXPECT_EQ(Target(), "whole");
}

// A failed download tells why, as a value: its kind, the answer's status
// where there was one, and the detail; a success leaves nothing to tell.
TEST_F(DownloadTest, FailuresTellWhy) {
    // Each case runs against its own server, whose only script answers every attempt, so the
    // failing cases fail on the retry too.
    struct Case {
        const char* name;
        Script script;
        ErrorCode kind;    // empty: saved
        int status;        // the HTTP status carried, 0 for none
        std::wstring why;  // the start of the error's words
    };
    const Case cases[] = {
        {"status", Answer("404 Not Found", {}, "page body"), DownloadError::Status, 404, L"HTTP/1.1 404 Not Found"},
        {"cut", Script{Send("HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + std::string(3000, 'z'))},
         DownloadError::Cut, 0, L"Connection closed after 3000 of 8000 bytes"},
        {"empty", Answer("200 OK", {}, ""), DownloadError::Empty, 0, L"the server sent an empty body"},
        {"broken framing", Script{Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\ndata")},
         DownloadError::Malformed, 0, L"The answer's length is unclear"},
        {"saved", Answer("200 OK", {}, "data"), ErrorCode(), 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server({c.script});
        Result<void> result = FetchFile(Url(server, "/f"), target_, hooks_);
        // A default ErrorCode tests as false through !, which marks the one case expected to
        // succeed.
        EXPECT_EQ(result.ok(), !c.kind);
        if (result) continue;
        EXPECT_EQ(result.error().code, c.kind);
        // Only the 404 case counts as not there. The HTTP status is read from native only when
        // nativeKind marks it as a status, and it is 0 otherwise.
        EXPECT_EQ(IsNotThere(result.error()), c.status == 404);
        EXPECT_EQ(result.error().nativeKind == NativeKind::HttpStatus ? int(result.error().native) : 0, c.status);
        std::wstring why = DownloadErrorText(result.error());
        // Only the start of the text is compared, so words added after it do not break the test.
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << os::ToUtf8(why);
    }
}

// The body is 70007 bytes, and the cut script delivers 30000 of them before closing without a
// validator, so the retried case gets the whole body from the second answer. In every case the
// check runs exactly once, on the digest of the whole body. A refused digest leaves neither the
// target nor a partial file.
TEST_F(DownloadTest, ChecksTheSha256OfTheBodyItKeeps) {
    const std::string body = std::string(70000, 'a') + "the end";
    crypto::Sha256 hash;
    crypto::Sha256Digest expected{};
    ASSERT_TRUE(hash.Update(body.data(), body.size()) && hash.Final(expected));
    const Script cut{Send("HTTP/1.1 200 OK\r\nContent-Length: 70007\r\n\r\n" + body.substr(0, 30000))};
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        bool refuse;  // the check refuses every digest
        bool saved;
    };
    const Case cases[] = {
        {"whole", {Answer("200 OK", {}, body, 4096)}, false, true},
        {"retried", {cut, Answer("200 OK", {}, body, 4096)}, false, true},
        {"refused", {Answer("200 OK", {}, body)}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::RemoveFile(target_);
        ScriptServer server(c.scripts);
        std::vector<crypto::Sha256Digest> seen;
        DigestCheck check = [&](const crypto::Sha256Digest& digest) -> Result<void> {
            seen.push_back(digest);
            if (c.refuse) return Error(TrustFailure::DigestDiffers, L"SHA-256 differs from the vendor's signed list");
            return {};
        };
        Result<void> result = FetchFile(Url(server, "/f"), target_, hooks_, check);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], expected);
        EXPECT_EQ(result.ok(), c.saved);
        EXPECT_EQ(fs::Stat(target_).exists, c.saved);
        EXPECT_FALSE(fs::Stat(PartialFileOf(target_)).exists);
        if (!c.saved) {
            // The check returns its own TrustFailure kind, but the result is expected to carry
            // DownloadError::Untrusted with the check's detail text unchanged.
            EXPECT_TRUE(result.error().Is(DownloadError::Untrusted));
            EXPECT_EQ(result.error().detail, L"SHA-256 differs from the vendor's signed list");
        }
    }
}

// A body of distinct bytes, so a piece in the wrong place shows.
std::string Pattern(size_t size, unsigned seed) {
    // Byte i is (7i + i/251 + seed) mod 256. Without the i/251 term the bytes would repeat every
    // 256, so a piece moved by a multiple of 256 would still match. With seed 1, byte 0 is 1, byte
    // 256 is 2 and byte 251 is 223. Different seeds give the distinct bodies the tests compare.
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251 + seed) % 256);
    return out;
}

crypto::Sha256Digest DigestOf(const std::string& bytes) {
    crypto::Sha256 hash;
    crypto::Sha256Digest digest{};
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(hash.Update(bytes.data(), bytes.size()) && hash.Final(digest));
    return digest;
}

std::string Head(const std::string& status, const std::vector<std::string>& headers) {
    // Head("200 OK", {"Content-Length: 10"}) gives "HTTP/1.1 200 OK\r\nContent-Length:
    // 10\r\n\r\n", ready for a body to be appended.
    std::string out = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    return out + "\r\n";
}

// A cut first attempt is continued where the answer allows it and started
// over where it does not; a body that does not end where its head says is
// never saved. In every case a file already at the destination stays as it
// was until a whole, checked replacement is put in its place, and no partial
// file is left behind. The check sees the digest of the whole file, also
// when it was put together from two answers.
TEST_F(DownloadTest, ResumedRestartedAndBrokenBodies) {
    const std::string body = Pattern(200000, 1), changed = Pattern(200000, 2);
    // rest is 130000, the bytes from offset 70000 to the end. It is the Content-Length of the
    // partial answers.
    const std::string n = "70000", rest = std::to_string(200000 - 70000);
    const std::string etag = "ETag: \"v1\"", modified = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT";
    // Every cut first attempt promises 200000 bytes but sends the first 70000 and ends. This
    // leaves a partial file that can be continued when the head carried a validator.
    auto cutAfter = [&](const std::vector<std::string>& headers) {
        std::vector<std::string> h = headers;
        h.push_back("Content-Length: 200000");
        return Script{Send(Head("200 OK", h) + body.substr(0, 70000))};
    };
    // The answer a correct continuation expects: a 206 for 70000-199999 of 200000 carrying exactly
    // the missing 130000 bytes.
    const Script continued{Send(Head("206 Partial Content", {etag, "Content-Range: bytes 70000-199999/200000",
                                                             "Content-Length: " + rest}) +
                                body.substr(70000))};
    struct Case {
        const char* name;
        std::vector<Script> scripts;  // the last one serves every further connection
        std::string saved;            // empty: not saved
        std::string range;            // the retry's Range and If-Range lines ("" when none)
        std::string ifRange;
        // The requests made when not the plain count (one, or two with a
        // retry): a failed first attempt that brought bytes is followed at
        // once, and then the retry is made once more.
        size_t requests = 0;
    };
    // A 200 answering a range request is taken whole, whether the range was ignored or If-Range
    // failed. A 416, or a 206 at another offset or of another total, is refused. Without a
    // validator the retry sends no Range. Content-Length must be plain digits, and repeats must be
    // equal. It must not stand beside chunked. A body with no length is read to the close.
    const Case cases[] = {
        {"cut once, range honoured", {cutAfter({etag}), continued}, body, "Range: bytes=70000-", "If-Range: \"v1\""},
        {"Last-Modified as validator",
         {cutAfter({modified}),
          Script{Send(Head("206 Partial Content", {"Content-Range: bytes 70000-199999/200000"}) + body.substr(70000))}},
         body, "Range: bytes=70000-", "If-Range: Tue, 01 Dec 2026 10:00:00 GMT"},
        {"range ignored: started over", {cutAfter({etag}), Answer("200 OK", {etag}, body, 50000)}, body,
         "Range: bytes=70000-", "If-Range: \"v1\""},
        {"file changed: If-Range fails", {cutAfter({etag}), Answer("200 OK", {"ETag: \"v2\""}, changed)}, changed,
         "Range: bytes=70000-", "If-Range: \"v1\""},
        {"416", {cutAfter({etag}), Answer("416 Range Not Satisfiable", {}, "")}, "", "Range: bytes=70000-",
         "If-Range: \"v1\"", 3},
        {"206 at another offset",
         {cutAfter({etag}), Script{Send(Head("206 Partial Content", {"Content-Range: bytes 0-199999/200000",
                                                                      "Content-Length: 200000"}) + body)}},
         "", "Range: bytes=70000-", "If-Range: \"v1\"", 3},
        {"206 of another total",
         {cutAfter({etag}), Script{Send(Head("206 Partial Content", {"Content-Range: bytes 70000-199999/300000",
                                                                      "Content-Length: " + rest}) + body.substr(70000))}},
         "", "Range: bytes=70000-", "If-Range: \"v1\"", 3},
        {"no validator: started over", {cutAfter({}), Answer("200 OK", {}, body)}, body, "", ""},
        // Bodies that do not end where their head says, on every attempt
        // (the first brought bytes, so one more follows at once).
        {"shorter than Content-Length", {cutAfter({})}, "", "", "", 3},
        {"longer than Content-Length", {Script{Send(Head("200 OK", {"Content-Length: 10"}) + "0123456789abcdefghij")}},
         "", "", "", 3},
        {"chunked, cut in a chunk",
         {Script{Send(Head("200 OK", {"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n5\r\nwor")}}, "", "", "", 3},
        {"chunked, cut before the last chunk",
         {Script{Send(Head("200 OK", {"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n")}}, "", "", "", 3},
        {"chunked, whole",
         {Script{Send(Head("200 OK", {"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n5;x=y\r\nworld\r\n0\r\n\r\n")}},
         "helloworld", "", ""},
        {"Content-Length not digits", {Script{Send(Head("200 OK", {"Content-Length: 1e1"}) + "0123456789")}}, "", "",
         ""},
        {"Content-Length signed", {Script{Send(Head("200 OK", {"Content-Length: +10"}) + "0123456789")}}, "", "", ""},
        {"two different Content-Lengths",
         {Script{Send(Head("200 OK", {"Content-Length: 10", "Content-Length: 12"}) + "0123456789ab")}}, "", "", ""},
        {"two equal Content-Lengths",
         {Script{Send(Head("200 OK", {"Content-Length: 10", "Content-Length: 10"}) + "0123456789")}}, "0123456789",
         "", ""},
        {"Content-Length beside chunked",
         {Script{Send(Head("200 OK", {"Content-Length: 5", "Transfer-Encoding: chunked"}) + "5\r\nhello\r\n0\r\n\r\n")}},
         "", "", ""},
        {"no length, to the close", {Script{Send(Head("200 OK", {}) + "to the close")}}, "to the close", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the same old target, so "old contents" afterwards shows that a
        // failure left it untouched.
        ASSERT_TRUE(fs::WriteFile(target_, "old contents"));
        progress_.clear();
        ScriptServer server(c.scripts);
        std::vector<crypto::Sha256Digest> seen;
        DigestCheck check = [&](const crypto::Sha256Digest& digest) -> Result<void> {
            seen.push_back(digest);
            return {};
        };
        Result<void> result = FetchFile(Url(server, "/f"), target_, hooks_, check);
        EXPECT_EQ(result.ok(), !c.saved.empty()) << (result ? "" : os::ToUtf8(result.error().detail));
        std::string got = Target();
        if (c.saved.empty()) {
            EXPECT_EQ(got, "old contents");
            // A failed case must never reach the check.
            EXPECT_TRUE(seen.empty());
        } else {
            EXPECT_EQ(got.size(), c.saved.size());
            EXPECT_TRUE(got == c.saved);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], DigestOf(c.saved));
            EXPECT_EQ(progress_.back(), static_cast<int64_t>(c.saved.size()));
        }
        EXPECT_FALSE(fs::Stat(PartialFileOf(target_)).exists);
        std::vector<std::string> requests = server.requests();
        // The expected count is the case's own number if set. Otherwise it is two when the case
        // fails or has a second script, else one. For example, "chunked, whole" is saved with one
        // script, so one request. "Content-Length signed" fails, so two. "416" sets three.
        ASSERT_EQ(requests.size(), c.requests ? c.requests : c.saved.empty() || c.scripts.size() > 1 ? 2u : 1u);
        if (requests.size() < 2) continue;
        std::vector<std::string> first = HeaderLines(requests[0]), retry = HeaderLines(requests[1]);
        // rfind with position 0 tests for a prefix, so no line of the first request may start with
        // "Range".
        for (const std::string& line : first) EXPECT_NE(line.rfind("Range", 0), 0u) << line;
        if (c.range.empty()) {
            // Here find searches the whole line, so an If-Range line is ruled out too.
            for (const std::string& line : retry) EXPECT_EQ(line.find("Range"), std::string::npos) << line;
        } else {
            EXPECT_TRUE(Has(retry, c.range));
            EXPECT_TRUE(Has(retry, c.ifRange));
        }
    }
}

// The progress of a continued file counts the whole file: it goes on from
// the bytes already there.
TEST_F(DownloadTest, ProgressOfAContinuedFileCountsTheWholeFile) {
    const std::string body = Pattern(200000, 3);
    // The first answer sends 70000 of 200000 bytes with an ETag and closes. The second is a 206
    // for the rest, sent in parts, so several reports follow the restart.
    ScriptServer server({Script{Send(Head("200 OK", {"ETag: \"a\"", "Content-Length: 200000"}) + body.substr(0, 70000))},
                         Answer("206 Partial Content", {"Content-Range: bytes 70000-199999/200000"},
                                body.substr(70000), 20000, 20)});
    ASSERT_TRUE(DownloadToFile(Url(server, "/f"), target_, hooks_));
    EXPECT_TRUE(Target() == body);
    // The first report at or past 70000 marks where the continuation begins. Every later report
    // must exceed 70000, so counting from zero again would show as a small value.
    auto restart = std::find_if(progress_.begin(), progress_.end(), [](int64_t p) { return p >= 70000; });
    ASSERT_NE(restart, progress_.end());
    for (auto at = restart + 1; at != progress_.end(); ++at) EXPECT_GT(*at, 70000) << "counted from zero again";
    EXPECT_EQ(progress_.back(), 200000);
}

// A download stopped by its caller (the window closing) ends within a tenth
// of a second or so, whether the server is sending or silent, with no
// attempt after it and no failure shown; what arrived is kept to be
// continued. The progress carries the listed size as the whole.
TEST_F(DownloadTest, AStoppedDownloadEndsAtOnceAndKeepsWhatArrived) {
    const std::string body = Pattern(400000, 5);
    struct Case {
        const char* name;
        bool silent;  // after its first block the server sends nothing more
    };
    for (const Case& c : {Case{"while bytes arrive", false}, Case{"while the server is silent", true}}) {
        SCOPED_TRACE(c.name);
        // The previous case's partial file is discarded so that each case starts from nothing.
        DiscardPartial(target_);
        progress_.clear();
        totals_.clear();
        status_.clear();
        // The head promises 400000 bytes and the first 4000 follow. In the sending case, 99 more
        // blocks of 4000 with 50 ms pauses make up the 400000. In the silent case, a 20-second
        // pause follows instead.
        Script script{Send(Head("200 OK", {"ETag: \"s\"", "Content-Length: 400000"}) + body.substr(0, 4000))};
        if (c.silent) {
            script.push_back(test::Pause(20000));
        } else {
            for (int i = 1; i < 100; ++i) script.push_back(Send(body.substr(size_t(i) * 4000, 4000))), script.push_back(test::Pause(50));
        }
        ScriptServer server({script});
        std::atomic<bool> stop{false};
        hooks_.Stopped = [&stop] { return stop.load(); };
        std::chrono::steady_clock::time_point stoppedAt;
        // The stopper waits on the server's pause, notes the time and raises the flag. The end is
        // measured from that moment, not from the start of the call.
        std::thread stopper([&] {
            server.AwaitPause(10000, 1);
            stoppedAt = std::chrono::steady_clock::now();
            stop = true;
        });
        // No check, and a listed size of 400000. Every total reported must equal it, though only
        // part of the body arrives.
        Result<void> result = FetchFile(Url(server, "/f"), target_, hooks_, {}, 400000);
        auto ended = std::chrono::steady_clock::now();
        stopper.join();
        // Cleared before the loop body ends, because the hook captures the local stop by reference
        // and hooks_ lives on.
        hooks_.Stopped = nullptr;
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().Is(DownloadError::Stopped)) << DownloadErrorText(result.error());
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - stoppedAt).count(),
                  300 + test::kBusyMachineMs);
        // One request only: after a stop there is no further attempt, unlike after a failure.
        EXPECT_EQ(server.requests().size(), 1u) << "tried again after the stop";
        EXPECT_TRUE(status_.empty());
        Result<std::string> part = fs::ReadFile(PartialFileOf(target_));
        ASSERT_TRUE(part);
        ASSERT_GE(part.value().size(), 4000u);
        // The partial file must be a prefix of the body at least one block long, with its ".src"
        // file beside it.
        EXPECT_TRUE(part.value() == body.substr(0, part.value().size()));
        EXPECT_TRUE(fs::FileExists(PartialFileOf(target_) + L".src"));
        ASSERT_FALSE(totals_.empty());
        for (int64_t total : totals_) EXPECT_EQ(total, 400000);
    }
    // Discarded again so that the partial file and its ".src" do not outlast the test.
    DiscardPartial(target_);
}

// A call that failed with a partial file it could continue keeps it, with
// what it came from beside it; the next call for the same file (the Retry,
// or the next run) asks for the rest and the check
// sees the digest of the whole file, its kept bytes included. Discarding the
// partial file makes the next call start over.
TEST_F(DownloadTest, ANextCallContinuesTheKeptPartialFile) {
    const std::string body = Pattern(300000, 4);
    const std::string etag = "ETag: \"k\"";
    ASSERT_TRUE(fs::WriteFile(target_, "old contents"));
    {
        // In order: a 200 cut at 100000 of 300000, then a 206 that claims 100000-299999 but stops
        // at 200000, then a reset for every further connection. The partial file grows to 200000
        // bytes while the target keeps its old contents.
        ScriptServer server({Script{Send(Head("200 OK", {etag, "Content-Length: 300000"}) + body.substr(0, 100000))},
                             Script{Send(Head("206 Partial Content", {etag, "Content-Range: bytes 100000-299999/300000"}) +
                                         body.substr(100000, 100000))},
                             Script{test::Reset()}});
        EXPECT_FALSE(DownloadToFile(Url(server, "/f"), target_, hooks_));
        EXPECT_EQ(Target(), "old contents");
        Result<std::string> part = fs::ReadFile(PartialFileOf(target_));
        ASSERT_TRUE(part);
        EXPECT_TRUE(part.value() == body.substr(0, 200000));
        // Growing attempts at once, then the retry once more.
        EXPECT_EQ(server.requests().size(), 4u);
        EXPECT_TRUE(fs::FileExists(PartialFileOf(target_) + L".src"));
    }
    // This server only knows the bytes from 200000 on. The whole-body comparison below holds only
    // if the kept 200000 bytes come first.
    ScriptServer server({Script{Send(Head("206 Partial Content", {etag, "Content-Range: bytes 200000-299999/300000"}) +
                                     body.substr(200000))}});
    std::vector<crypto::Sha256Digest> seen;
    Result<void> result = FetchFile(Url(server, "/f"), target_, hooks_, [&](const crypto::Sha256Digest& d) {
        seen.push_back(d);
        return Result<void>();
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(Target() == body);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], DigestOf(body));
    std::vector<std::string> lines = HeaderLines(server.requests().at(0));
    EXPECT_TRUE(Has(lines, "Range: bytes=200000-"));
    EXPECT_TRUE(Has(lines, "If-Range: \"k\""));
    // Success removes both the partial file and its ".src".
    EXPECT_FALSE(fs::Stat(PartialFileOf(target_)).exists);
    EXPECT_FALSE(fs::FileExists(PartialFileOf(target_) + L".src"));

    // Kept, then discarded: the next call asks for the whole file.
    {
        // A fresh cut leaves a partial file again, so the discard below has something to remove.
        ScriptServer cut({Script{Send(Head("200 OK", {etag, "Content-Length: 300000"}) + body.substr(0, 100000))}});
        EXPECT_FALSE(DownloadToFile(Url(cut, "/f"), target_, hooks_));
    }
    EXPECT_TRUE(fs::Stat(PartialFileOf(target_)).exists);
    DiscardPartial(target_);
    EXPECT_FALSE(fs::Stat(PartialFileOf(target_)).exists);
    ScriptServer whole({Answer("200 OK", {etag}, body)});
    EXPECT_TRUE(DownloadToFile(Url(whole, "/f"), target_, hooks_));
    // After the discard, the request carries no Range or If-Range line at all.
    for (const std::string& line : HeaderLines(whole.requests().at(0))) EXPECT_EQ(line.find("Range"), std::string::npos);
    EXPECT_TRUE(Target() == body);
}

TEST_F(DownloadTest, SilentServerTimesOutAfter3000ThenAfter6000Ms) {
    // The first attempt times out after about 3000 ms and the retry after about 6000 ms. The whole
    // call takes about 9000 ms, and the bounds 8500 and 12000 leave slack.
    ScriptServer server({Script{Pause(30000)}});
    std::wstring url = Url(server, "/bvfiles/bvstartup/zoded.___");
    auto start = std::chrono::steady_clock::now();
    Result<void> result = FetchFile(url, target_, hooks_);
    EXPECT_FALSE(result);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 8500);
    EXPECT_LT(took, 12000);
    // The server notices the client's last close within a few ticks.
    for (int i = 0; i < 100 && server.closeTimes().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Accept and close times come from the server. Their differences give the length of each
    // attempt.
    std::vector<int64_t> opened = server.acceptTimes(), closed = server.closeTimes();
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_GE(closed[0] - opened[0], 2900);
    EXPECT_LT(closed[0] - opened[0], 3000 + test::kBusyMachineMs);
    EXPECT_GE(closed[1] - opened[1], 5900);
    EXPECT_LT(closed[1] - opened[1], 6000 + test::kBusyMachineMs);
    EXPECT_EQ(status_, std::vector<std::wstring>{L"Failed to download from URL: " + url});
    // The timeout reaches the caller as the error's detail, while the user sees only the one
    // status text.
    EXPECT_EQ(result.error().detail, L"The operation timed out");
    EXPECT_FALSE(fs::Stat(target_).exists);
}

TEST_F(DownloadTest, MissingTargetFolderRaisesBeforeAnyRequest) {
    // DownloadToFile, here without hooks, raises AppError of kind EFCreateError when the target's
    // folder is missing. The message starts with the quoted path. Zero connections shows that the
    // failure comes before any request.
    ScriptServer server({Answer("200 OK", {}, "data")});
    std::wstring path = L"C:\\bvtest-web\\missing\\zoded.___";
    try {
        DownloadToFile(Url(server, "/x"), path);
        ADD_FAILURE() << "no error raised";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), L"EFCreateError");
        EXPECT_EQ(e.message().rfind(L"Cannot create file \"" + path + L"\". ", 0), 0u)
            << os::ToUtf8(e.message());
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(FileSizeOfTest, SizeMinusOneOrOpenError) {
    // FileSizeOf gives the byte count of an existing file. It raises EFOpenError when the file
    // cannot be opened, and it gives -1 when no file is at the path or the path is a folder.
    std::wstring path = L"C:\\bvtest-size.bin";
    ASSERT_TRUE(fs::WriteFile(path, "12345"));
    EXPECT_EQ(FileSizeOf(path), 5);
    {
        // While held stays open, a second open is refused. Leaving the block closes it so the file
        // can be removed.
        fs::File held;
        ASSERT_TRUE(held.Open(path, fs::FileMode::CreateExclusive));  // shared with nobody
        try {
            FileSizeOf(path);
            ADD_FAILURE() << "no error raised";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), L"EFOpenError");
            EXPECT_EQ(e.message().rfind(L"Cannot open file \"" + path + L"\". ", 0), 0u);
        }
    }
    ASSERT_TRUE(fs::RemoveFile(path));
    EXPECT_EQ(FileSizeOf(path), -1);
    EXPECT_EQ(FileSizeOf(L"C:\\windows"), -1);  // a folder is no file
}

TEST(GetURLAsStringTest, ReturnsTheBodyAndLogsItsStart) {
    LogCapture log;
    ScriptServer server({Answer("200 OK", {"Content-Type: text/plain; charset=utf-8"},
                                "Gr\xC3\xBC\xC3\x9F" "e aus dem Stall, 31 Zeichen")});
    std::wstring url = Url(server, "/values/text");
    EXPECT_EQ(GetURLAsString(url), L"Gr\u00FC\u00DFe aus dem Stall, 31 Zeichen");
    std::vector<std::string> lines = HeaderLines(server.requests().at(0));
    EXPECT_TRUE(Has(lines, kUserAgentLine));
    for (const std::string& line : lines) EXPECT_NE(line.rfind("Pragma", 0), 0u) << line;
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{
                               L"GetURLAsString started for " + url,
                               L"http url is " + url + L". Attempting GET",
                               L"GET Result is 31 chars,  Gr\u00FC\u00DFe aus dem Stall,"}));
}

TEST(GetURLAsStringTest, FailureGivesEmptyTextAndLogsTheError) {
    LogCapture log;
    // Each call logs three lines, so two calls give six, with the failures third and sixth. "GET
    // failed:  " is 13 characters, so a longer line carries the connection error's message. The
    // 404 is logged with its status line.
    std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ScriptServer::UnusedPort()) + L"/x";
    EXPECT_EQ(GetURLAsString(url), L"");
    ScriptServer server({Answer("404 Not Found", {}, "no")});
    EXPECT_EQ(GetURLAsString(Url(server, "/y")), L"");
    std::vector<std::wstring> lines = log.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].rfind(L"GET failed:  ", 0), 0u);
    EXPECT_GT(lines[2].size(), 13u);  // with the error's message
    EXPECT_EQ(lines[5], L"GET failed:  HTTP/1.1 404 Not Found");
}

TEST(GetURLAsStringTest, UnansweredConnectGivesUpAfter3000Ms) {
    // The connect to the FullListener stays unanswered. The call must give up after about 3000 ms,
    // no sooner than 2900.
    test::FullListener full;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetURLAsString(L"http://127.0.0.1:" + std::to_wstring(full.port()) + L"/x"), L"");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 2900);
    EXPECT_LT(took, 3000 + test::kBusyMachineMs);
}

TEST(VendorHostTest, CommandLineOverride) {
    struct Case {
        std::vector<std::wstring> params;
        bool found;
        std::wstring host;
        uint16_t port;
    };
    // Each case first resets with SetTestSwitches, so no host from the case before carries over.
    // Other options are skipped, and the last --vendor-host wins. Without a port the port is 80.
    // Names that only resemble the option (one dash, an extra letter, no dashes) leave the built
    // host.
    const std::wstring built = L"" BV_TEST_VENDOR_HOST;
    const Case cases[] = {
        {{}, false, built, 80},
        {{L"-L", L"--vendor-host=mirror.example"}, true, L"mirror.example", 80},
        {{L"--vendor-host=127.0.0.1:8080", L"-P"}, true, L"127.0.0.1", 8080},
        {{L"--vendor-host=a.example:81", L"--vendor-host=b.example"}, true, L"b.example", 80},
        // Not this option: the host stays the build's.
        {{L"-vendor-host=h", L"--vendor-hosts=h", L"vendor-host=h"}, false, built, 80},
    };
    for (const Case& c : cases) {
        SetTestSwitches();
        Result<bool> parsed = ParseVendorHostOption(c.params);
        ASSERT_TRUE(parsed) << parsed.error().detail;
        EXPECT_EQ(parsed.value(), c.found);
        EXPECT_EQ(VendorHost(), c.host);
        EXPECT_EQ(VendorPort(), c.port);
    }
    // With port 8080 VendorAuthority includes the port. After the reset it equals the built host
    // string.
    ASSERT_TRUE(ParseVendorHostOption({L"--vendor-host=mirror.example:8080"}));
    EXPECT_EQ(VendorAuthority(), L"mirror.example:8080");
    SetTestSwitches();
    EXPECT_EQ(VendorAuthority(), built);
}

// A malformed host is an error that names the option, wherever it stands
// among good ones, and no host of the command line is applied.
TEST(VendorHostTest, MalformedValuesAreRefused) {
    const std::wstring built = L"" BV_TEST_VENDOR_HOST;
    const wchar_t* bad[] = {
        L"--vendor-host=",           L"--vendor-host",           L"--vendor-host=:80",
        L"--vendor-host=h:0",        L"--vendor-host=h:70000",   L"--vendor-host=h:65536",
        L"--vendor-host=h:x1",       L"--vendor-host=h:",        L"--vendor-host=gar$bage!",
        L"--vendor-host=http://x/",  L"--vendor-host=x/bvfiles", L"--vendor-host=a b",
        L"--vendor-host=[::1]:80",
    };
    // Each bad value is tried alone, after a good option and before it. All must fail with
    // BadOption, with a detail holding "bad option ", the option and a colon. The authority must
    // stay the built one, so even the good option in the same list is not applied. The bad values
    // include an empty host or port, port 0 or above 65535, a scheme, a path, a space and a
    // bracketed address.
    for (const wchar_t* option : bad) {
        for (const std::vector<std::wstring>& params :
             {std::vector<std::wstring>{option}, std::vector<std::wstring>{L"--vendor-host=good.example:81", option},
              std::vector<std::wstring>{option, L"--vendor-host=good.example:81"}}) {
            SCOPED_TRACE(testing::PrintToString(params));
            SetTestSwitches();
            Result<bool> parsed = ParseVendorHostOption(params);
            ASSERT_FALSE(parsed);
            EXPECT_TRUE(parsed.error().Is(VendorError::BadOption));
            EXPECT_NE(parsed.error().detail.find(std::wstring(L"bad option ") + option + L":"), std::wstring::npos)
                << testing::PrintToString(parsed.error().detail);
            EXPECT_EQ(VendorAuthority(), built);
        }
    }
    // Reset so that later tests start from the built host.
    SetTestSwitches();
}

TEST(CheckForInternetTest, ListeningRefusedUnresolvableAndSkipped) {
    // The check only connects. The listening server sees one connection with nothing sent. A
    // refused port and a name under the reserved .invalid domain fail, and an unanswered connect
    // waits about its timeout.
    ScriptServer server({Script{}});
    std::wstring listening = L"localhost:" + std::to_wstring(server.port());
    const uint16_t refusedPort = ScriptServer::UnusedPort();
    std::wstring refused = L"127.0.0.1:" + std::to_wstring(refusedPort);
    std::wstring unknown = L"no-such-host.invalid";
    test::FullListener full;
    std::wstring unanswered = L"127.0.0.1:" + std::to_wstring(full.port());
    std::wstring unansweredByName = L"localhost:" + std::to_wstring(full.port());
    {
        LogCapture log;
        EXPECT_TRUE(CheckForInternet(listening, 2000));
        EXPECT_FALSE(CheckForInternet(refused, 2000));
        EXPECT_FALSE(CheckForInternet(unknown, 2000));
        auto start = std::chrono::steady_clock::now();
        // With a 400 ms timeout, the unanswered check must take between 300 ms and 400 ms plus
        // slack.
        EXPECT_FALSE(CheckForInternet(unanswered, 400));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, 300);
        EXPECT_LT(took, 400 + test::kBusyMachineMs);
        // By name, the lookup and the connect share one deadline: the whole
        // check ends within the timeout and a margin, not twice the timeout.
        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CheckForInternet(unansweredByName, 3000));
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 3000 + test::kBusyMachineMs);
        // Each check names the host and the port it tried, and a failed
        // one why it failed.
        const std::wstring listeningAt = L"localhost port " + std::to_wstring(server.port());
        const std::wstring refusedAt = L"127.0.0.1 port " + std::to_wstring(refusedPort);
        const std::wstring unansweredAt = L"127.0.0.1 port " + std::to_wstring(full.port());
        const std::wstring unansweredByNameAt = L"localhost port " + std::to_wstring(full.port());
        std::vector<std::wstring> lines = log.Lines();
        const std::vector<std::wstring> expected = {
            L"CheckForInternet at " + listeningAt,
            L"CheckForInternet returned TRUE from " + listeningAt,
            L"CheckForInternet at " + refusedAt,
            L"CheckForInternet returned FALSE from " + refusedAt + L": ",
            L"CheckForInternet at no-such-host.invalid port 80",
            L"CheckForInternet returned FALSE from no-such-host.invalid port 80: ",
            L"CheckForInternet at " + unansweredAt,
            L"CheckForInternet returned FALSE from " + unansweredAt + L": ",
            L"CheckForInternet at " + unansweredByNameAt,
            L"CheckForInternet returned FALSE from " + unansweredByNameAt + L": "};
        ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            // A trailing space marks a failure line. The logged line must start with the expected
            // text and go on with a reason.
            bool failed = expected[i].back() == L' ';
            if (failed) {
                EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << testing::PrintToString(lines[i]);
                EXPECT_GT(lines[i].size(), expected[i].size()) << "no reason: " << testing::PrintToString(lines[i]);
            } else {
                EXPECT_EQ(lines[i], expected[i]);
            }
        }
    }
    // Only the first check reached the listening server, and it sent nothing.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().at(0), "");  // nothing was sent

    LogCapture log;
    // SkipInternetCheck is a global. While it is set, each check returns true without connecting,
    // even to the refused port, and logs a Skipping line with host and port. It is cleared again
    // so that later checks connect.
    SkipInternetCheck = true;
    EXPECT_TRUE(CheckForInternet(refused, 2000));
    EXPECT_TRUE(CheckForInternet(listening, 2000));
    SkipInternetCheck = false;
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"Skipping CheckForInternet at 127.0.0.1 port " +
                                                          std::to_wstring(refusedPort),
                                                      L"Skipping CheckForInternet at localhost port " +
                                                          std::to_wstring(server.port())}));
}

TEST(GetServerBaseURLTest, ValueFileBodies) {
    struct Case {
        std::string body;
        std::wstring expected;  // empty: the fallback address
        std::wstring noAddress;  // the log line before the fallback's, if any
    };
    const Case cases[] = {
        {"http://files.example/dl", L"http://files.example/dl/", L""},
        {"http://files.example/dl/", L"http://files.example/dl/", L""},
        {"http://files.example/dl\r\n", L"http://files.example/dl/", L""},
        {"  http://files.example/dl/\n", L"http://files.example/dl/", L""},
        {"HTTP://files.example/dl", L"HTTP://files.example/dl/", L""},
        // No address: a failed lookup, with the body's start logged.
        {"", L"", L"GetServerBaseURL: the value file holds no address (0 bytes): "},
        {"\r\n", L"", L"GetServerBaseURL: the value file holds no address (2 bytes):   "},
        {"<html>\n<head><title>Sign in to the hotel network</title></head></html>", L"",
         L"GetServerBaseURL: the value file holds no address (70 bytes): <html> <head><title>Sign in to the hotel"},
        {"ftp://files.example/dl/", L"", L"GetServerBaseURL: the value file holds no address (23 bytes): ftp://files.example/dl/"},
        // Up to 4 KiB is read; a larger body is no value file.
        {"http://files.example/dl/" + std::string(4096 - 24, ' '), L"http://files.example/dl/", L""},
        {"http://files.example/dl/" + std::string(4097 - 24, ' '), L"",
         L"GetServerBaseURL: the value file is larger than 4096 bytes"},
    };
    // In the HTML case the logged start is its first 40 characters, with the line break shown as a
    // space, while the 23-byte ftp body is shown whole. The size cases put 24 address bytes before
    // the spaces: 4096 bytes in all are accepted, 4097 are refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptServer server({Answer("200 OK", {"Content-Type: text/plain"}, c.body)});
        LogCapture log;
        // The host is given as "LocalHost". The fallback keeps that spelling, while the Host
        // header is expected in lower case.
        ASSERT_TRUE(ParseVendorHostOption({L"--vendor-host=LocalHost:" + std::to_wstring(server.port())}));
        std::wstring expected =
            c.expected.empty() ? L"http://LocalHost:" + std::to_wstring(server.port()) + L"/bvfiles/bvstartup/" : c.expected;
        EXPECT_EQ(GetServerBaseURL(), expected);
        std::vector<std::wstring> logged;
        if (!c.noAddress.empty()) logged.push_back(c.noAddress);
        // Every lookup ends with one "Ostrel URL is" line naming the address it settled on.
        logged.push_back(L"Ostrel URL is " + expected);
        EXPECT_EQ(log.Lines(), logged);
        std::vector<std::string> lines = HeaderLines(server.requests().at(0));
        EXPECT_EQ(lines.at(0), "GET /values/bvstartup.url HTTP/1.1");
        EXPECT_TRUE(Has(lines, "Host: localhost:" + std::to_string(server.port())));
        EXPECT_TRUE(Has(lines, "Pragma: no-cache"));
        EXPECT_TRUE(Has(lines, kUserAgentLine));
    }
}

TEST(GetServerBaseURLTest, FailuresGiveTheFallbackAddress) {
    // A 404 and a 301 both give the fallback, with only the final log line, even though the 404's
    // body holds an address. Each server sees one connection, so the lookup neither retries nor
    // follows the redirect.
    ScriptServer notFound({Answer("404 Not Found", {}, "http://wrong.example/")});
    ScriptServer redirect({Answer("301 Moved", {"Location: http://wrong.example/"}, "")});
    for (const ScriptServer* server : {&notFound, &redirect}) {
        LogCapture log;
        ASSERT_TRUE(ParseVendorHostOption({L"--vendor-host=localhost:" + std::to_wstring(server->port())}));
        std::wstring fallback =
            L"http://localhost:" + std::to_wstring(server->port()) + L"/bvfiles/bvstartup/";
        EXPECT_EQ(GetServerBaseURL(), fallback);
        EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"Ostrel URL is " + fallback});
        EXPECT_EQ(server->connections(), 1);
    }
}

}  // namespace
}  // namespace bv
