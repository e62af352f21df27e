// The one deflate routine of the writer (see zip_deflate.h).
#include "archive/zip_deflate.h"

#include <algorithm>

namespace bv::zip {
namespace {

// A whole member is fed to zlib in blocks of this many bytes, by level.
size_t WholeBlock(int level) { return level <= 3 ? (512u << 10) : level >= 7 ? (1536u << 10) : (1u << 20); }

// Already compressed or encrypted data costs zlib as much time as text and
// gains nothing. A stretch of a piece whose bytes are spread over all 256
// values as evenly as random bytes are (a chi-square below kEvenSpread, where
// random data scores about 255 and text or program data thousands) is
// stored rather than searched for matches.
constexpr size_t kStretch = 64u << 10;
constexpr uint64_t kEvenSpread = 512;

bool LooksIncompressible(const uint8_t* p, size_t n) {
    if (n < 4096) return false;
    // Four tables, so that runs of one byte value do not wait on each other.
    uint32_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][p[i]];
    uint64_t squares = 0;
    for (int v = 0; v < 256; ++v) {
        const uint64_t c = uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
        squares += c * c;
    }
    // chi-square against an even spread: 256 * sum(c^2) / n - n
    return squares * 256 < (kEvenSpread + n) * n;
}

}  // namespace

uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

uint32_t Crc(const uint8_t* p, size_t n) { return Crc(static_cast<uint32_t>(crc32(0, nullptr, 0)), p, n); }

bool Deflate(Deflater& deflater, int level, const DeflateInput& input, std::string& out) {
    if (!deflater.ready) return false;
    z_stream& z = deflater.z;
    // (a piece may have left the stream at level 0)
    if (deflateReset(&z) != Z_OK || deflateParams(&z, level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    if (input.primed > 0 &&
        deflateSetDictionary(&z, input.data - input.primed, static_cast<uInt>(input.primed)) != Z_OK)
        return false;
    // Room for the bound of the whole input, doubled whenever it runs out:
    // stored stretches are cut to the room there is, so every caller must
    // grow it the same way to make the same bytes.
    out.clear();
    out.resize(deflateBound(&z, static_cast<uLong>(input.size)) + 64);
    size_t used = 0;
    auto room = [&]() {
        used = out.size() - z.avail_out;
        if (z.avail_out == 0) out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data()) + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
    };
    z.avail_out = static_cast<uInt>(out.size());
    room();
    const size_t block = input.piece ? kStretch : WholeBlock(level);
    int current = level;
    for (size_t at = 0; at < input.size; at += block) {
        const size_t length = std::min(block, input.size - at);
        const int wanted = input.piece && LooksIncompressible(input.data + at, length) ? 0 : level;
        if (wanted != current) {
            // zlib first deflates what it holds at the old level.
            int rc;
            while ((rc = deflateParams(&z, wanted, Z_DEFAULT_STRATEGY)) == Z_BUF_ERROR && z.avail_out == 0) room();
            if (rc != Z_OK) return false;
            current = wanted;
        }
        z.next_in = const_cast<Bytef*>(input.data + at);
        z.avail_in = static_cast<uInt>(length);
        while (z.avail_in > 0) {
            if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
            room();
        }
    }
    for (;;) {
        const int rc = deflate(&z, input.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (rc == Z_STREAM_ERROR) return false;
        const bool done = input.last ? rc == Z_STREAM_END : z.avail_out != 0;
        room();
        if (done) break;
    }
    out.resize(out.size() - z.avail_out);
    return true;
}

}  // namespace bv::zip
