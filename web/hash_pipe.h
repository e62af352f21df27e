// SHA-256 beside a download: the receiving thread hands its blocks over and
// goes back to the network while a worker thread hashes them, so hashing
// overlaps the wait for the next block instead of adding to it (the
// system's SHA-256 can be slower than a fast link).
//
// At most 16 MiB wait; beyond that the receiving thread hashes the oldest
// piece itself, so memory stays bounded. The pieces are hashed in order, one
// at a time, by whichever thread takes the next one. The receiving thread
// never waits for the worker to wake (a worker that never woke once held a
// download for ever under Wine): at the end it hashes what still waits
// itself, and its waits for a piece under way look again every few
// milliseconds. Without a worker (`withWorker` false) every piece is hashed
// on the receiving thread, with the same result.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace bv {

class HashPipe {
public:
    explicit HashPipe(bool withWorker = true);
    ~HashPipe();
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;

    // Starts a new message, dropping what waits of the last one; false when
    // the hash could not start over.
    bool Reset();
    // Appends bytes to the message (the receiving thread only).
    void Add(std::string_view block);
    // Hashes what still waits, then answers the digest; false when hashing
    // failed at any point since the last Reset.
    bool Final(crypto::Sha256Digest& digest);

private:
    void HandOver();
    void WaitWhileBusy(std::unique_lock<std::mutex>& lock);
    bool HashNext(std::unique_lock<std::mutex>& lock);
    void Run();

    crypto::Sha256 hash_;  // used by the one thread that set busy_, or under the lock
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::string pending_;  // the receiving thread's, not yet handed over
    std::deque<std::string> blocks_;
    std::vector<std::string> spare_;  // emptied buffers for the next pieces
    size_t queued_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace bv
