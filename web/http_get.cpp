// The plain GET helpers over the platform's HTTP client.
#include "web/http_get.h"

#include "platform/fs.h"
#include "platform/net.h"
#include "platform/os.h"
#include "util/log.h"
#include "base/error.h"
#include "util/error.h"
#include "util/strings.h"
#include "platform/partial_file.h"
#include "web/hash_pipe.h"
#include "web/resume.h"
#include "web/retry_policy.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace bv {

const wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; SLCC1";
const wchar_t kAcceptHeader[] =
    L"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

namespace {

// The body bytes as text, by the charset the answer declares.
std::wstring DecodeBody(const std::string& body, const std::wstring& contentType) {
    std::wstring type = LowerAscii(contentType);
    size_t at = type.find(L"charset=");
    std::wstring charset = at == std::wstring::npos ? L"" : Trim(type.substr(at + 8));
    if (!charset.empty() && charset.front() == L'"') charset = charset.substr(1);
    if (charset.rfind(L"utf-8", 0) == 0 || charset.rfind(L"utf8", 0) == 0) return os::FromUtf8(body);
    if (charset.rfind(L"iso-8859-1", 0) == 0 || charset.rfind(L"us-ascii", 0) == 0) {
        std::wstring out;
        for (unsigned char c : body) out.push_back(static_cast<wchar_t>(c));
        return out;
    }
    return os::FromAnsi(body);
}

// What a download that failed left in its partial file for a later call
// (of this run or of the next) to continue: the answer its bytes came from,
// written beside the partial file. It exists only while that partial file is
// kept; the call that continues it takes it away first.
std::wstring SourceFileOf(const std::wstring& localPath) { return fs::PartialFile::NameFor(localPath) + L".src"; }

std::optional<ResumeSource> TakeSource(const std::wstring& localPath) {
    const std::wstring path = SourceFileOf(localPath);
    if (!fs::FileExists(path)) return std::nullopt;
    Result<std::string> text = fs::ReadFile(path);
    (void)fs::RemoveFile(path);
    if (!text || text.value().size() > 4096) return std::nullopt;
    // The validator on the first line, the whole file's length on the second.
    const std::string& all = text.value();
    size_t end = all.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string total = all.substr(end + 1);
    while (!total.empty() && (total.back() == '\n' || total.back() == '\r')) total.pop_back();
    if (total.empty() || total.size() > 19 || total.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    ResumeSource source{os::FromUtf8(all.substr(0, end)), std::stoull(total)};
    if (source.validator.empty() || source.total == 0) return std::nullopt;
    return source;
}

void KeepSource(const std::wstring& localPath, const ResumeSource& source) {
    std::string text = os::ToUtf8(source.validator) + "\n" + std::to_string(source.total) + "\n";
    if (!fs::WriteFile(SourceFileOf(localPath), text)) WriteLog(L"The partial file of " + localPath + L" is not kept");
}

// A failed GET as a download's failure: the step it failed at, with the
// system's code or the answer's status it carried.
Error FromNetError(const Error& e) {
    Error out = e;
    if (e.Is(net::NetError::Status))
        out.code = DownloadError::Status;
    else if (e.Is(net::NetError::ShortBody))
        out.code = DownloadError::Cut;
    else if (e.Is(net::NetError::Broken))
        out.code = DownloadError::Malformed;
    else if (e.Is(net::NetError::NotStored))
        out.code = DownloadError::NotWritten;
    else if (e.Is(net::NetError::TooSlow))
        out.code = DownloadError::TooSlow;
    else if (e.Is(net::NetError::Stopped))
        out.code = DownloadError::Stopped;
    else
        out.code = DownloadError::Unreachable;  // BadUrl, HostNotFound, System
    if (out.detail.empty()) out.detail = L"the request failed";
    return out;
}

// One download into its partial file: the bytes so far, the answer they
// came from, and the hash over them.
struct GetState {
    fs::PartialFile& partial;
    HashPipe* hash;
    const WebHooks& hooks;
    uint64_t have = 0;     // bytes in the partial file
    ResumeSource source;   // the answer they came from (no validator: none to continue from)
    bool hashFailed = false;
    bool getFailed = false;  // the last attempt's GET itself ended with an error
    bool tooSlow = false;    // the last attempt's GET went too slowly
    bool stopped = false;    // the last attempt's GET was stopped by the caller
    int64_t listedSize = -1; // the size the whole file must have, or -1

    // Back to an empty file.
    bool StartOver() {
        have = 0;
        source = {};
        if (hash && !hash->Reset()) hashFailed = true;
        return partial.file().Empty().ok();
    }
};

// One attempt: asks for the rest when the partial file can be continued,
// for the whole file otherwise. Each block is hashed as it is written, so
// the check needs no second read of the file. A server that will not
// continue the file (an error status to a ranged request, a partial answer
// that does not fit) leaves nothing to continue from.
Result<void> Attempt(const std::wstring& url, uint32_t timeoutMs, GetState& t) {
    net::HttpGetRequest request = PlainGetRequest(url, timeoutMs, true);
    request.expectedSize = t.listedSize;
    request.stopped = t.hooks.Stopped;
    const bool ranged = Resumable(t.have, t.source);
    if (ranged)
        for (std::wstring& line : ResumeHeaders(t.have, t.source)) request.headers.push_back(std::move(line));
    const void* sender = &request;
    std::optional<Error> refused;   // why the head was not taken
    std::optional<Error> notWritten;
    auto onHead = [&](const net::HttpGetAnswer& head) {
        if (head.status == 206) {
            Result<void> fits = ranged ? CheckContinuation(head.Header(L"Content-Range"), head.contentLength, t.have,
                                                           t.source)
                                       : Result<void>(Error(DownloadError::Malformed,
                                                            L"the server sent a partial answer to a whole request"));
            if (!fits) {
                refused = fits.error();
                t.source = {};
                return false;
            }
            if (t.partial.file().Seek(t.have)) return true;
            refused = Error(DownloadError::NotWritten, L"the partial file could not be continued");
            return false;
        }
        // A whole answer: the file starts over, and what the answer says of
        // itself lets a later attempt continue it.
        if (!t.StartOver()) {
            refused = Error(DownloadError::NotWritten, L"the partial file could not be emptied");
            return false;
        }
        t.source = SourceOfWholeAnswer(head.Header(L"ETag"), head.Header(L"Last-Modified"), head.contentLength);
        if (ranged && t.hooks.ShowProgress) t.hooks.ShowProgress(sender, WorkMode::Read, 0, t.listedSize);
        return true;
    };
    Result<net::HttpGetAnswer> result = net::HttpGet(request, [&](std::string_view block) {
        Result<void> written = t.partial.file().Write(block);
        if (!written) {
            const Error& e = written.error();
            notWritten = e.HasSystemCode()
                             ? Error(DownloadError::NotWritten, SystemCode(e.native), L"the file could not be written")
                             : Error(DownloadError::NotWritten,
                                     L"the file could not be written: fewer bytes were stored than received");
            return false;
        }
        t.have += block.size();
        if (t.hash) t.hash->Add(block);
        if (t.hooks.ShowProgress)
            t.hooks.ShowProgress(sender, WorkMode::Read, static_cast<int64_t>(t.have), t.listedSize);
        return true;
    }, onHead);
    if (ranged && !result && result.error().Is(net::NetError::Status)) t.source = {};
    t.getFailed = !result;
    t.tooSlow = !result && result.error().Is(net::NetError::TooSlow);
    t.stopped = !result && result.error().Is(net::NetError::Stopped);
    if (notWritten) return *notWritten;
    if (refused) return *refused;
    if (!result) return FromNetError(result.error());
    if (t.have == 0) return Error(DownloadError::Empty, L"the server sent an empty body");
    // A partial answer without a length of its own ends at the close: the
    // file is whole only when it reached the length the answers gave.
    if (t.source.total > 0 && t.have != t.source.total)
        return Error(DownloadError::Cut, L"Connection closed after " + std::to_wstring(t.have) + L" of " +
                                             std::to_wstring(t.source.total) + L" bytes");
    if (t.hashFailed) return Error(DownloadError::NotWritten, L"the file could not be hashed");
    return {};
}

// Hashes the `kept` bytes an earlier call left, so that the digest covers
// the whole file; false when they cannot all be read back.
bool HashKept(fs::File& file, uint64_t kept, HashPipe& hash) {
    std::string block(1u << 20, '\0');
    uint64_t read = 0;
    if (!file.Seek(0)) return false;
    while (read < kept) {
        Result<size_t> got = file.Read(block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), kept - read)));
        if (!got || got.value() == 0) break;
        hash.Add(std::string_view(block.data(), got.value()));
        read += got.value();
    }
    return read == kept;
}

}  // namespace

net::HttpGetRequest PlainGetRequest(const std::wstring& url, uint32_t timeoutMs, bool noCache) {
    net::HttpGetRequest r;
    r.url = url;
    r.userAgent = kUserAgent;
    r.headers.push_back(kAcceptHeader);
    if (noCache) r.headers.push_back(L"Pragma: no-cache");
    r.connectTimeoutMs = timeoutMs;
    r.readTimeoutMs = timeoutMs;
    return r;
}

std::wstring PartialFileOf(const std::wstring& localPath) { return fs::PartialFile::NameFor(localPath); }

void DiscardPartial(const std::wstring& localPath) {
    (void)TakeSource(localPath);
    std::wstring part = PartialFileOf(localPath);
    if (fs::FileExists(part)) (void)fs::RemoveFile(part);
}

Result<void> FetchFile(const std::wstring& url, const std::wstring& localPath, const WebHooks& hooks,
                       const DigestCheck& check, int64_t listedSize) {
    std::optional<ResumeSource> known = TakeSource(localPath);
    fs::PartialFile partial(localPath);
    uint64_t kept = 0;
    if (known) {
        Result<uint64_t> continued = partial.Continue();
        if (continued && Resumable(continued.value(), *known)) kept = continued.value();
    }
    if (kept == 0) {
        Result<void> created = partial.Create();
        if (!created)
            throw AppError(L"EFCreateError", L"Cannot create file \"" + fs::FullPath(localPath) + L"\". " +
                                                 os::NativeText(created.error()));
    }

    // Only a checked download is hashed; bytes kept from an earlier call
    // are hashed first, so the digest covers the whole file.
    std::optional<HashPipe> hash;
    if (check) hash.emplace();
    GetState t{partial, hash ? &*hash : nullptr, hooks, 0, {}, false, false, false, false, listedSize};
    if (t.hash && !t.hash->Reset()) t.hashFailed = true;
    if (kept > 0) {
        t.have = kept;
        t.source = *known;
        if (t.hash && !HashKept(partial.file(), kept, *t.hash)) (void)t.StartOver();
    }

    // Attempts follow each other at once while they make the file grow; of
    // those that bring nothing, only the first is followed by another (the
    // retry with the longer timeout). Waits are the caller's business.
    RetryPolicy policy(1, true);
    uint64_t reached = t.have;  // the most the file held after any attempt
    Result<void> fetched;
    for (int attempt = 0;; ++attempt) {
        fetched = Attempt(url, RetryPolicy::TimeoutMs(attempt), t);
        // A GET that went too slowly, or that was stopped, is not tried again.
        if (fetched || t.tooSlow || t.stopped) break;
        if (t.hashFailed) t.source = {};
        const bool progressed = t.have > reached;
        reached = std::max(reached, t.have);
        if (policy.AfterFailure(progressed) != 0u) break;
    }
    if (!fetched && t.getFailed && !t.stopped && hooks.ShowStatus)
        hooks.ShowStatus(L"Failed to download from URL: " + url);
    if (!fetched) {
        if (!t.hashFailed && Resumable(t.have, t.source)) {
            // Kept for a later call (the Retry, or the next run) to continue.
            partial.Keep();
            KeepSource(localPath, t.source);
        }
        return fetched;
    }
    if (check) {
        crypto::Sha256Digest digest{};
        Result<void> trusted = hash->Final(digest) ? check(digest)
                                                  : Result<void>(Error(L"the file could not be hashed"));
        // A file the vendor does not vouch for is not kept under any name:
        // the partial file goes with the object.
        if (!trusted) {
            Error untrusted = trusted.error();
            untrusted.code = DownloadError::Untrusted;
            return untrusted;
        }
    }
    Result<void> placed = partial.Commit();
    if (!placed)
        return Error(DownloadError::NotPlaced, SystemCode(placed.error().native),
                     L"the file could not be put in place");
    return {};
}

bool DownloadToFile(const std::wstring& url, const std::wstring& localPath, const WebHooks& hooks) {
    return FetchFile(url, localPath, hooks).ok();
}

int32_t FileSizeOf(const std::wstring& path) {
    if (!fs::FileExists(path)) return -1;
    Result<uint64_t> opened = fs::OpenedFileSize(path);
    if (!opened)
        throw AppError(L"EFOpenError", L"Cannot open file \"" + fs::FullPath(path) + L"\". " +
                                           os::NativeText(opened.error()));
    uint64_t size = opened.value();
    // A size past the 32-bit range must not read as 0 (an empty file).
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
}

std::wstring GetURLAsString(const std::wstring& url) {
    WriteLog(L"GetURLAsString started for " + url);
    net::HttpGetRequest request = PlainGetRequest(url, 3000, false);
    WriteLog(L"http url is " + url + L". Attempting GET");
    std::string body;
    Result<net::HttpGetAnswer> result = net::HttpGet(request, [&](std::string_view block) {
        body.append(block);
        return true;
    });
    if (!result) {
        WriteLog(L"GET failed:  " + result.error().detail);
        return {};
    }
    std::wstring text = DecodeBody(body, result.value().contentType);
    WriteLog(L"GET Result is " + std::to_wstring(text.size()) + L" chars,  " + text.substr(0, 20));
    return text;
}

}  // namespace bv
