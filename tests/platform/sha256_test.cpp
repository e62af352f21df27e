// SHA-256: the published answers, both compression routines against each
// other, and the system's own SHA-256 (OpenSSL natively, BCrypt under Wine)
// over every length around the block and padding edges, fed in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/sha256_blocks.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/sha.h>
#endif

namespace bv::crypto {
namespace {

std::string DigestHex(const Sha256Digest& d) {
    std::string out;
    for (uint8_t b : d) {
        out.push_back("0123456789abcdef"[b >> 4]);
        out.push_back("0123456789abcdef"[b & 15]);
    }
    return out;
}

// Ours, with the message fed in pieces of at most `piece` bytes.
Sha256Digest Ours(const std::vector<uint8_t>& message, size_t piece) {
    Sha256 hash;
    for (size_t at = 0; at < message.size(); at += piece)
        EXPECT_TRUE(hash.Update(message.data() + at, std::min(piece, message.size() - at)));
    Sha256Digest digest{};
    EXPECT_TRUE(hash.Final(digest));
    return digest;
}

Sha256Digest Systems(const std::vector<uint8_t>& message) {
    Sha256Digest digest{};
#ifdef _WIN32
    BCRYPT_ALG_HANDLE alg = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0), 0);
    BCRYPT_HASH_HANDLE hash = nullptr;
    EXPECT_EQ(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(BCryptHashData(hash, const_cast<PUCHAR>(message.data()), static_cast<ULONG>(message.size()), 0), 0);
    EXPECT_EQ(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0), 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
#else
    SHA256(message.data(), message.size(), digest.data());
#endif
    return digest;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Sha256, PublishedAnswers) {
    struct Case {
        std::vector<uint8_t> message;
        const char* digest;
    } cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::vector<uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}, size_t{1} << 20}) {
            if (piece == 1 && c.message.size() > 100000) continue;  // a million calls say nothing more
            EXPECT_EQ(DigestHex(Ours(c.message, piece)), c.digest) << c.message.size() << " bytes in " << piece;
        }
    }
}

// The hasher refuses more after its digest, and starts over after Reset.
TEST(Sha256, FinalThenReset) {
    Sha256 hash;
    Sha256Digest digest{};
    ASSERT_TRUE(hash.Update("abc", 3));
    ASSERT_TRUE(hash.Final(digest));
    EXPECT_FALSE(hash.Update("abc", 3));
    EXPECT_FALSE(hash.Final(digest));
    ASSERT_TRUE(hash.Reset());
    ASSERT_TRUE(hash.Update("ab", 2));
    ASSERT_TRUE(hash.Update("c", 1));
    ASSERT_TRUE(hash.Final(digest));
    EXPECT_EQ(DigestHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, AgreesWithTheSystemAtEveryEdge) {
    std::mt19937 random(20261211);
    std::vector<uint8_t> message(300);
    for (uint8_t& b : message) b = static_cast<uint8_t>(random());
    for (size_t length = 0; length <= message.size(); ++length) {
        std::vector<uint8_t> m(message.begin(), message.begin() + static_cast<ptrdiff_t>(length));
        Sha256Digest expected = Systems(m);
        for (size_t piece : {size_t{7}, size_t{64}, size_t{300}})
            ASSERT_EQ(DigestHex(Ours(m, piece)), DigestHex(expected)) << length << " bytes in " << piece;
    }
}

// Where the processor has the SHA instructions, their routine and the
// portable one give the same state over many blocks of random data.
TEST(Sha256, BothRoutinesAgree) {
    if (!sha256::HasShaExtensions()) GTEST_SKIP() << "this processor has no SHA instructions";
    std::mt19937 random(7);
    std::vector<uint8_t> data(64 * 257);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    uint32_t a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = b[i] = static_cast<uint32_t>(random());
    sha256::PortableBlocks(a, data.data(), 257);
    sha256::ShaExtensionBlocks(b, data.data(), 257);
    EXPECT_EQ(std::vector<uint32_t>(a, a + 8), std::vector<uint32_t>(b, b + 8));
}

}  // namespace
}  // namespace bv::crypto
