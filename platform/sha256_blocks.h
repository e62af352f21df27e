// The SHA-256 compression function behind crypto::Sha256, on whole 64-byte
// blocks: the SHA instructions where the processor has them, else portable
// code. Both are visible so tests can hold one against the other.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bv::crypto::sha256 {

bool HasShaExtensions();
void PortableBlocks(uint32_t state[8], const uint8_t* data, size_t blocks);
// Only where HasShaExtensions() (elsewhere the portable code).
void ShaExtensionBlocks(uint32_t state[8], const uint8_t* data, size_t blocks);
// The faster of the two this processor runs.
void Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);

}  // namespace bv::crypto::sha256
