// The vendor's list of files as it reads it: whatever it takes holds only
// sizes for listed names, a version from 1 to 2^63-1 and an expiry that
// reads back as the date it came from; the plain reader agrees on the
// digests.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/signed_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bv::Result<bv::ListContents> read = bv::ParseSignedList(text);
    bv::Result<bv::FileDigests> plain = bv::ParseSha256Sums(text);
    if (read.ok() != plain.ok()) std::abort();
    if (!read) return 0;
    const bv::ListContents& list = read.value();
    if (list.files != plain.value()) std::abort();
    for (const auto& [name, size] : list.sizes)
        if (!list.files.count(name)) std::abort();
    if (list.version && (*list.version == 0 || *list.version > 0x7FFFFFFFFFFFFFFFull)) std::abort();
    if (list.expires) {
        std::string date = bv::UtcDate(*list.expires);
        std::optional<int64_t> again = bv::ParseUtcTime(date + "T00:00:00Z");
        if (!again || *again > *list.expires || *list.expires - *again >= 86400) std::abort();
    }
    return 0;
}
