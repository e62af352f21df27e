#include "web/hash_pipe.h"

#include <chrono>

namespace bv {

namespace {

constexpr size_t kMaxQueued = 16u << 20;
// Blocks are gathered into pieces of this size before they are handed over:
// a hand-over costs thread switches (under Wine, calls to its server), too
// many for every 8 KB read of a fast link.
constexpr size_t kPiece = 1u << 20;
constexpr std::chrono::milliseconds kLookAgain{20};

}  // namespace

HashPipe::HashPipe(bool withWorker) {
    if (withWorker) worker_ = std::thread([this] { Run(); });
}

HashPipe::~HashPipe() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool HashPipe::Reset() {
    pending_.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    for (const std::string& block : blocks_) queued_ -= block.size();
    blocks_.clear();
    WaitWhileBusy(lock);
    failed_ = !hash_.Reset();
    return !failed_;
}

void HashPipe::Add(std::string_view block) {
    pending_.append(block);
    if (pending_.size() >= kPiece) HandOver();
}

bool HashPipe::Final(crypto::Sha256Digest& digest) {
    if (!pending_.empty()) HandOver();
    std::unique_lock<std::mutex> lock(mutex_);
    while (HashNext(lock)) {
    }
    WaitWhileBusy(lock);
    return !failed_ && hash_.Final(digest);
}

void HashPipe::HandOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (queued_ >= kMaxQueued || (!worker_.joinable() && !blocks_.empty())) HashNext(lock);
    queued_ += pending_.size();
    blocks_.push_back(std::move(pending_));
    pending_.clear();
    if (!spare_.empty()) {
        pending_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        pending_.reserve(kPiece + (1u << 20));
    }
    wake_.notify_one();
}

void HashPipe::WaitWhileBusy(std::unique_lock<std::mutex>& lock) {
    while (busy_) idle_.wait_for(lock, kLookAgain);
}

// Hashes the oldest waiting piece on the calling thread, once no other piece
// is being hashed; false when none was waiting.
bool HashPipe::HashNext(std::unique_lock<std::mutex>& lock) {
    WaitWhileBusy(lock);
    if (blocks_.empty()) return false;
    std::string block = std::move(blocks_.front());
    blocks_.pop_front();
    busy_ = true;
    lock.unlock();
    bool ok = hash_.Update(block.data(), block.size());
    lock.lock();
    failed_ = failed_ || !ok;
    queued_ -= block.size();
    // A hashed piece's buffer is used again: fresh megabytes for every piece
    // cost more than the hash (under Wine each is a new mapping, its pages
    // faulted in). Two spares are enough while the hash keeps up, and keep
    // memory bounded when not.
    if (spare_.size() < 2) {
        block.clear();
        spare_.push_back(std::move(block));
    }
    busy_ = false;
    idle_.notify_all();
    return true;
}

void HashPipe::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
        if (blocks_.empty()) return;
        HashNext(lock);
    }
}

}  // namespace bv
