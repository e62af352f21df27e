// The plain GET's answer reader under random bytes and random splits: the
// input's first two bytes choose the listed size (none, or 0-254 bytes) and
// seed the split points; the rest is the answer. The reader is fed the
// answer whole and in pieces; the verdict, its detail, the head handed on
// and the body's bytes must be the same both ways, or the target aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http_answer.h"

namespace {

struct Seen {
    bool ok = false;
    std::wstring detail;
    int status = 0;
    std::string body;
    int state = 0;
};

Seen Read(std::string_view answer, int64_t expectedSize, uint32_t seed) {
    Seen seen;
    bv::http::AnswerReader reader(expectedSize);
    reader.onHead = [&](const bv::net::HttpGetAnswer& head) {
        seen.status = head.status;
        return true;
    };
    reader.onBody = [&](std::string_view bytes) {
        seen.body.append(bytes);
        return true;
    };
    bv::Result<void> result;
    size_t at = 0;
    while (at < answer.size() && result) {
        size_t n = answer.size() - at;
        if (seed != 0) {
            // A small linear congruential generator: pieces of 1-64 bytes.
            seed = seed * 1103515245u + 12345u;
            n = std::min<size_t>(n, 1 + (seed >> 16) % 64);
        }
        result = reader.Feed(answer.substr(at, n));
        at += n;
    }
    if (result) result = reader.Close();
    seen.ok = result.ok();
    if (!result) seen.detail = result.error().detail;
    seen.state = static_cast<int>(reader.state());
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int64_t expectedSize = data[0] == 255 ? -1 : data[0];
    uint32_t seed = data[1] | 0x100u;
    std::string_view answer(reinterpret_cast<const char*>(data + 2), size - 2);
    Seen whole = Read(answer, expectedSize, 0);
    Seen split = Read(answer, expectedSize, seed);
    if (whole.ok != split.ok || whole.detail != split.detail || whole.status != split.status ||
        whole.body != split.body || whole.state != split.state)
        std::abort();
    // Nothing past the listed size is ever handed on.
    if (expectedSize >= 0 && whole.body.size() > static_cast<size_t>(expectedSize)) std::abort();
    return 0;
}
