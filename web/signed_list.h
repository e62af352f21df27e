// The vendor's signed list of files: `sha256sums` (the format `sha256sum`
// writes) and `sha256sums.sig` (an ECDSA P-256 signature over the list's
// exact bytes with SHA-256, as `openssl dgst -sha256 -sign` writes it), both
// in the download folder. A file the wizard downloads is trusted only when
// the list's signature verifies with the key built into the program and the
// file's SHA-256 is the one the list gives for its name.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "base/error.h"

namespace bv {

// The list's two files, beside the files they vouch for.
extern const wchar_t kSignedListName[];       // "sha256sums"
extern const wchar_t kListSignatureName[];    // "sha256sums.sig"

// Why a file is not trusted, as the log and the unattended mode say it.
// Error::code of a failed check is one of these; Error::detail its text.
enum class TrustFailure {
    NotInList = 1,     // "not in the vendor's signed list"
    DigestDiffers,     // "SHA-256 differs from the vendor's signed list"
    ListMissing,       // "the vendor's list of files is missing"
    SignatureInvalid,  // "the signature of the vendor's list of files does not verify"
    ListUnreadable,    // "the vendor's list of files cannot be read"
    NoVersion,         // "the vendor's list of files says no version"
    NoExpiry,          // "the vendor's list of files says no expiry"
    NoSize,            // "the vendor's list of files says no size for NAME"
    RolledBack,        // "... is older than one this computer has already used (version A < B)"
    Expired,           // "the vendor's list of files expired on DATE (this computer's clock says DATE)"
    SizeDiffers,       // the answer's length is not the listed size (the download's own failure)
};
std::wstring TrustFailureText(TrustFailure failure);

// Each name the list holds and its digest.
using FileDigests = std::map<std::string, crypto::Sha256Digest>;

// What a list says of itself and of its files beside their digests, in
// comment lines ahead of them ("# version: N", "# expires: DATE",
// "# size: BYTES NAME"), which `sha256sum -c` reads past.
struct ListContents {
    FileDigests files;
    std::optional<uint64_t> version;   // 1 to 2^63-1
    std::optional<int64_t> expires;    // seconds since 1970-01-01T00:00:00Z
    std::map<std::string, uint64_t> sizes;
};

// Reads a list in the format `sha256sum` writes: per line 64 hex digits
// (either case), a blank, a blank or "*" (text or binary mode), and the
// name to the end of the line (blanks included); LF or CR LF line ends, the
// last line with or without one; blank lines are passed over. A line
// beginning with "\" holds an escaped name ("\\" and "\n"), as `sha256sum`
// writes names with those characters. A name listed twice with the same
// digest counts once. Anything else (a short or non-hex digest, a missing
// separator or name, one name with two digests) makes the whole list
// unreadable: the error's detail names the line.
//
// Lines beginning with "# " hold what the list says of itself: "# version: N"
// (decimal, 1 to 2^63-1, no sign or leading zero), "# expires:
// YYYY-MM-DDTHH:MM:SSZ" (UTC, exactly that form) and "# size: BYTES NAME"
// (decimal, for a name the list gives a digest, at most once per name; the
// name escaped as on a digest line when the line begins with "\"). Each of
// the first two at most once. Other "# " lines are passed over (room for
// later fields); a malformed known one makes the list unreadable.
Result<ListContents> ParseSignedList(std::string_view text);
Result<FileDigests> ParseSha256Sums(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970 (a real date and time of
// day, years 1970-9999), and back; the date alone as "YYYY-MM-DD".
std::optional<int64_t> ParseUtcTime(std::string_view text);
std::string UtcDate(int64_t seconds);

// What the computer knows beside a list: the time now, and the highest list
// version verified here before (0 when none), which a list that is taken
// raises. A context without hooks knows no time and no version: expiry and
// rollback are then not checked (tests of the format alone).
struct ListHistory {
    std::function<int64_t()> Now;                     // seconds since 1970, UTC
    std::function<uint64_t()> HighestVersion;
    std::function<void(uint64_t version)> RaiseVersion;  // called only with a higher one
};

// The list as the program holds it for a run.
class SignedList {
public:
    // No key: nothing is verified and every file passes.
    SignedList() = default;

    // Verifies `signature` over `list` with `key` and reads the list. A
    // missing list (or signature) is given as nothing. Without a key, the
    // list is not needed and every file passes.
    // A list that verifies must also say its version, its expiry and
    // every listed file's size; it is refused when its version is lower
    // than the highest `history` has seen, or when it expired by `history`'s
    // clock. A list that is taken raises the highest version seen.
    static SignedList Verify(const std::optional<crypto::EcP256Point>& key,
                             const std::optional<std::string>& list,
                             const std::optional<std::string>& signature,
                             const ListHistory& history = {});

    // Whether files are checked at all (a key is built in).
    bool Required() const { return required_; }
    // The list's own failure (missing, badly signed, unreadable), or success.
    const Result<void>& State() const { return state_; }
    // Whether the file of this name (as requested: lower case) with this
    // digest may be kept. Answers the failure otherwise.
    Result<void> Check(const std::wstring& name, const crypto::Sha256Digest& digest) const;
    // The size the list gives for the file of this name, when the list
    // is required and was taken.
    std::optional<uint64_t> SizeOf(const std::wstring& name) const;
    size_t size() const { return contents_.files.size(); }
    uint64_t version() const { return contents_.version.value_or(0); }

private:
    bool required_ = false;
    Result<void> state_;
    ListContents contents_;
};

// The name of the setting that keeps the highest list version verified on
// this computer for `key` (one per vendor key: a build with another key
// starts from nothing).
std::wstring ListVersionSettingName(const crypto::EcP256Point& key);

// The vendor's public key built into the program (CMake's BV_VENDOR_KEY),
// or nothing when the program was built without one.
std::optional<crypto::EcP256Point> BuiltInVendorKey();

}  // namespace bv
