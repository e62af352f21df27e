// The partial file: create or continue beside the target, commit by one
// rename, or roll back.
#include "platform/partial_file.h"

#include <utility>

namespace bv::fs {

PartialFile::PartialFile(std::wstring target) : target_(std::move(target)), path_(NameFor(target_)) {}

PartialFile::~PartialFile() { Discard(); }

PartialFile::PartialFile(PartialFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), file_(std::move(other.file_)),
      state_(std::exchange(other.state_, State::Idle)) {}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
    if (this != &other) {
        Discard();
        target_ = std::move(other.target_);
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        state_ = std::exchange(other.state_, State::Idle);
    }
    return *this;
}

std::wstring PartialFile::NameFor(const std::wstring& target) {
    std::wstring name = target + L".part";
    if (!PathTooLong(FullPath(name))) return name;
    // Room for the suffix is missing: a short name in the same folder, the
    // same for the same target, so that it too can be continued.
    size_t cut = target.find_last_of(L"\\/:");
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
    uint32_t hash = 2166136261u;  // FNV-1a over the target's characters
    for (wchar_t c : target) hash = (hash ^ static_cast<uint32_t>(c)) * 16777619u;
    return folder + L"~" + std::to_wstring(hash % 100000u) + L".part";
}

Result<void> PartialFile::Create() {
    (void)file_.Close();
    Result<void> opened = file_.Open(path_, FileMode::Create);
    if (!opened) return opened;
    state_ = State::Written;
    return {};
}

Result<uint64_t> PartialFile::Continue() {
    (void)file_.Close();
    if (!FileExists(path_)) return Error(L"no partial file to continue: " + path_);
    Result<void> opened = file_.Open(path_, FileMode::ReadWrite);
    if (!opened) return opened.error();
    state_ = State::Written;
    Result<uint64_t> size = file_.Size();
    if (!size) return size;
    Result<void> at = file_.Seek(size.value());
    if (!at) return at.error();
    return size.value();
}

Result<void> PartialFile::Commit() {
    if (state_ != State::Written) return Error(L"nothing was written to put in place of " + target_);
    // The file stays open, sharing no writing, from the last write (and the
    // check of what was written) through the rename, which goes through its
    // handle: nobody can change it in between.
    if (file_.IsOpen()) {
        Result<void> moved = file_.RenameOver(path_, target_);
        if (!moved) return moved;
        state_ = State::Idle;
        return {};
    }
    Result<void> moved = RenameOver(path_, target_);
    if (!moved) return moved;
    state_ = State::Idle;
    return {};
}

void PartialFile::Keep() {
    (void)file_.Close();
    state_ = State::Idle;
}

void PartialFile::Discard() {
    (void)file_.Close();
    if (state_ == State::Written) (void)RemoveFile(path_);
    state_ = State::Idle;
}

}  // namespace bv::fs
