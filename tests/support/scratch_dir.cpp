// Scratch folders in the system's temporary folder, one drive letter each
// natively so that nested ones coexist.
#include "tests/support/scratch_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/os.h"

namespace bv::test {
namespace {
// Numbers each scratch folder made in this process; with the clock stamp it keeps folder names
// apart, and natively it also picks the drive letter.
std::atomic<int> g_counter{0};
}

ScratchDir::ScratchDir() {
    namespace sfs = std::filesystem;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    int number = g_counter++;
    // The name is "bvtest-<stamp>-<number>", so two folders made within one clock tick still
    // differ by their number.
    sfs::path dir = sfs::temp_directory_path() / ("bvtest-" + std::to_string(stamp) + "-" + std::to_string(number));
    sfs::create_directories(dir);
    host_ = dir.string();
#ifdef _WIN32
    root_ = dir.wstring() + L"\\";
#else
    // Letters run from G through Z: number 3 gives J, and number 20 comes back to G, so at most 20
    // folders can coexist with letters of their own.
    wchar_t letter = static_cast<wchar_t>(L'G' + number % 20);
    fs::MapDrive(letter, host_);
    root_ = std::wstring(1, letter) + L":\\";
#endif
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Errors go into `ec` throughout, so the destructor never throws; the directory Enter left is
    // restored before the folder is removed.
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    // Read-only files must be writable again before they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(host_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(host_, ec);
}

void ScratchDir::Enter() {
    // Kept so that the destructor can make it current again.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(host_);
}

std::string ReadAll(const std::wstring& path) {
    Result<std::string> bytes = fs::ReadFile(path);
    // The path appears in UTF-8 in the exception's text.
    if (!bytes) throw std::runtime_error("cannot read " + os::ToUtf8(path));
    return bytes.value();
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
    if (!fs::WriteFile(path, bytes)) throw std::runtime_error("cannot write " + os::ToUtf8(path));
}

}  // namespace bv::test
