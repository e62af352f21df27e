// fs::PartialFile: a file written beside its target and put in the target's
// place in one step only once it is whole and checked; dropped otherwise.
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace bv::fs {

// Every writer of a file that must never be seen half-written (a download,
// an extracted member, an archive being updated) writes through one of
// these: it is created beside the target under NameFor(target), written,
// and either committed (renamed over the target), kept for a later run to
// continue, or rolled back. Destroying it before either rolls back: the
// partial file is closed and removed, so a failure anywhere (an error
// value, an exception) leaves the target exactly as it was and nothing
// beside it.
class PartialFile {
public:
    explicit PartialFile(std::wstring target);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;

    // The one name a partial file of `target` has: the target's own name
    // with ".part" added, in the target's folder; where that would be too
    // long for the system, "~" and a number in that folder. A later run
    // finds what an earlier one kept under the same name.
    static std::wstring NameFor(const std::wstring& target);

    // Creates the partial file empty (emptying one that was left there).
    Result<void> Create();
    // Opens the partial file an earlier writer kept, to continue it;
    // answers its length. Fails when there is none.
    Result<uint64_t> Continue();

    // The open file, for writing and reading back.
    File& file() { return file_; }
    const std::wstring& path() const { return path_; }
    const std::wstring& target() const { return target_; }
    bool IsOpen() const { return file_.IsOpen(); }

    // Renames the file over the target through its open handle and closes
    // it (File::RenameOver): from the last write to the rename the file
    // stays open sharing no writing, so what was checked is what takes the
    // target's place. On failure the
    // partial file stays until Commit is called again or the object
    // rolls back, so a caller may clear what stood in the way (a read-only
    // target) and try once more.
    Result<void> Commit();
    // Closes the file and leaves it under its name for a later writer to
    // Continue.
    void Keep();
    // Closes and removes the partial file now.
    void Discard();

private:
    enum class State {
        Idle,       // nothing made yet, or already committed, kept or dropped
        Written,    // the partial file exists and belongs to this object
    };
    std::wstring target_;
    std::wstring path_;
    File file_;
    State state_ = State::Idle;
};

}  // namespace bv::fs
