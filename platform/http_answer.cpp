// The plain GET's answer reader, byte by byte, and its rate floor.
#include "platform/http_answer.h"

#include <algorithm>

namespace bv::http {

namespace {

using net::NetError;

// Bytes of a head line or trailer line that are no text: controls other
// than the tab, and DEL. (A CR is allowed only right before the LF.)
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// A field name's characters (a token).
bool IsTokenChar(unsigned char c) {
    // Digits, ASCII letters and the listed punctuation are the token characters; anything else,
    // including blanks, the colon and every byte above 0x7E, is refused.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are stripped, from both ends; a value made only of blanks becomes empty.
std::string_view Trimmed(std::string_view v) {
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    return v;
}

// Only ASCII A-Z are folded, by adding 32, so "content-LENGTH" matches "Content-Length" but two
// letters past ASCII must be identical to match.
bool SameNameAscii(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x += 32;
        if (y >= L'A' && y <= L'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// One character a byte: the head is Latin-1 text.
std::wstring Latin1(std::string_view bytes) {
    // Each byte becomes the character of the same number, so byte 0xE9 becomes U+00E9; no byte is
    // refused or merged.
    std::wstring out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
    return out;
}

// What of a line may be shown in a failure's detail.
std::wstring Shown(std::string_view line) {
    std::wstring out;
    // At most the first 40 bytes are shown, and control bytes and bytes past 0x7E become '?', so a
    // detail never carries raw bytes of the answer.
    for (unsigned char c : line.substr(0, 40)) out.push_back(IsControl(c) || c > 0x7E ? L'?' : static_cast<wchar_t>(c));
    return out;
}

// A line as a field, "name: value": the name a token right against the
// colon, the value without the blanks around it and with no control byte.
// Answers the reason it is not one, or nothing.
std::optional<std::wstring> ReadField(std::string_view line, std::string_view& name, std::string_view& value) {
    // The line is never empty here: LineDone and TrailerLineDone treat the empty line as the end
    // of a head or trailer before calling this. A line that starts with a blank is refused, never
    // joined to the line before.
    if (IsBlank(line.front())) return L"a folded header line: " + Shown(line);
    // The first colon splits the line, so a value may itself hold further colons.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return L"a header line without a colon: " + Shown(line);
    name = line.substr(0, colon);
    if (name.empty()) return L"a header line without a name: " + Shown(line);
    for (unsigned char c : name) {
        // A blank is checked before the token rule so that its own reason is given.
        if (IsBlank(static_cast<char>(c))) return L"a blank before a header's colon: " + Shown(line);
        if (!IsTokenChar(c)) return L"a header name that is no token: " + Shown(line);
    }
    // Control bytes were already refused in Feed for the whole line, so the value needs only its
    // blanks trimmed.
    value = Trimmed(line.substr(colon + 1));
    return std::nullopt;
}

// Plain decimal digits, at most 18 (every such number fits in 63 bits).
std::optional<uint64_t> Digits(std::string_view v) {
    // The largest 18-digit number, 999,999,999,999,999,999, is below 2^63, so the sum cannot
    // overflow. Leading zeros and a lone "0" are accepted.
    if (v.empty() || v.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

std::optional<ByteRange> ParseByteRange(std::string_view v) {
    v = Trimmed(v);
    // The text must hold at least "bytes" and the blank after it; "bytes" is compared in any case
    // by setting bit 0x20 of each byte.
    if (v.size() < 6) return std::nullopt;
    for (size_t i = 0; i < 5; ++i)
        if ((v[i] | 0x20) != "bytes"[i]) return std::nullopt;
    if (v[5] != ' ') return std::nullopt;
    v.remove_prefix(6);
    size_t dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    std::optional<uint64_t> first = Digits(v.substr(0, dash)), last = Digits(v.substr(dash + 1, slash - dash - 1)),
                            total = Digits(v.substr(slash + 1));
    // "bytes 200-100/1000" fails because first > last, and "bytes 0-1000/1000" fails because last
    // must be below total.
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return ByteRange{*first, *last, *total};
}

Result<void> AnswerReader::Fail(Error error) {
    // The failure is kept so that every later Feed or Close answers the same error.
    state_ = State::Failed;
    failure_ = error;
    return error;
}

Result<void> AnswerReader::Broken(const std::wstring& why) { return Fail(Error(NetError::Broken, why)); }

Result<void> AnswerReader::Deliver(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Only what fits the listed size is handed on; the first byte past it
    // breaks the answer.
    uint64_t room = maxBody_ - delivered_;
    // Since delivered_ only grows by what fits, it never passes maxBody_ and room cannot
    // underflow. With maxBody_ 1000, delivered_ 990 and 20 new bytes, 10 are handed on and then
    // the answer breaks.
    bool over = bytes.size() > room;
    std::string_view fits = over ? bytes.substr(0, static_cast<size_t>(room)) : bytes;
    if (!fits.empty()) {
        delivered_ += fits.size();
        if (onBody && !onBody(fits)) return Fail(Error(NetError::NotStored, L"The received data could not be stored"));
    }
    if (over)
        return Broken(L"The body runs past the listed size of " + std::to_wstring(expectedSize_) + L" bytes");
    return {};
}

// Any byte after a whole answer breaks it, whichever read it came in.
Result<void> AnswerReader::PastEnd() {
    if (chunked_) return Broken(L"Bytes after the last chunk of the answer");
    if (head_.contentLength >= 0)
        return Broken(L"The body is longer than its Content-Length of " + std::to_wstring(head_.contentLength) +
                      L" bytes");
    return Broken(L"Bytes after the end of the answer");
}

Result<void> AnswerReader::Feed(std::string_view bytes) {
    size_t at = 0;
    // Each pass either consumes at least one byte or returns. LengthBody and ChunkData are only
    // entered with bodyLeft_ above zero, so their passes always advance.
    while (at < bytes.size()) {
        switch (state_) {
            case State::Failed: return *failure_;
            case State::Done: return PastEnd();
            case State::LengthBody: {
                // Only the rest of the body is taken; what follows in the same read is handled by
                // the next state, for example PastEnd once the state is Done.
                size_t n = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, bytes.size() - at));
                bodyLeft_ -= n;
                // The state moves on before delivering, so a failed delivery replaces it with
                // Failed through Fail.
                if (bodyLeft_ == 0) state_ = State::Done;
                Result<void> delivered = Deliver(bytes.substr(at, n));
                if (!delivered) return delivered;
                at += n;
                break;
            }
            case State::CloseBody: {
                // Every byte belongs to the body here; Deliver alone enforces the listed size.
                Result<void> delivered = Deliver(bytes.substr(at));
                if (!delivered) return delivered;
                at = bytes.size();
                break;
            }
            case State::ChunkData: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, bytes.size() - at));
                bodyLeft_ -= n;
                if (bodyLeft_ == 0) state_ = State::ChunkEnd;
                Result<void> delivered = Deliver(bytes.substr(at, n));
                if (!delivered) return delivered;
                at += n;
                break;
            }
            case State::ChunkEnd: {
                char c = bytes[at++];
                // line_ remembers a CR across calls, so the CR and LF after a chunk may arrive in
                // different reads.
                if (line_.empty() && c == '\r') {
                    line_.push_back(c);
                } else if (line_.size() == 1 && c == '\n') {
                    line_.clear();
                    state_ = State::ChunkSize;
                } else {
                    return Broken(L"The answer's chunked coding is broken: no CR LF after a chunk's data");
                }
                break;
            }
            case State::StatusLine:
            case State::HeaderLines:
            case State::ChunkSize:
            case State::Trailer: {
                char c = bytes[at++];
                if (state_ == State::StatusLine || state_ == State::HeaderLines) {
                    // headBytes_ counts every interim head and the final head together, line ends
                    // included, so byte 65,537 of all heads breaks the answer.
                    if (++headBytes_ > kMaxGetHead) return Broken(L"The server's answer head is too large");
                } else if (state_ == State::Trailer) {
                    if (++trailerBytes_ > kMaxGetHead) return Broken(L"The answer's trailer is too large");
                } else if (line_.size() >= 4096) {
                    return Broken(L"The answer's chunked coding is broken: a chunk size line is too long");
                }
                if (c != '\n') {
                    line_.push_back(c);
                    break;
                }
                // Only an LF ends a line, and it must follow a CR. A CR anywhere else in the line
                // is a control byte and is refused just below.
                if (line_.empty() || line_.back() != '\r') return Broken(L"A line of the answer ends without CR");
                line_.pop_back();
                for (unsigned char b : line_)
                    if (IsControl(b)) return Broken(L"A control byte in the answer's head: " + Shown(line_));
                // line_ is cleared even after a failure; the state is Failed by then, so no later
                // line is read.
                Result<void> done = LineDone();
                line_.clear();
                if (!done) return done;
                break;
            }
        }
    }
    if (state_ == State::Failed) return *failure_;
    return {};
}

Result<void> AnswerReader::LineDone() {
    // The view stays valid because Feed clears line_ only after LineDone returns.
    std::string_view line = line_;
    if (state_ == State::ChunkSize) return ChunkSizeDone();
    if (state_ == State::Trailer) return TrailerLineDone();
    if (state_ == State::StatusLine) {
        // "HTTP/" digit "." digit, a blank, three digits, then the end or a
        // blank and the reason.
        auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
        // "HTTP/1.1 200 OK" and "HTTP/1.1 200" pass, but "HTTP/1.1 200OK" and "HTTP/11 200" fail.
        // The lambda checks bounds, so a short line fails instead of being read past its end.
        bool shaped = line.substr(0, 5) == "HTTP/" && digit(5) && line.size() > 6 && line[6] == '.' && digit(7) &&
                      line.size() > 8 && line[8] == ' ' && digit(9) && digit(10) && digit(11) &&
                      (line.size() == 12 || line[12] == ' ');
        if (!shaped) return Broken(L"Not an HTTP answer: " + Shown(line));
        int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        // Three digits below 100, such as "099", are not a status.
        if (status < 100) return Broken(L"Not an HTTP status: " + Shown(line));
        // A 101 would switch protocols, which a GET never asks for.
        if (status == 101) return Broken(L"An answer that switches protocols");
        // head_ is reset only for a final answer, so an interim answer's status, reason and header
        // lines never reach head_.
        interim_ = status < 200;
        if (!interim_) {
            head_ = {};
            head_.status = status;
            // The reason starts after the blank at index 12; "HTTP/1.1 404 " with nothing after
            // the blank gives an empty reason.
            reason_ = line.size() > 13 ? Latin1(line.substr(13)) : std::wstring();
        }
        state_ = State::HeaderLines;
        return {};
    }
    // A header line, or the blank line that ends a head.
    if (line.empty()) {
        // The blank line after an interim head sends reading back to a fresh status line, which
        // may be another interim answer.
        if (interim_) {
            state_ = State::StatusLine;
            return {};
        }
        return HeadDone();
    }
    std::string_view name, value;
    if (std::optional<std::wstring> why = ReadField(line, name, value)) return Broken(L"A malformed answer: " + *why);
    if (!interim_) head_.headers.emplace_back(Latin1(name), Latin1(value));
    return {};
}

Result<void> AnswerReader::HeadDone() {
    const int status = head_.status;
    // An error status fails here with the status as the native code, before onHead and before any
    // body byte is read.
    if (status < 200 || status > 299)
        return Fail(Error(NetError::Status, HttpStatus(status),
                          L"HTTP/1.1 " + std::to_wstring(status) + (reason_.empty() ? L"" : L" " + reason_)));
    // How the body ends: one Transfer-Encoding of exactly "chunked", or
    // Content-Length (plain digits, repeated only with the same value), or
    // the close. Anything else leaves the end in doubt.
    int codings = 0;
    bool chunked = false;
    // Any Transfer-Encoding value other than "chunked" in any case, such as "gzip, chunked",
    // breaks the answer at once.
    for (const auto& [name, value] : head_.headers) {
        if (SameNameAscii(name, L"Transfer-Encoding")) {
            ++codings;
            chunked = SameNameAscii(value, L"chunked");
            if (!chunked) return Broken(L"A transfer coding other than chunked: " + value.substr(0, 40));
        } else if (SameNameAscii(name, L"Content-Length")) {
            std::string ascii;
            // A character past ASCII becomes '?', which Digits refuses.
            for (wchar_t c : value) ascii.push_back(c > 0x7F ? '?' : static_cast<char>(c));
            std::optional<uint64_t> n = Digits(ascii);
            if (!n) return Broken(L"The answer's length is unclear: Content-Length is not a length: " + value.substr(0, 40));
            // A repeated Content-Length is accepted only with the value already stored.
            if (head_.contentLength >= 0 && head_.contentLength != static_cast<int64_t>(*n))
                return Broken(L"The answer's length is unclear: two different Content-Length values");
            head_.contentLength = static_cast<int64_t>(*n);
        }
    }
    // Two "chunked" headers give codings 2 and are refused as well.
    if (codings > 1) return Broken(L"Transfer-Encoding given twice");
    if (chunked && head_.contentLength >= 0)
        return Broken(L"The answer's length is unclear: Content-Length beside Transfer-Encoding");
    head_.contentType = head_.Header(L"Content-Type");

    if (expectedSize_ >= 0) {
        uint64_t expected = static_cast<uint64_t>(expectedSize_);
        // For a 206, the room is counted from the range's start. With a listed size of 1000 and
        // "bytes 400-999/1000", maxBody_ is 600.
        if (status == 206) {
            std::wstring range = head_.Header(L"Content-Range");
            std::string ascii;
            for (wchar_t c : range) ascii.push_back(c > 0x7F ? '?' : static_cast<char>(c));
            std::optional<ByteRange> r = ParseByteRange(ascii);
            if (!r || r->total != expected)
                return Broken(L"The partial answer's range (" + range.substr(0, 60) + L") is not of the listed size of " +
                              std::to_wstring(expected) + L" bytes");
            maxBody_ = expected - r->first;
        } else {
            // With a listed size of 1000, a 200 carrying Content-Length 900 breaks at its head,
            // before any body byte.
            if (head_.contentLength >= 0 && static_cast<uint64_t>(head_.contentLength) != expected)
                return Broken(L"The answer's length of " + std::to_wstring(head_.contentLength) +
                              L" bytes is not the listed size of " + std::to_wstring(expected) + L" bytes");
            maxBody_ = expected;
        }
    }
    // onHead is called only after every check of the head has passed and before the body state is
    // chosen.
    if (onHead && !onHead(head_)) return Fail(Error(NetError::NotStored, L"The received data could not be stored"));
    if (status == 204 || status == 304) {
        // A 204 has no body, so any byte after its head breaks the answer through PastEnd.
        state_ = State::Done;
    } else if (chunked) {
        chunked_ = true;
        state_ = State::ChunkSize;
    } else if (head_.contentLength >= 0) {
        bodyLeft_ = static_cast<uint64_t>(head_.contentLength);
        // A Content-Length of 0 makes the answer whole at once.
        state_ = bodyLeft_ == 0 ? State::Done : State::LengthBody;
    } else {
        // With neither a coding nor a length, only Close can tell that the body has ended.
        state_ = State::CloseBody;
    }
    return {};
}

Result<void> AnswerReader::ChunkSizeDone() {
    // Hex digits (at most 15), then nothing, or blanks and ";" extensions.
    std::string_view line = line_;
    uint64_t size = 0;
    size_t i = 0;
    // Up to 15 hex digits are read, and leading zeros count toward them. 16^15 is 2^60, so the
    // size cannot overflow; for example, "1a;x=y" gives 26.
    for (; i < line.size(); ++i) {
        char c = line[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        if (i >= 15) return Broken(L"The answer's chunked coding is broken: a chunk size is too large");
        size = size * 16 + static_cast<uint64_t>(digit);
    }
    if (i == 0) return Broken(L"The answer's chunked coding is broken: no chunk size");
    size_t rest = i;
    while (rest < line.size() && IsBlank(line[rest])) ++rest;
    if (rest < line.size() && line[rest] != ';')
        return Broken(L"The answer's chunked coding is broken: " + Shown(line));
    // A size of zero marks the last chunk and is followed by the trailer.
    if (size == 0) {
        state_ = State::Trailer;
    } else {
        bodyLeft_ = size;
        state_ = State::ChunkData;
    }
    return {};
}

Result<void> AnswerReader::TrailerLineDone() {
    // The blank line ends the trailer and the answer. Trailer fields are checked for their form
    // but not kept.
    if (line_.empty()) {
        state_ = State::Done;
        return {};
    }
    std::string_view name, value;
    if (std::optional<std::wstring> why = ReadField(line_, name, value))
        return Broken(L"A malformed answer trailer: " + *why);
    return {};
}

Result<void> AnswerReader::Close() {
    switch (state_) {
        case State::Failed: return *failure_;
        case State::Done: return {};
        case State::CloseBody:
            // With a listed size, a body that ends at the close is short if fewer bytes came, for
            // example 500 of 1000. Without a listed size, whatever came counts as whole.
            if (expectedSize_ >= 0 && delivered_ < maxBody_)
                return Fail(Error(NetError::ShortBody, L"Connection closed after " + std::to_wstring(delivered_) +
                                                           L" of the listed " + std::to_wstring(maxBody_) + L" bytes"));
            state_ = State::Done;
            return {};
        case State::LengthBody:
            // A close before Content-Length bytes arrived is always short; LengthBody is left the
            // moment the last byte comes.
            return Fail(Error(NetError::ShortBody, L"Connection closed after " + std::to_wstring(delivered_) + L" of " +
                                                       std::to_wstring(head_.contentLength) + L" bytes"));
        case State::ChunkSize:
        case State::ChunkData:
        case State::ChunkEnd:
        case State::Trailer:
            return Fail(Error(NetError::ShortBody, L"Connection closed before the last chunk, after " +
                                                       std::to_wstring(delivered_) + L" bytes"));
        case State::StatusLine:
        // Inside a head the close is treated as a broken answer, not as a short body.
        case State::HeaderLines: break;
    }
    return Broken(L"Connection closed inside the answer's head");
}

Result<void> RateFloor::Count(uint64_t bytes, int64_t nowMs) {
    // One slot per second of the window and one for the second under way.
    const int64_t slots = static_cast<int64_t>(window_) + 1;
    if (!started_) {
        started_ = true;
        startMs_ = nowMs;
        seconds_.assign(static_cast<size_t>(slots), 0);
        lastSecond_ = 0;
    }
    int64_t second = (nowMs - startMs_) / 1000;
    if (second < lastSecond_) second = lastSecond_;  // a clock that went back counts as now
    // The seconds passed since the last call held nothing.
    for (int64_t s = lastSecond_ + 1; s <= second && s <= lastSecond_ + slots; ++s) seconds_[static_cast<size_t>(s % slots)] = 0;
    lastSecond_ = second;
    seconds_[static_cast<size_t>(second % slots)] += bytes;
    // Judged once a whole window has passed, over its last whole seconds
    // (the one under way is not yet whole).
    if (second < static_cast<int64_t>(window_)) return {};
    uint64_t sum = 0;
    for (int64_t s = second - static_cast<int64_t>(window_); s < second; ++s) sum += seconds_[static_cast<size_t>(s % slots)];
    // With the defaults, 61,440 bytes are needed. A sum of 30,000 fails and reports 500 bytes a
    // second.
    if (sum >= rate_ * window_) return {};
    uint64_t perSecond = sum / window_;
    return Error(NetError::TooSlow, L"Too slow: " + std::to_wstring(sum) + L" bytes in the last " +
                                        std::to_wstring(window_) + L" s (" + std::to_wstring(perSecond) +
                                        L" bytes a second; at least " + std::to_wstring(rate_) + L" are needed)");
}

bool RequestSafe(std::wstring_view text) {
    // Every character outside 0x20-0x7E, including CR, LF and tab, makes the text unfit.
    for (wchar_t c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace bv::http

namespace bv::net {

std::wstring HttpGetAnswer::Header(const std::wstring& name) const {
    // The first header whose name matches in ASCII case wins. An absent header and one with an
    // empty value both give an empty string.
    for (const auto& [n, v] : headers)
        if (http::SameNameAscii(n, name)) return v;
    return {};
}

}  // namespace bv::net
