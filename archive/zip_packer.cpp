// Compression on worker threads (see zip_packer.h).
#include "archive/zip_packer.h"

#include <algorithm>

#include "archive/zip_internal.h"
#include "platform/fs.h"

namespace bv::zip {
namespace {

// Buffers of megabytes are pooled, up to kAheadBudget bytes of them;
// smaller ones the allocator reuses well by itself.
constexpr size_t kPooled = 256u << 10;

}  // namespace

Packer::Packer(std::vector<std::pair<std::wstring, uint64_t>> sources, int level, unsigned threads)
    : sources_(std::move(sources)), level_(level) {
    for (size_t i = 0; i < sources_.size(); ++i) {
        auto& [path, size] = sources_[i];
        // A size of zero clears the path, so the member becomes a single weight-0 job that workers
        // skip and the writer makes itself.
        if (size == 0) path.clear();
        first_.push_back(jobs_.size());
        if (path.empty() || !zip::InPieces(size)) {
            jobs_.push_back({i, 0, path.empty() ? 0 : size, false});
            continue;
        }
        for (uint64_t at = 0; at < size; at += kPiece) jobs_.push_back({i, at, std::min<uint64_t>(kPiece, size - at), true});
    }
    // This closing entry makes first_[i + 1] − first_[i] the count of member i's jobs.
    first_.push_back(jobs_.size());
    done_.resize(jobs_.size());
    finished_.assign(jobs_.size(), 0);
    // Workers start only after jobs_, done_ and finished_ are sized, because Work reads them at
    // once.
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
}

Packer::~Packer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is set under the lock so no worker misses it between its check and its wait. A
        // worker busy on a job finishes it and leaves at its next wait.
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
}

// Takes jobs taken_ to j in turn, waiting for each to finish. Buffers of jobs before j go to the
// pool. With taken_ = 3 and j = 5, it waits for jobs 3, 4 and 5 and returns job 5. With j < taken_
// (a retry) the loop never runs and the answer is nullptr.
std::unique_ptr<Packed> Packer::Take(size_t i, size_t piece) {
    const size_t j = first_[i] + piece;
    std::unique_ptr<Packed> p;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (taken_ <= j) {
            const size_t t = taken_;
            // The wait is on finished_, not done_, because a null result is a finished job too.
            changed_.wait(lock, [&] { return finished_[t] != 0; });
            p = std::move(done_[t]);
            taken_ = t + 1;
            held_ -= jobs_[t].weight;
            if (t < j && p) Keep(std::move(p));
            if (t < j) p.reset();
        }
    }
    // Lowering held_ and taken_ may let workers held back by the budget go on, hence the wake-up.
    changed_.notify_all();
    return p;
}

void Packer::Return(std::unique_ptr<Packed> p) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Keep(std::move(p));
}

void Packer::Keep(std::unique_ptr<Packed> p) {
    const size_t capacity = p->data.capacity();
    // A buffer that is too small, or that would push the pool past kAheadBudget, is freed instead
    // of kept.
    if (capacity < kPooled || poolBytes_ + capacity > kAheadBudget) return;
    poolBytes_ += capacity;
    pool_.push_back(std::move(p));
}

// The smallest pooled buffer that holds the deflated data of `bytes`, or
// else the largest.
std::unique_ptr<Packed> Packer::Spare(uint64_t bytes) {
    // A 1 MiB input needs 1048576 + 512 + 1024 = 1050112 bytes. Any need under kPooled gets a
    // fresh buffer.
    const uint64_t need = bytes + bytes / 2048 + 1024;  // at least deflateBound(bytes) + 64
    if (pool_.empty() || need < kPooled) return nullptr;
    auto best = pool_.end();
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
        const uint64_t c = (*it)->data.capacity();
        if (best == pool_.end()) {
            best = it;
            continue;
        }
        const uint64_t b = (*best)->data.capacity();
        // A buffer that fits beats one that does not. Among fitting buffers the smaller wins,
        // among the rest the larger. With 2 MiB and 3 MiB pooled, a need of 2.5 MiB or of 4 MiB
        // both pick 3 MiB.
        if (c >= need ? (b < need || c < b) : (b < need && c > b)) best = it;
    }
    std::unique_ptr<Packed> p = std::move(*best);
    *best = std::move(pool_.back());
    pool_.pop_back();
    poolBytes_ -= p->data.capacity();
    return p;
}

void Packer::Work() {
    zip::Deflater deflater(level_);
    zip::Buffer in;
    std::unique_ptr<Packed> spare;
    for (;;) {
        size_t j;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] {
                // next_ == taken_ means the next job is the one the writer waits for. It runs
                // whatever the budget, so the two cannot wait on each other.
                return stop_ || next_ >= jobs_.size() || next_ == taken_ ||
                       held_ + jobs_[next_].weight <= kAheadBudget;
            });
            if (stop_ || next_ >= jobs_.size()) break;
            j = next_++;
            held_ += jobs_[j].weight;
            if (jobs_[j].weight > 0) {
                // A spare left unused by the previous job goes back to the pool before the pool is
                // searched.
                if (spare) Keep(std::move(spare));
                spare = Spare(jobs_[j].weight);
            }
        }
        std::unique_ptr<Packed> p;
        const Job& job = jobs_[j];
        if (deflater.ready && job.weight > 0)
            p = job.piece ? PackPiece(deflater, job, in, spare) : Pack(deflater, job, in, spare);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A null result is still marked finished, telling the writer to make the job itself.
            done_[j] = std::move(p);
            finished_[j] = 1;
        }
        changed_.notify_all();
    }
}

std::unique_ptr<Packed> Packer::Pack(zip::Deflater& deflater, const Job& job,
                                                               zip::Buffer& in, std::unique_ptr<Packed>& spare) {
    fs::File src;
    if (!src.Open(sources_[job.source].first, fs::FileMode::Read)) return nullptr;
    Result<uint64_t> sized = src.Size();
    if (!sized || sized.value() == 0 || sized.value() != job.weight) return nullptr;
    const size_t size = static_cast<size_t>(sized.value());
    // One byte more than the size tells a file that grew since.
    in.resize(size + 1);
    // Reading one byte past the planned size catches a file that grew.
    Result<size_t> n = src.ReadFull(in.data(), size + 1);
    if (!n || n.value() != size) return nullptr;
    std::unique_ptr<Packed> p = spare ? std::move(spare) : std::make_unique<Packed>();
    if (!zip::Deflate(deflater, level_, {in.data(), size}, p->data)) return nullptr;
    p->size = size;
    p->crc = zip::Crc(in.data(), size);
    return p;
}

// One piece: the bytes before it that prime the stream and its own, read
// together in one go.
std::unique_ptr<Packed> Packer::PackPiece(zip::Deflater& deflater, const Job& job,
                                                                    zip::Buffer& in, std::unique_ptr<Packed>& spare) {
    const uint64_t size = sources_[job.source].second;
    // Every piece but the first reads the kWindow bytes before it, so its stream can refer back
    // across the border.
    const size_t primed = job.offset == 0 ? 0 : kWindow;
    const size_t n = static_cast<size_t>(job.weight);
    fs::File src;
    if (!src.Open(sources_[job.source].first, fs::FileMode::Read)) return nullptr;
    if (!src.Seek(job.offset - primed)) return nullptr;
    in.resize(primed + n);
    Result<size_t> got = src.ReadFull(in.data(), primed + n);
    if (!got || got.value() != primed + n) return nullptr;
    std::unique_ptr<Packed> p = spare ? std::move(spare) : std::make_unique<Packed>();
    const uint8_t* data = in.data() + primed;
    // The last flag is set only for the piece ending at the planned size.
    if (!zip::Deflate(deflater, level_, {data, n, true, primed, job.offset + n == size}, p->data)) return nullptr;
    p->size = n;
    p->crc = zip::Crc(data, n);
    p->primedCrc = primed ? zip::Crc(in.data(), primed) : 0;
    // The tail CRC covers the last kWindow bytes. A shorter piece gets 0.
    p->tailCrc = n >= kWindow ? zip::Crc(data + n - kWindow, kWindow) : 0;
    return p;
}

}  // namespace bv::zip
