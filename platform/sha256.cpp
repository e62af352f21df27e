// SHA-256, computed here rather than by the system: a checked download is
// hashed while it arrives, and Wine's BCrypt hashes at about 100 MB/s, which
// a fast line outruns. Processors with the SHA extensions run the rounds in
// those instructions (well over 1 GB/s); others run the portable rounds.
#include "platform/sha256_blocks.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define BV_SHA256_X86 1
#endif

namespace bv::crypto {
namespace sha256 {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5,
    0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
    0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
    0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The same of the square roots of the first 8 primes.
const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

#ifdef BV_SHA256_X86
bool CpuHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}
#endif

}  // namespace

void PortableBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = BigEndian32(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef BV_SHA256_X86
// The SHA instructions keep the eight working words in two registers, as
// (A, B, E, F) and (C, D, G, H) from the highest lane down; each
// sha256rnds2 runs two rounds and each group below four. The message
// schedule is kept as four registers of four words, the oldest replaced by
// the next four words from sha256msg1 and sha256msg2.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensionBlocks(uint32_t state[8], const uint8_t* data,
                                                                     size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);                  // lanes b a d c
    efgh = _mm_shuffle_epi32(efgh, 0x1B);                  // lanes h g f e
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);         // lanes f e b a
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);      // lanes h g d c
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i savedAbef = abef, savedCdgh = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        for (int group = 0; group < 16; ++group) {
            __m128i& words = w[group & 3];
            if (group >= 4) {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                const __m128i& previous = w[(group + 3) & 3];
                __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group + 1) & 3]),
                                            _mm_alignr_epi8(previous, w[(group + 2) & 3], 4));
                words = _mm_sha256msg2_epu32(sum, previous);
            }
            __m128i k = _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
            // Two rounds make the old (A, B, E, F) the new (C, D, G, H).
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    __m128i abfe = _mm_shuffle_epi32(abef, 0x1B);          // lanes a b e f
    __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);          // lanes g h c d
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abfe, ghcd, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(ghcd, abfe, 8));
}

bool HasShaExtensions() {
    static const bool has = CpuHasShaExtensions();
    return has;
}
#else
void ShaExtensionBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) { PortableBlocks(state, data, blocks); }
bool HasShaExtensions() { return false; }
#endif

void Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    if (HasShaExtensions())
        ShaExtensionBlocks(state, data, blocks);
    else
        PortableBlocks(state, data, blocks);
}

}  // namespace sha256

struct Sha256::Impl {
    uint32_t state[8];
    uint8_t pending[64];
    size_t pendingLength = 0;
    uint64_t total = 0;  // bytes taken since Reset
    bool finished = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { (void)Reset(); }
Sha256::~Sha256() = default;

bool Sha256::Reset() {
    std::memcpy(impl_->state, sha256::kInitial, sizeof impl_->state);
    impl_->pendingLength = 0;
    impl_->total = 0;
    impl_->finished = false;
    return true;
}

bool Sha256::Update(const void* data, size_t length) {
    Impl& s = *impl_;
    if (s.finished) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s.total += length;
    if (s.pendingLength > 0) {
        size_t take = std::min(length, sizeof s.pending - s.pendingLength);
        std::memcpy(s.pending + s.pendingLength, p, take);
        s.pendingLength += take;
        p += take;
        length -= take;
        if (s.pendingLength < sizeof s.pending) return true;
        sha256::Blocks(s.state, s.pending, 1);
        s.pendingLength = 0;
    }
    sha256::Blocks(s.state, p, length / 64);
    p += length / 64 * 64;
    length %= 64;
    std::memcpy(s.pending, p, length);
    s.pendingLength = length;
    return true;
}

bool Sha256::Final(Sha256Digest& digest) {
    Impl& s = *impl_;
    if (s.finished) return false;
    // The message, a 1 bit, zeros to 56 bytes into the last block, and the
    // message's length in bits as 64 big-endian bits.
    const uint64_t bits = s.total * 8;
    uint8_t tail[128] = {};
    std::memcpy(tail, s.pending, s.pendingLength);
    tail[s.pendingLength] = 0x80;
    const size_t tailLength = s.pendingLength < 56 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    sha256::Blocks(s.state, tail, tailLength / 64);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(s.state[i] >> (24 - 8 * j));
    s.finished = true;
    return true;
}

}  // namespace bv::crypto
