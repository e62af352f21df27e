// The one deflate routine of the writer: whole members and the pieces of
// large ones go through it, on the writing thread and on the packers alike,
// so that the same input gives the same bytes on any number of threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/zip_internal.h"

namespace bv::zip {

// A member larger than kPiece is deflated in pieces of kPiece bytes, so
// that several threads can work on it: each piece is a deflate stream of its
// own, primed with the kWindow bytes before it (the matches it may use are
// then the same as in one stream) and ended by a sync flush, which leaves it
// on a byte boundary without ending the data; the last piece ends it. The
// pieces put one after the other are one valid deflate stream, a few bytes
// longer than one made whole. One thread makes the same pieces.
constexpr size_t kPiece = 2u << 20;
constexpr size_t kWindow = 32u << 10;

inline bool InPieces(uint64_t size) { return size > kPiece; }
inline size_t PieceCount(uint64_t size) { return static_cast<size_t>((size + kPiece - 1) / kPiece); }

// What one call of Deflate makes: a whole member, or one piece of a large one.
struct DeflateInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A piece: fed in stretches, those that look incompressible stored;
    // primed with the `primed` bytes that stand before `data` in memory.
    bool piece = false;
    size_t primed = 0;
    // Ends the deflate stream; a piece that is not the last ends with a
    // sync flush instead.
    bool last = true;
};

// Deflates `input` at `level` into `out` (its old content is dropped, its
// capacity kept). The stream is reset first, so whatever the deflater did
// before does not matter. False when zlib refuses.
bool Deflate(Deflater& deflater, int level, const DeflateInput& input, std::string& out);

// The CRC-32 of n bytes.
uint32_t Crc(const uint8_t* p, size_t n);
// `crc` continued over n more bytes.
uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace bv::zip
