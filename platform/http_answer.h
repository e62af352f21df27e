// The answer to a plain GET read from its bytes as they arrive, portable so
// that it is tested and fuzzed natively; the Winsock code feeds it what
// each read brings. It reads interim (1xx) answers past, the final answer's
// status line and header lines, and its body as its head delimits it (a
// Content-Length, the chunked coding with its sizes, extensions and
// trailer, or the close), handing the head and the body's bytes on.
//
// Its verdict and the bytes it hands on depend only on the bytes of the
// answer, never on how they were split into reads: every rule is applied
// byte by byte, in one state machine.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/net.h"

namespace bv::http {

// The most an answer's head may hold: the status lines and header lines of
// every interim answer and of the final one, with their line ends and blank
// lines. A head of exactly this many bytes is read; one byte more is a broken
// answer. The trailer of a chunked body has the same bound.
inline constexpr size_t kMaxGetHead = 64 * 1024;

// "bytes first-last/total" of a Content-Range, strictly: one blank after
// "bytes" (any case), plain digits (at most 18 each), first <= last < total.
struct ByteRange {
    uint64_t first = 0, last = 0, total = 0;
};
std::optional<ByteRange> ParseByteRange(std::string_view value);

class AnswerReader {
public:
    enum class State {
        StatusLine,   // reading a status line (of an interim or the final answer)
        HeaderLines,  // reading header lines up to the blank line that ends a head
        LengthBody,   // reading a body of Content-Length bytes
        CloseBody,    // reading a body that ends when the connection closes
        ChunkSize,    // reading a chunk's size line (hex size, then extensions)
        ChunkData,    // reading a chunk's data
        ChunkEnd,     // reading the CR LF after a chunk's data
        Trailer,      // reading trailer lines after the last chunk, up to a blank line
        Done,         // the answer is whole: any further byte breaks it
        Failed,       // the answer is broken, was refused by a sink, or has an error status
    };

    // `expectedSize`: the size the whole file must have (the vendor's list),
    // or -1. With it, a 200 whose Content-Length differs, or a 206 whose
    // Content-Range names another whole, fails at its head; a body that runs
    // past it fails at the first byte too many, and one that ends short of
    // it at the close.
    explicit AnswerReader(int64_t expectedSize = -1) : expectedSize_(expectedSize) {}

    // Given the final answer's head (status 200-299) before any of its
    // body; answering false stops the reading (NetError::NotStored).
    std::function<bool(const net::HttpGetAnswer& head)> onHead;
    // Given the body's bytes in order; answering false stops the reading
    // (NetError::NotStored).
    std::function<bool(std::string_view bytes)> onBody;

    // Takes the next bytes of the connection. Fails once the answer is
    // broken (NetError::Broken), has a status outside 200-299
    // (NetError::Status, native the status), or a sink refused; every later
    // call fails the same way.
    Result<void> Feed(std::string_view bytes);
    // The connection ended in order: a body that ends at the close is whole;
    // any other state short of Done is a cut answer (NetError::ShortBody, or
    // Broken inside a head).
    Result<void> Close();

    State state() const { return state_; }
    bool done() const { return state_ == State::Done; }
    // The final answer's head, once read.
    const net::HttpGetAnswer& head() const { return head_; }
    uint64_t bodyBytes() const { return delivered_; }

private:
    Result<void> Fail(Error error);
    Result<void> Broken(const std::wstring& why);
    Result<void> LineDone();
    Result<void> HeadDone();
    Result<void> ChunkSizeDone();
    Result<void> TrailerLineDone();
    Result<void> Deliver(std::string_view bytes);
    Result<void> PastEnd();

    State state_ = State::StatusLine;
    std::optional<Error> failure_;
    int64_t expectedSize_;
    std::string line_;          // the line being read (head, chunk size, trailer)
    size_t headBytes_ = 0;      // bytes of every head so far
    size_t trailerBytes_ = 0;
    bool interim_ = false;      // the head being read is a 1xx answer's
    bool chunked_ = false;      // the final answer's body is chunked
    net::HttpGetAnswer head_;
    std::wstring reason_;
    uint64_t bodyLeft_ = 0;     // in LengthBody and ChunkData
    uint64_t delivered_ = 0;
    uint64_t maxBody_ = UINT64_MAX;  // the most the body may hold (the listed size)
};

// The slowest a GET may go: fewer than `bytesPerSecond` on average over any
// `windowSeconds` of it (counted from the first call) fail it. Times are
// milliseconds of a steady clock, given by the caller.
class RateFloor {
public:
    explicit RateFloor(uint64_t bytesPerSecond = 1024, uint32_t windowSeconds = 60)
        : rate_(bytesPerSecond), window_(windowSeconds) {}
    // `bytes` arrived at `nowMs`; fails (NetError::TooSlow, naming the rate)
    // when the last window held too few.
    Result<void> Count(uint64_t bytes, int64_t nowMs);

private:
    uint64_t rate_;
    uint32_t window_;
    bool started_ = false;
    int64_t startMs_ = 0;
    // Bytes per second of the window and of the second under way, by the
    // second they arrived in (a ring: second s at s % (window + 1)).
    std::vector<uint64_t> seconds_;
    int64_t lastSecond_ = 0;
};

// Whether `text` may go into a request as it is: only plain visible ASCII
// and blanks (0x20-0x7E), nothing else: no line break, no control byte, no
// byte past ASCII.
bool RequestSafe(std::wstring_view text);

}  // namespace bv::http
