// Compression on worker threads: the members of one AddFiles call are read
// and deflated by workers, whole or in pieces, while the writer (the adding
// thread) encrypts and writes them in member order as they come.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/zip_archiver.h"
#include "archive/zip_deflate.h"

namespace bv::zip {

// A member, or a piece of a large one, deflated ahead of its turn.
struct Packed {
    uint64_t size = 0;  // bytes read from the source
    uint32_t crc = 0;
    // A piece: the CRC of the bytes before it that primed the stream, and of
    // its own last bytes, which prime the next piece. Pieces fit together
    // only when each one was primed with the bytes the one before it read.
    uint32_t primedCrc = 0, tailCrc = 0;
    std::string data;
};

// Small members are made whole, large ones in pieces (several workers can
// share one), and at most kAheadBudget bytes of members and pieces the
// writer has not taken yet (besides the one it waits for) are held: memory
// stays bounded whatever the members' sizes.
//
// A worker asks nothing and raises nothing: what it could not do (a folder,
// an empty file, a read error, a file of another size than planned) it
// leaves to the writer, which then makes that member itself and meets any
// failure in order, just as on one thread.
class Packer {
public:
    // `sources` with their sizes; "" for what is not to be packed.
    Packer(std::vector<std::pair<std::wstring, uint64_t>> sources, int level, unsigned threads);
    ~Packer();
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // The size member `i` was planned with: its pieces fit only a file of
    // that size.
    uint64_t PlannedSize(size_t i) const { return sources_[i].second; }

    // Piece `piece` of member `i` deflated (0 for a member made whole), or
    // nullptr when the writer must make it. Jobs are taken in increasing
    // order; those the writer passes over are dropped, and one taken before
    // (a retry) answers nullptr.
    std::unique_ptr<Packed> Take(size_t i, size_t piece);

    // Gives a member's buffers back once written: fresh buffers of
    // megabytes would cost a page fault for every page, member after member.
    void Return(std::unique_ptr<Packed> p);

private:
    struct Job {
        size_t source;
        uint64_t offset;
        uint64_t weight;  // bytes held while done and not taken; 0: the writer's
        bool piece;
    };

    void Work();
    // A whole member, and one piece of a large one; nullptr when the worker
    // cannot make it.
    std::unique_ptr<Packed> Pack(Deflater& deflater, const Job& job, Buffer& in,
                                 std::unique_ptr<Packed>& spare);
    std::unique_ptr<Packed> PackPiece(Deflater& deflater, const Job& job, Buffer& in,
                                      std::unique_ptr<Packed>& spare);
    // Keeps a buffer for reuse, and finds one for `bytes` of input (lock held).
    void Keep(std::unique_ptr<Packed> p);
    std::unique_ptr<Packed> Spare(uint64_t bytes);

    std::vector<std::pair<std::wstring, uint64_t>> sources_;
    const int level_;
    std::vector<Job> jobs_;
    std::vector<size_t> first_;  // each member's first job; one more at the end
    uint64_t held_ = 0;  // bytes of the jobs picked and not taken
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Packed>> done_;
    std::vector<std::unique_ptr<Packed>> pool_;
    uint64_t poolBytes_ = 0;
    std::vector<char> finished_;
    size_t next_ = 0;   // the next job a worker takes
    size_t taken_ = 0;  // jobs the writer has taken
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace bv::zip
