// The vendor's signed list as a run of the wizard uses it: fetched from a
// download folder the first time a file of that folder is checked, verified
// with the vendor's key, and kept for the rest of the run.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "web/http_get.h"
#include "web/signed_list.h"

namespace bv {

class VendorFiles {
public:
    // `key`: the vendor's public key; without one nothing is fetched or
    // checked, and the log says once that downloads are not verified.
    // The highest list version seen is kept in the program's settings
    // (ListVersionSettingName) and lists expire by the system's clock.
    explicit VendorFiles(std::optional<crypto::EcP256Point> key);
    // The same with another clock and store of the highest version.
    VendorFiles(std::optional<crypto::EcP256Point> key, ListHistory history);

    // The check of a file to be fetched from `url`: the list of the folder
    // it lies in (everything up to its last "/") and its name there. Empty
    // without a key.
    DigestCheck CheckFor(const std::wstring& url);

    // Makes sure the list of the folder of `url` is at hand: fetched (and
    // verified) once, whatever it then says. When it or its signature could
    // not be fetched (no answer, a server error), answers why, and the next
    // call asks for them again. Always succeeds without a key.
    Result<void> Prepare(const std::wstring& url);

    // Whether a file may be requested from `url` at all: with a key, its
    // folder's list must be at hand (Prepare); a list that could not be
    // fetched answers as Prepare does (the next call asks for it again); a
    // list that failed answers its cause as DownloadError::Untrusted, so
    // that the file is not requested and the batch stalls: one the server
    // said it does not have is asked for again by the next call, one that
    // was fetched and is bad is not. Always fine without a key.
    Result<void> Admit(const std::wstring& url);

    // The size the folder's list gives for the file at `url`; -1 without a
    // key or a list.
    int64_t SizeFor(const std::wstring& url);

    // The list of `folder` (ending in "/"), fetched and verified on first
    // use.
    const SignedList& ListFor(const std::wstring& folder);

    // Asked while a list or its signature is fetched (as WebHooks::Stopped):
    // true stops the fetch, and the list counts as not fetched this time.
    std::function<bool()> Stopped;

private:
    std::optional<crypto::EcP256Point> key_;
    ListHistory history_;
    std::map<std::wstring, SignedList> lists_;
    // The folders whose list could not be fetched, and why.
    std::map<std::wstring, std::wstring> unavailable_;
    std::set<std::wstring> missing_;  // folders whose list the server said it does not have
    bool toldUnverified_ = false;
};

}  // namespace bv
