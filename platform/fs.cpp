// The parts of the file service that are the same on every system: moving
// an open file, reading until a count is met, and the names of devices.
#include "platform/fs.h"

namespace bv::fs {

File::~File() { (void)Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)Close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Result<size_t> File::ReadFull(void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        Result<size_t> n = Read(static_cast<char*>(buffer) + done, size - done);
        if (!n) return n;
        if (n.value() == 0) break;
        done += n.value();
    }
    return done;
}

// Both on the one Stat each platform gives.
bool FileExists(const std::wstring& path) {
    FileInfo info = Stat(path);
    return info.exists && !info.directory;
}

bool DirectoryExists(const std::wstring& path) {
    FileInfo info = Stat(path);
    return info.exists && info.directory;
}

bool IsDeviceName(std::wstring segment) {
    while (!segment.empty() && (segment.back() == L' ' || segment.back() == L'.')) segment.pop_back();
    size_t dot = segment.find(L'.');
    if (dot != std::wstring::npos) segment.erase(dot);
    while (!segment.empty() && segment.back() == L' ') segment.pop_back();
    for (wchar_t& c : segment)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (segment == L"NUL" || segment == L"CON" || segment == L"AUX" || segment == L"PRN" ||
        segment == L"CONIN$" || segment == L"CONOUT$")
        return true;
    if (segment.size() != 4 || (segment.compare(0, 3, L"COM") != 0 && segment.compare(0, 3, L"LPT") != 0))
        return false;
    // The superscript digits one to three count as well.
    wchar_t d = segment[3];
    return (d >= L'1' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
}

}  // namespace bv::fs
