// Plain blocking HTTP GETs outside the transfer client: a file download that
// retries while it makes progress, the size of a local file, and a GET into a
// text. Every request goes out over IPv4 with the wizard's "User-Agent", no
// proxy, and does not follow redirects; a status outside 200-299 is a
// failure.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/crypto.h"
#include "platform/net.h"
#include "base/error.h"
#include "util/error.h"
#include "web/download_error.h"

namespace bv {

// How a transfer's work notification counts: bytes received or sent.
enum class WorkMode { Read, Write };

// Where a download reports to the user, given with each call. The window
// passes its ShowProgress and ShowStatus; unset hooks are skipped.
struct WebHooks {
    // Once per received block: the client object, the mode, the bytes of the
    // file received so far and the whole file's size when it is known (the
    // vendor's list gives it), -1 otherwise.
    std::function<void(const void* sender, WorkMode mode, int64_t workCount, int64_t total)> ShowProgress;
    std::function<void(const std::wstring& text)> ShowStatus;
    // Asked while the download waits and between its reads (on the thread
    // that fetches): true stops it within a tenth of a second, keeping what
    // arrived to be continued (DownloadError::Stopped), with no attempt after.
    std::function<bool()> Stopped;
};

// Decides whether a downloaded body may be kept, by its SHA-256 (the
// vendor's signed list); answers the cause when it may not.
using DigestCheck = std::function<Result<void>(const crypto::Sha256Digest& digest)>;

// Fetches `url` into the file at `localPath` through its partial file
// (fs::PartialFile), hashing the body with SHA-256 as it is written; only a
// body that arrived whole, non-empty and (when `check` is set) vouched for
// by `check` is put in place of `localPath`, in one step. Until then a file
// already at `localPath` stays as it was, whatever happens. The partial file
// is created (or emptied) before any request; if that fails, AppError
// "EFCreateError" naming `localPath` is raised and no request is made.
// The first attempt waits 3000 ms to connect and per read, every later one
// 6000 ms (RetryPolicy). An attempt that made the file grow is followed at
// once by another; of the attempts that bring nothing, only the first is
// (the plain GET's own retry): waits between further attempts are the
// caller's. When an attempt received part of a whole (200) answer that
// carried its length and an ETag or Last-Modified, the next asks for the
// rest ("Range" with "If-Range"): a 206 that continues the file exactly is
// appended, a 200 starts the file over, anything else fails. A call whose
// last GET failed shows "Failed to download from URL: " + url through
// `hooks`; the progress counts the bytes of the whole file. On a failure
// whose partial file can be continued, the partial file is kept with what
// its bytes came from (beside it, as the partial file's name + ".src"), and
// the next call for the same `localPath`, in this run or a later one,
// continues it (its kept bytes hashed first); any other failure removes it.
// The error is a DownloadError with the answer's status or the system's
// code; Untrusted carries the cause `check` gave.
// `listedSize` (the vendor's list, -1 for none) is the size the whole file
// must have: an answer of another length fails at its head, a body that runs
// past it at the first byte too many (net::HttpGetRequest::expectedSize). A
// GET that fails for going too slowly (under 1 KiB a second over a minute)
// is not tried again, and neither is one that `hooks.Stopped` stopped.
Result<void> FetchFile(const std::wstring& url, const std::wstring& localPath, const WebHooks& hooks = {},
                       const DigestCheck& check = {}, int64_t listedSize = -1);

// The partial file a download of `localPath` writes into.
std::wstring PartialFileOf(const std::wstring& localPath);
// Removes the partial file of `localPath`, if any, and what its bytes came
// from: the next download of `localPath` starts from its first byte.
void DiscardPartial(const std::wstring& localPath);

// FetchFile without a check, as a truth value: true when the file then
// holds a non-empty body.
bool DownloadToFile(const std::wstring& url, const std::wstring& localPath, const WebHooks& hooks = {});

// Size in bytes of the file at `path` (at most 2^31-1), or -1 when there is
// no such file. A file that cannot be opened raises AppError "EFOpenError".
int32_t FileSizeOf(const std::wstring& path);

// The body of `url` as text (decoded with the answer's charset; the ANSI
// code page when it names none), or empty text on any failure. Logs its
// steps.
std::wstring GetURLAsString(const std::wstring& url);

// The one request every plain GET sends: the wizard's "User-Agent" and
// "Accept", with "Pragma: no-cache" when asked, and `timeoutMs` to connect
// and per read.
net::HttpGetRequest PlainGetRequest(const std::wstring& url, uint32_t timeoutMs, bool noCache);

extern const wchar_t kUserAgent[];
extern const wchar_t kAcceptHeader[];

}  // namespace bv
