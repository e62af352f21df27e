// The vendor's signed list: its reader and its check.
#include "web/signed_list.h"

#include <cstdio>

#include "platform/os.h"

namespace bv {

// Appended to a folder's address to fetch the list and its signature from beside the files they
// cover.
const wchar_t kSignedListName[] = L"sha256sums";
const wchar_t kListSignatureName[] = L"sha256sums.sig";

// Each TrustFailure has its own text; the line after the switch is reached only for a value
// outside the enum, such as one cast from an integer.
std::wstring TrustFailureText(TrustFailure failure) {
    switch (failure) {
        case TrustFailure::NotInList: return L"not in the vendor's signed list";
        case TrustFailure::DigestDiffers: return L"SHA-256 differs from the vendor's signed list";
        case TrustFailure::ListMissing: return L"the vendor's list of files is missing";
        case TrustFailure::SignatureInvalid: return L"the signature of the vendor's list of files does not verify";
        case TrustFailure::ListUnreadable: return L"the vendor's list of files cannot be read";
        case TrustFailure::NoVersion: return L"the vendor's list of files says no version";
        case TrustFailure::NoExpiry: return L"the vendor's list of files says no expiry";
        case TrustFailure::NoSize: return L"the vendor's list of files says no size";
        case TrustFailure::RolledBack:
            return L"the vendor's list of files is older than one this computer has already used";
        case TrustFailure::Expired: return L"the vendor's list of files expired";
        case TrustFailure::SizeDiffers: return L"the size differs from the vendor's signed list";
    }
    return L"the file is not trusted";
}

namespace {

// A failed check: its code and the words the log and the user see for it.
Error Failure(TrustFailure failure) { return Error(failure, TrustFailureText(failure)); }

// Answers -1 for any character that is not a hex digit of either case, so the caller tests both
// nibbles with one sign check.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Line numbers count from 1 and include blank and comment lines. The narrow reason is widened one
// char at a time, which keeps ASCII text as it is.
Error LineError(size_t number, const std::string& why) {
    std::string text = "line " + std::to_string(number) + ": " + why;
    return Error(TrustFailure::ListUnreadable, std::wstring(text.begin(), text.end()));
}

// "\\" and "\n" in a name written by sha256sum with a leading "\".
std::optional<std::string> Unescape(std::string_view name) {
    // A backslash at the very end, or before any character but a backslash or n, makes the whole
    // name unreadable rather than passing it through.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out.push_back(name[i]);
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\') out.push_back('\\');
        else if (name[i] == 'n') out.push_back('\n');
        else return std::nullopt;
    }
    return out;
}

}  // namespace

namespace {

// Plain decimal digits without a leading zero, at most `max`.
std::optional<uint64_t> Decimal(std::string_view text, uint64_t max) {
    // A number of 20 digits is refused before the loop. The check n > (max - digit) / 10 refuses a
    // value above max before it is multiplied: with max 2^63-1, 9223372036854775807 passes and
    // 9223372036854775808 fails at its last digit. "0" alone passes; "07" does not.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (n > (max - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// Also the limit of sizes, which keeps any listed size non-negative when the download code casts
// it to int64_t.
constexpr uint64_t kMaxVersion = 0x7FFFFFFFFFFFFFFFull;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so the leap day falls at the end of a year; 146097 days make
    // one 400-year era. ParseUtcTime passes only years from 1970 on, so every division here is of
    // non-negative numbers.
    y -= m <= 2;
    int64_t era = y / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// One "# field: value" line of the list's own (the "# " already taken off).
Result<void> ReadCommentLine(std::string_view line, size_t number, ListContents& out) {
    // Takes the field's name off `line` only when it matches, so a later branch still sees the
    // whole line when an earlier one did not match.
    auto field = [&](std::string_view name) {
        if (line.substr(0, name.size()) != name) return false;
        line.remove_prefix(name.size());
        return true;
    };
    if (field("version: ")) {
        if (out.version) return LineError(number, "a second version");
        out.version = Decimal(line, kMaxVersion);
        // Zero is refused as well, so a taken list's version always differs from the 0 that means
        // no version seen.
        if (!out.version || *out.version == 0) return LineError(number, "the version is not a number from 1 to 2^63-1");
    } else if (field("expires: ")) {
        if (out.expires) return LineError(number, "a second expiry");
        out.expires = ParseUtcTime(line);
        if (!out.expires) return LineError(number, "the expiry is not a time of the form YYYY-MM-DDTHH:MM:SSZ");
    } else if (field("size: ")) {
        // The first blank ends the number; everything after it, blanks included, is the name. A
        // line with no blank, or nothing after it, is refused.
        size_t blank = line.find(' ');
        std::optional<uint64_t> size = blank == std::string_view::npos ? std::nullopt : Decimal(line.substr(0, blank), kMaxVersion);
        if (!size || blank + 1 >= line.size()) return LineError(number, "the size is not a number followed by a name");
        // emplace leaves an existing entry untouched and answers false, which is how a second size
        // for one name is found.
        if (!out.sizes.emplace(std::string(line.substr(blank + 1)), *size).second)
            return LineError(number, "a second size for one name");
    }
    // Any other "# " line is for later fields: passed over.
    return {};
}

}  // namespace

// Every field sits at a fixed place. The digit reader answers -1 for any non-digit, which the
// range checks below then refuse; four digits keep the year at most 9999.
std::optional<int64_t> ParseUtcTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    auto number = [&](size_t at, size_t length) -> int64_t {
        int64_t n = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            n = n * 10 + (t[i] - '0');
        }
        return n;
    };
    int64_t y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
            s = number(17, 2);
    // Second 60 is refused, so a leap second does not parse.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets a 29th day in leap years only.
    int64_t monthDays = kDays[mo - 1] + (mo == 2 && LeapYear(y) ? 1 : 0);
    if (d > monthDays) return std::nullopt;
    return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

std::string UtcDate(int64_t seconds) {
    // Subtracting 86399 makes the division round down for times before 1970, so -1 s falls on the
    // day before the epoch rather than on it.
    int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    // Large enough for three 64-bit numbers and their separators.
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return text;
}

// number counts every line read, blank and comment lines included, so an error names the line as
// an editor shows it.
Result<ListContents> ParseSignedList(std::string_view text) {
    ListContents out;
    FileDigests& files = out.files;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed ends the loop once it is taken.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Strips the CR of a CR LF ending, so both line ends read alike.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Only "# " with its blank marks a comment; a "#" followed by anything else is read as a
        // digest line and fails the hex check.
        if (line.substr(0, 2) == "# ") {
            Result<void> read = ReadCommentLine(line.substr(2), number, out);
            if (!read) return read.error();
            continue;
        }
        // The backslash precedes the digest, so it is taken off before the fixed positions below
        // are counted.
        bool escaped = line.front() == '\\';
        if (escaped) line.remove_prefix(1);
        // 64 hex digits, a blank, then " " or "*", then at least one byte of name.
        if (line.size() < 67) return LineError(number, "too short for a digest and a name");
        crypto::Sha256Digest digest{};
        for (size_t i = 0; i < 32; ++i) {
            int high = HexValue(line[2 * i]), low = HexValue(line[2 * i + 1]);
            if (high < 0 || low < 0) return LineError(number, "the digest is not 64 hex digits");
            digest[i] = static_cast<uint8_t>(high << 4 | low);
        }
        // Position 64 must be a blank and position 65 a blank or "*"; the name starts at 66.
        if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            return LineError(number, "no \"  \" or \" *\" after the digest");
        std::string_view rawName = line.substr(66);
        std::optional<std::string> name = escaped ? Unescape(rawName) : std::string(rawName);
        if (!name || name->empty()) return LineError(number, "the name is not readable");
        // A repeat with the same digest is kept once; a repeat with a different digest is refused.
        auto [at, inserted] = files.emplace(*name, digest);
        if (!inserted && at->second != digest) return LineError(number, "a name listed twice with two digests");
    }
    // Checked after every line is read, because size lines may come before the digest lines they
    // name.
    for (const auto& [name, size] : out.sizes)
        if (!files.count(name)) {
            std::string why = "a size for a name that is not listed: " + name;
            return Error(TrustFailure::ListUnreadable, os::FromUtf8(why));
        }
    return out;
}

// Keeps only the digests; a list without version, expiry or sizes still reads, since those are
// required by Verify alone.
Result<FileDigests> ParseSha256Sums(std::string_view text) {
    Result<ListContents> read = ParseSignedList(text);
    if (!read) return read.error();
    return std::move(read.value().files);
}

// Each failure returns at once with contents_ left empty and state_ holding the error, which Check
// and SizeOf then answer.
SignedList SignedList::Verify(const std::optional<crypto::EcP256Point>& key,
                              const std::optional<std::string>& list,
                              const std::optional<std::string>& signature, const ListHistory& history) {
    SignedList out;
    // No key: required_ stays false and every file passes.
    if (!key) return out;
    out.required_ = true;
    if (!list) {
        out.state_ = Failure(TrustFailure::ListMissing);
        return out;
    }
    crypto::Sha256 hash;
    crypto::Sha256Digest digest{};
    // The signature covers the list's exact bytes; a hash that cannot be made counts as a
    // signature that does not verify.
    bool hashed = hash.Update(list->data(), list->size()) && hash.Final(digest);
    if (!hashed || !signature ||
        !crypto::VerifyEcdsaP256(*key, digest, reinterpret_cast<const uint8_t*>(signature->data()),
                                 signature->size())) {
        out.state_ = Failure(TrustFailure::SignatureInvalid);
        return out;
    }
    // Only a list that verified is read: its bytes are the vendor's.
    Result<ListContents> read = ParseSignedList(*list);
    if (!read) {
        // The parser's detail, which names the line, is kept after the general text.
        out.state_ = Error(TrustFailure::ListUnreadable, TrustFailureText(TrustFailure::ListUnreadable) + L" (" + read.error().detail + L")");
        return out;
    }
    ListContents& contents = read.value();
    if (!contents.version) {
        out.state_ = Failure(TrustFailure::NoVersion);
        return out;
    }
    if (!contents.expires) {
        out.state_ = Failure(TrustFailure::NoExpiry);
        return out;
    }
    // Every listed file needs a size; the first without one is named in the error.
    for (const auto& [name, digest] : contents.files)
        if (!contents.sizes.count(name)) {
            out.state_ = Error(TrustFailure::NoSize, TrustFailureText(TrustFailure::NoSize) + L" for " + os::FromUtf8(name));
            return out;
        }
    // Without a hook the highest version is 0, so no version is refused as a rollback.
    uint64_t highest = history.HighestVersion ? history.HighestVersion() : 0;
    // An equal version passes, so the same list fetched again is still taken.
    if (*contents.version < highest) {
        out.state_ = Error(TrustFailure::RolledBack, TrustFailureText(TrustFailure::RolledBack) + L" (version " +
                                                         std::to_wstring(*contents.version) + L" < " +
                                                         std::to_wstring(highest) + L")");
        return out;
    }
    if (history.Now) {
        int64_t now = history.Now();
        // The list expires at its exact second: now equal to expires already fails.
        if (now >= *contents.expires) {
            std::string text = " on " + UtcDate(*contents.expires) + " (this computer's clock says " + UtcDate(now) + ")";
            out.state_ = Error(TrustFailure::Expired, TrustFailureText(TrustFailure::Expired) + os::FromUtf8(text));
            return out;
        }
    }
    // Raised only after every check passed, so a refused list never raises the stored version.
    if (*contents.version > highest && history.RaiseVersion) history.RaiseVersion(*contents.version);
    out.contents_ = std::move(contents);
    return out;
}

// A missing or failed list is answered before the name is looked up. The name is converted to
// UTF-8 and matched exactly.
Result<void> SignedList::Check(const std::wstring& name, const crypto::Sha256Digest& digest) const {
    if (!required_) return {};
    if (!state_) return state_.error();
    auto at = contents_.files.find(os::ToUtf8(name));
    if (at == contents_.files.end()) return Failure(TrustFailure::NotInList);
    if (at->second != digest) return Failure(TrustFailure::DigestDiffers);
    return {};
}

std::optional<uint64_t> SignedList::SizeOf(const std::wstring& name) const {
    // Without a key, or for a refused list, no size is given, so the caller gets -1 and checks no
    // length.
    if (!required_ || !state_) return std::nullopt;
    auto at = contents_.sizes.find(os::ToUtf8(name));
    if (at == contents_.sizes.end()) return std::nullopt;
    return at->second;
}

// The setting is named for the key's hash, so each key keeps its own highest version.
std::wstring ListVersionSettingName(const crypto::EcP256Point& key) {
    crypto::Sha256 hash;
    crypto::Sha256Digest digest{};
    std::wstring name = L"VendorListVersion";
    // If hashing fails, the bare name is answered, without the hex suffix.
    if (!hash.Update(key.data(), key.size()) || !hash.Final(digest)) return name;
    static const wchar_t kHex[] = L"0123456789abcdef";
    name += L'-';
    // The first 8 bytes of the hash give 16 lower-case hex digits, high nibble first.
    for (size_t i = 0; i < 8; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return name;
}

}  // namespace bv
