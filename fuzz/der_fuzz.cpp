// The DER reader of ECDSA signatures: it takes only the one minimal
// encoding of (r, s), so a signature it reads, encoded again from its two
// numbers, is the input byte for byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/crypto.h"

namespace {

// INTEGER of a 32-byte big-endian unsigned number, minimal.
void PutInteger(std::vector<uint8_t>& out, const uint8_t* number) {
    size_t skip = 0;
    while (skip < 31 && number[skip] == 0) ++skip;
    bool pad = number[skip] & 0x80;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(32 - skip + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    out.insert(out.end(), number + skip, number + 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<std::array<uint8_t, 64>> raw = bv::crypto::EcdsaDerToRaw(data, size);
    if (!raw) return 0;
    std::vector<uint8_t> body;
    PutInteger(body, raw->data());
    PutInteger(body, raw->data() + 32);
    std::vector<uint8_t> der = {0x30, static_cast<uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    if (der.size() != size || !std::equal(der.begin(), der.end(), data)) std::abort();
    return 0;
}
