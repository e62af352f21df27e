// Content-Range, as the answer reader and the resume rules read it: a range
// that is read holds first <= last < total and reads back from its own
// plain form; both readers agree on every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http_answer.h"
#include "web/resume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<bv::http::ByteRange> r = bv::http::ParseByteRange(text);
    std::wstring wide(text.begin(), text.end());
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
    std::optional<bv::ContentRange> resumed = bv::ParseContentRange(wide);
    if (r.has_value() != resumed.has_value()) std::abort();
    if (!r) return 0;
    if (r->first > r->last || r->last >= r->total) std::abort();
    if (resumed->first != r->first || resumed->last != r->last || resumed->total != r->total) std::abort();
    std::string plain = "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) + "/" + std::to_string(r->total);
    std::optional<bv::http::ByteRange> again = bv::http::ParseByteRange(plain);
    if (!again || again->first != r->first || again->last != r->last || again->total != r->total) std::abort();
    return 0;
}
