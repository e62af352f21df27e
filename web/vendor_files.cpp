// Fetching and keeping the vendor's signed list.
#include "web/vendor_files.h"

#include <chrono>

#include "platform/net.h"
#include "util/error.h"
#include "util/log.h"
#include "util/settings.h"

namespace bv {
namespace {

// The list names every file of the folder in one line each: a few KB. A
// larger answer is not the vendor's list (a captive portal's page, a
// server that streams without end), and a signature is some 72 bytes.
constexpr size_t kMaxListBytes = 1 << 20;
constexpr size_t kMaxSignatureBytes = 1024;

// One small file into memory, with the request settings of the downloads
// and their one retry. Nothing when it cannot be had; `why` then says why,
// and `unavailable` whether it could not be fetched this time (no answer, or
// a server error) rather than the server saying it has no such file.
std::optional<std::string> Fetch(const std::wstring& url, size_t limit, std::wstring& why, bool& unavailable,
                                 const std::function<bool()>& stopped) {
    unavailable = false;
    for (uint32_t timeoutMs : {3000u, 6000u}) {
        net::HttpGetRequest request = PlainGetRequest(url, timeoutMs, true);
        request.stopped = stopped;
        std::string body;
        Result<net::HttpGetAnswer> answer = net::HttpGet(request, [&](std::string_view block) {
            if (body.size() + block.size() > limit) return false;
            body.append(block);
            return true;
        });
        if (answer) return body;
        const Error& e = answer.error();
        unavailable = !e.Is(net::NetError::NotStored) &&
                      (!e.Is(net::NetError::Status) || e.native >= 500 || e.native == 408 || e.native == 429);
        why = answer.error().Is(net::NetError::NotStored) ? L"larger than " + std::to_wstring(limit) + L" bytes"
                                                         : answer.error().detail;
        // A server that answered with a status has no such file: asking
        // again changes nothing; a stopped fetch is not tried again.
        if (answer.error().Is(net::NetError::Status) || answer.error().Is(net::NetError::NotStored) ||
            answer.error().Is(net::NetError::Stopped))
            break;
    }
    return std::nullopt;
}

// The folder of a file's address (up to its last "/") and its name there.
std::pair<std::wstring, std::wstring> SplitUrl(const std::wstring& url) {
    size_t slash = url.find_last_of(L'/');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : url.substr(0, slash + 1);
    return {folder, url.substr(folder.size())};
}

// The computer's clock and the program's settings. A setting that cannot be
// read or written is logged; an unreadable one counts as no version seen.
ListHistory SettingsHistory(const std::optional<crypto::EcP256Point>& key) {
    ListHistory h;
    if (!key) return h;
    std::wstring name = ListVersionSettingName(*key);
    h.Now = [] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    h.HighestVersion = [name]() -> uint64_t {
        try {
            std::wstring value = ReadSetting(name);
            uint64_t n = 0;
            for (wchar_t c : value) {
                if (c < L'0' || c > L'9' || n > 0x7FFFFFFFFFFFFFFFull / 10) return n;
                n = n * 10 + static_cast<uint64_t>(c - L'0');
            }
            return n;
        } catch (const AppError& e) {
            WriteLog(L"VendorFiles: " + name + L" could not be read: " + e.message());
            return 0;
        }
    };
    h.RaiseVersion = [name](uint64_t version) {
        try {
            WriteSetting(name, std::to_wstring(version));
        } catch (const AppError& e) {
            WriteLog(L"VendorFiles: " + name + L" could not be written: " + e.message());
        }
    };
    return h;
}

// Everything of `url` up to its last "/".
std::wstring ListFolderOf(const std::wstring& url) { return SplitUrl(url).first;
}

}  // namespace

VendorFiles::VendorFiles(std::optional<crypto::EcP256Point> key) : VendorFiles(key, SettingsHistory(key)) {}

VendorFiles::VendorFiles(std::optional<crypto::EcP256Point> key, ListHistory history)
    : key_(key), history_(std::move(history)) {}

const SignedList& VendorFiles::ListFor(const std::wstring& folder) {
    auto at = lists_.find(folder);
    if (at != lists_.end()) return at->second;
    std::wstring listUrl = folder + kSignedListName, signatureUrl = folder + kListSignatureName;
    std::wstring why;
    bool unavailable = false;
    std::optional<std::string> list = Fetch(listUrl, kMaxListBytes, why, unavailable, Stopped);
    if (!list) WriteLog(L"VendorFiles: " + listUrl + L" not fetched: " + why);
    std::optional<std::string> signature;
    if (list) {
        signature = Fetch(signatureUrl, kMaxSignatureBytes, why, unavailable, Stopped);
        if (!signature) WriteLog(L"VendorFiles: " + signatureUrl + L" not fetched: " + why);
    }
    if (unavailable)
        unavailable_[folder] = why;
    else if (!list || !signature)
        missing_.insert(folder);
    SignedList verified = SignedList::Verify(key_, list, signature, history_);
    if (verified.State())
        WriteLog(L"VendorFiles: the signature of " + listUrl + L" verifies; version " +
                 std::to_wstring(verified.version()) + L", it lists " + std::to_wstring(verified.size()) + L" files");
    else
        WriteLog(L"VendorFiles: no file of " + folder + L" is trusted: " + verified.State().error().detail);
    return lists_.emplace(folder, std::move(verified)).first->second;
}

Result<void> VendorFiles::Prepare(const std::wstring& url) {
    if (!key_) return {};
    const std::wstring folder = ListFolderOf(url);
    // A list that could not be fetched is asked for again.
    if (unavailable_.erase(folder)) lists_.erase(folder);
    (void)ListFor(folder);
    auto failed = unavailable_.find(folder);
    if (failed == unavailable_.end()) return {};
    return Error(DownloadError::Unreachable, L"the vendor's list of files could not be fetched: " + failed->second);
}

DigestCheck VendorFiles::CheckFor(const std::wstring& url) {
    if (!key_) {
        if (!toldUnverified_) WriteLog(L"VendorFiles: downloads are not verified: the program has no vendor key");
        toldUnverified_ = true;
        return {};
    }
    auto [folder, name] = SplitUrl(url);
    const SignedList& list = ListFor(folder);
    return [&list, name](const crypto::Sha256Digest& digest) { return list.Check(name, digest); };
}

Result<void> VendorFiles::Admit(const std::wstring& url) {
    if (!key_) return {};
    if (Result<void> ready = Prepare(url); !ready) return ready;
    const std::wstring folder = SplitUrl(url).first;
    const SignedList& list = ListFor(folder);
    if (list.State()) return {};
    // A failed list stalls the batch at once, before any file of its folder
    // is requested. One the server said it does not have is asked for again
    // by the next attempt (the vendor may have put it up meanwhile); one
    // that was fetched and is bad is not.
    Error refused = list.State().error();
    refused.code = DownloadError::Untrusted;
    if (missing_.erase(folder)) lists_.erase(folder);
    return refused;
}

int64_t VendorFiles::SizeFor(const std::wstring& url) {
    if (!key_) return -1;
    auto [folder, name] = SplitUrl(url);
    std::optional<uint64_t> size = ListFor(folder).SizeOf(name);
    return size ? static_cast<int64_t>(*size) : -1;
}

}  // namespace bv
