// A byte buffer kept between members, which grows without zeroing: zeroing
// a megabyte would be most of the cost of a small archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace bv::zip {

struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    uint8_t* data() { return bytes.get(); }
    size_t size() const { return length; }
    // Grows to at least n bytes; the content is then undefined.
    void resize(size_t n) {
        if (n <= length) return;
        bytes.reset(new uint8_t[n]);
        length = n;
    }
    // Grows to at least n bytes, keeping the first `kept`.
    void resizeKeeping(size_t n, size_t kept) {
        if (n <= length) return;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
        if (kept > 0) std::memcpy(grown.get(), bytes.get(), kept);
        bytes = std::move(grown);
        length = n;
    }
};

}  // namespace bv::zip
