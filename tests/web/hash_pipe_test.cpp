// The hash beside a download: whatever the sizes of the blocks and whether
// a worker thread takes part, the digest is the one-shot SHA-256 of the
// message, and a Reset drops what waited of the message before. Without a
// worker the receiving thread does all the hashing itself: the pipe never
// depends on another thread to make progress.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"
#include "web/hash_pipe.h"

namespace bv {
namespace {

crypto::Sha256Digest OneShot(const std::string& message) {
    crypto::Sha256 hash;
    crypto::Sha256Digest digest{};
    EXPECT_TRUE(hash.Reset() && hash.Update(message.data(), message.size()) && hash.Final(digest));
    return digest;
}

std::string Message(size_t size) {
    std::string m(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : m) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return m;
}

TEST(HashPipe, DigestIsTheMessagesWithAndWithoutAWorker) {
    struct Case {
        const char* name;
        size_t size;
        size_t block;
    };
    // 40 MiB runs past the 16 MiB that may wait, so the receiving thread
    // also hashes pieces itself while the worker is behind.
    for (const Case& c : {Case{"empty", 0, 8192}, Case{"one byte", 1, 8192}, Case{"just under a piece", (1u << 20) - 1, 8192},
                          Case{"one piece", 1u << 20, 1u << 20}, Case{"odd blocks", 3u << 20, 4099},
                          Case{"past the queue", (40u << 20) + 3, 65536}}) {
        const std::string message = Message(c.size);
        const crypto::Sha256Digest expected = OneShot(message);
        for (bool worker : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (worker ? ", with a worker" : ", without a worker"));
            HashPipe pipe(worker);
            ASSERT_TRUE(pipe.Reset());
            for (size_t at = 0; at < message.size(); at += c.block)
                pipe.Add(std::string_view(message).substr(at, c.block));
            crypto::Sha256Digest digest{};
            ASSERT_TRUE(pipe.Final(digest));
            EXPECT_EQ(digest, expected);
        }
    }
}

TEST(HashPipe, ResetDropsWhatWaitedOfTheMessageBefore) {
    for (bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "with a worker" : "without a worker");
        HashPipe pipe(worker);
        ASSERT_TRUE(pipe.Reset());
        const std::string before = Message(20u << 20);
        for (size_t at = 0; at < before.size(); at += 65536) pipe.Add(std::string_view(before).substr(at, 65536));
        ASSERT_TRUE(pipe.Reset());
        pipe.Add("abc");
        crypto::Sha256Digest digest{};
        ASSERT_TRUE(pipe.Final(digest));
        EXPECT_EQ(digest, OneShot("abc"));
        // The pipe takes a further message after a digest.
        ASSERT_TRUE(pipe.Reset());
        pipe.Add(before);
        ASSERT_TRUE(pipe.Final(digest));
        EXPECT_EQ(digest, OneShot(before));
    }
}

}  // namespace
}  // namespace bv
