// The vendor's signed list: SHA-256 and the ECDSA P-256 check of the
// platform's crypto (OpenSSL natively, BCrypt under Wine) against signatures
// that `openssl dgst -sha256 -sign` made, the reader of `sha256sum`'s format,
// and the check of a file against a verified list.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"
#include "web/signed_list.h"

#include "tests/support/hex.h"

namespace bv {
namespace {

using test::Bytes;

// Copies the decoded bytes of the hex into a fixed-size point, in the order the hex gives them.
crypto::EcP256Point Point(const char* hex) {
    std::string bytes = Bytes(hex);
    crypto::EcP256Point point{};
    std::copy(bytes.begin(), bytes.end(), point.begin());
    return point;
}

// The hasher is fed without a Reset first, so this also expects a newly made Sha256 to accept
// bytes and finish.
crypto::Sha256Digest Digest(std::string_view data) {
    crypto::Sha256 hash;
    crypto::Sha256Digest digest{};
    EXPECT_TRUE(hash.Update(data.data(), data.size()));
    EXPECT_TRUE(hash.Final(digest));
    return digest;
}

// Turns a digest written in hex into the array form, so that it can be compared with what a hasher
// returns.
crypto::Sha256Digest DigestOfHex(const char* hex) {
    std::string bytes = Bytes(hex);
    crypto::Sha256Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

// Two key pairs made with `openssl ecparam -name prime256v1 -genkey`; only
// their public points are kept here.
const char kKeyA[] =
    "b2b07fcf1999633b7aa2de9e1e03ecf6d2115365f0ec117193f4dd2a9950ed2f"
    "7b06acca0dc4b95829d7b0bfa789605d6c8d44a56c9eb01e82810521d7043cbc";
const char kKeyB[] =
    "23a1da11cf0f4f8c13d8ace9f823526e67c0f8bf2b9dcb3f074ffa3cd83de660"
    "eb2024cf62f77f720d2ae48929133949c58ec8ecf0d437bb4c9b08a82ed82628";
// The list that was signed: the SHA-256 of "x" for zoded.___.
const char kList[] = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881  zoded.___\n";
// openssl dgst -sha256 -sign {a,b}.pem list; and key A over "other bytes\n".
const char kSigA[] =
    "3045022100a83a0c3722d3921acb98cf97fd314e89ad518fd0801d917de2b33c4f655f4189"
    "022056bdac0c94ddd156ab5ae88374bdad0ece2505c2d9416a423e975e5d1dbdb741";
const char kSigB[] =
    "304402201e80a5393ddb53e01d0e650cf8ef23f61c391a7c4cbcf2aaa8afd3ca61f434ff"
    "02206f5e665edcc753da63958b43e054835140d352a737d269a14b0c30525f5748b5";
const char kSigAOther[] =
    "3044022042c9166e287db60f8b3521933e0218e8c3cf99492e276874cd828455f1c5ecc0"
    "02201df50d5abf546278ef48b92444623436e9311ddb161b5b75f0df31ddfbb8bb79";

// A third key pair, and lists in the full form signed with it (openssl dgst
// -sha256 -sign): each gives its version, its expiry and the size of
// zoded.___ (the one byte "x"), or leaves one of them out.
const char kKeyC[] =
    "c4665711ba063adb7b8402cf6fc05fa1ea408330fd99e8e7ec9fe1e5d839cbb0"
    "721f6df150485ba3db1d912a1a31f8d580392477514bf64da8bd0cf34e86e38c";
// All five full-form lists share this digest line and differ only in their header lines. The macro
// is undefined once they are built.
#define BV_X_LINE "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881  zoded.___\n"
const char kList200[] = "# version: 200\n# expires: 2027-03-10T00:00:00Z\n# size: 1 zoded.___\n" BV_X_LINE;
const char kList100[] = "# version: 100\n# expires: 2027-03-10T00:00:00Z\n# size: 1 zoded.___\n" BV_X_LINE;
const char kListNoVersion[] = "# expires: 2027-03-10T00:00:00Z\n# size: 1 zoded.___\n" BV_X_LINE;
const char kListNoExpiry[] = "# version: 200\n# size: 1 zoded.___\n" BV_X_LINE;
const char kListNoSize[] = "# version: 200\n# expires: 2027-03-10T00:00:00Z\n" BV_X_LINE;
#undef BV_X_LINE
// Each kSig* here is key C's signature over the list of the same suffix. A list and its signature
// must stay paired, because any change to the text fails the verification.
const char kSig200[] =
    "3045022100a6f6b1cc8d2ef5c031b9f8ef2b85475ed04a7b0d97c2bfe70f1ad77ce3eca681"
    "02203644adc63445d1d335b869207d021d1b393ad3c534e9ba66d407fc79e5e439bc";
const char kSig100[] =
    "3045022100b59be485c89e2f1be470e691fa4a2170faf69ea2f99bafe9ca52c57bf14ee4ba"
    "02200c7c60e9f07e2a55f8f824e26afd20eb1d9529edfdb76ff868dee6e7779365fb";
const char kSigNoVersion[] =
    "3045022100ccd86828848e268f863b1373b08bdb2997d023ef3cfd5af349fa03614c944a27"
    "02202c9c2d3be5452217fa134106a08d0aadbfc928361fa3ae815ff072beb63b1db9";
const char kSigNoExpiry[] =
    "30450221009386dcf80ccaa0a7c9b0e35c8aad9efeef527e19bce6eae4f193c631214b741d"
    "02205c6058171eb2177f007705551130cf22cd5c91c05040e59b9e0158926f902b36";
const char kSigNoSize[] =
    "3046022100b4d210d2be54361bcdac13624faf39667c2b4624813b3e7152189eeb3c8ce485"
    "022100b34c442b8e7ac563b74be8eb3891db76e08deaa207a0704a95a200dfb740a568";

// The first two digests are of the empty message and of "abc", each fed in a single call.
TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
    EXPECT_EQ(Digest(""), DigestOfHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Digest("abc"), DigestOfHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // One hasher, reset between messages, fed in uneven pieces across the
    // 64-byte block edges.
    std::string million(1000000, 'a');
    crypto::Sha256 hash;
    // Two rounds on one hasher show that Reset after Final starts a fresh message rather than
    // carrying on from the last one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(hash.Reset());
        // The piece sizes run 1, 4, 13, 40, 121, 364, 93 and so on, since piece * 3 % 1000 + 1
        // keeps them between 1 and 1000. Uneven pieces fall across the 64-byte block edges, and
        // the last piece is clipped by std::min.
        for (size_t at = 0, piece = 1; at < million.size(); at += piece, piece = piece * 3 % 1000 + 1)
            ASSERT_TRUE(hash.Update(million.data() + at, std::min(piece, million.size() - at)));
        crypto::Sha256Digest digest{};
        ASSERT_TRUE(hash.Final(digest));
        EXPECT_EQ(digest, DigestOfHex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
    }
}

TEST(EcdsaTest, SignaturesOfOpenSsl) {
    std::string sigA = Bytes(kSigA);
    std::string flipped = sigA;
    flipped[sigA.size() - 5] ^= 0x01;  // a bit of s
    std::string withTrailer = sigA + std::string(1, '\0');
    // r with its leading zero dropped reads as a negative number.
    std::string negative = Bytes(
        "30440220a83a0c3722d3921acb98cf97fd314e89ad518fd0801d917de2b33c4f655f4189"
        "022056bdac0c94ddd156ab5ae88374bdad0ece2505c2d9416a423e975e5d1dbdb741");
    struct Case {
        const char* name;
        const char* key;
        std::string signedBytes;
        std::string signature;
        bool valid;
    };
    // Each case names a key, the bytes that were signed and a DER signature. The digest of those
    // bytes is what gets verified, so adding one "\n" to the list is enough to fail with the right
    // signature.
    const Case cases[] = {
        {"good", kKeyA, kList, sigA, true},
        {"good, other key pair", kKeyB, kList, Bytes(kSigB), true},
        {"bad: a bit of s flipped", kKeyA, kList, flipped, false},
        {"signed by the other key", kKeyB, kList, sigA, false},
        {"other key's signature", kKeyA, kList, Bytes(kSigB), false},
        {"truncated DER", kKeyA, kList, sigA.substr(0, sigA.size() - 1), false},
        {"DER cut to its header", kKeyA, kList, sigA.substr(0, 2), false},
        {"empty", kKeyA, kList, "", false},
        {"a byte after the DER", kKeyA, kList, withTrailer, false},
        {"negative r", kKeyA, kList, negative, false},
        {"signature of other bytes", kKeyA, kList, Bytes(kSigAOther), false},
        {"the other bytes themselves", kKeyA, "other bytes\n", Bytes(kSigAOther), true},
        {"list changed after signing", kKeyA, std::string(kList) + "\n", sigA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // VerifyEcdsaP256 takes the point, the SHA-256 digest rather than the message, and the DER
        // bytes with their length.
        EXPECT_EQ(crypto::VerifyEcdsaP256(Point(c.key), Digest(c.signedBytes),
                                          reinterpret_cast<const uint8_t*>(c.signature.data()), c.signature.size()),
                  c.valid);
    }
    // A point that is not on the curve is no key.
    crypto::EcP256Point offCurve = Point(kKeyA);
    offCurve[63] ^= 1;
    EXPECT_FALSE(crypto::VerifyEcdsaP256(offCurve, Digest(kList), reinterpret_cast<const uint8_t*>(sigA.data()),
                                         sigA.size()));
}

// EcdsaDerToRaw turns a DER signature into a fixed 64-byte array, or into nothing when it refuses
// the input.
TEST(EcdsaTest, DerToRaw) {
    std::string sigB = Bytes(kSigB);
    auto raw = crypto::EcdsaDerToRaw(reinterpret_cast<const uint8_t*>(sigB.data()), sigB.size());
    ASSERT_TRUE(raw);
    // The raw form is r followed by s. In this signature both integers are 32 bytes long, so r
    // starts after a four-byte header, and s starts at 38 = 4 + 32 + 2, past r and the second
    // integer's tag and length.
    EXPECT_EQ(std::string(raw->begin(), raw->end()), sigB.substr(4, 32) + sigB.substr(38, 32));
    // Short numbers are right-aligned; a leading zero that is not needed,
    // a zero number, a long-form length are refused.
    struct Case {
        const char* der;
        bool ok;
    } cases[] = {
        {"3006020101020102", true},
        {"300702020001020102", false},
        {"3006020100020101", false},
        {"308106020101020102", false},
        {"3106020101020102", false},
        {"3007020101020102ff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        std::string der = Bytes(c.der);
        auto got = crypto::EcdsaDerToRaw(reinterpret_cast<const uint8_t*>(der.data()), der.size());
        EXPECT_EQ(got.has_value(), c.ok);
        // Byte 31 ends r's half and byte 63 ends s's half, so a short r of 1 and a short s of 2
        // land there after right-alignment.
        if (got && c.ok) {
            EXPECT_EQ((*got)[31], 1);
            EXPECT_EQ((*got)[63], 2);
        }
    }
}

// ParseSha256Sums maps each name to its digest. A line is 64 hex digits in either case, then "  "
// or " *", then the name kept as written, blanks included. A leading backslash marks an escaped
// name in which "\\\\" and "\\n" stand for a backslash and a newline. Errors begin with "line N:
// ".
TEST(Sha256SumsTest, ReadsWhatSha256sumWrites) {
    const std::string a = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
    const std::string b = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string upperA = a;
    // The same digest in upper-case hex must read to the same bytes as the lower-case form
    // expected in the table.
    for (char& ch : upperA) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> files;  // name -> digest hex; empty with `error`
        const char* error;                         // the start of the error's detail
    };
    const Case cases[] = {
        {"text mode", a + "  zoded.___\n" + b + "  bvlang.ita\n", {{"zoded.___", a}, {"bvlang.ita", b}}, nullptr},
        {"binary mode", a + " *zoded.___\n", {{"zoded.___", a}}, nullptr},
        {"CR LF", a + "  zoded.___\r\n" + b + " *ipanema.mid\r\n", {{"zoded.___", a}, {"ipanema.mid", b}}, nullptr},
        {"no final line end", a + "  zoded.___", {{"zoded.___", a}}, nullptr},
        {"upper-case hex", upperA + "  zoded.___\n", {{"zoded.___", a}}, nullptr},
        {"blank lines", "\n" + a + "  zoded.___\n\r\n\n" + b + "  bvcon.___\n\n", {{"zoded.___", a}, {"bvcon.___", b}}, nullptr},
        {"a name with blanks", a + "  read me.txt\n", {{"read me.txt", a}}, nullptr},
        {"a name with a trailing blank", a + "  zoded.___ \n", {{"zoded.___ ", a}}, nullptr},
        {"an escaped name", "\\" + a + "  back\\\\slash\\nline\n", {{"back\\slash\nline", a}}, nullptr},
        {"a name twice, one digest", a + "  zoded.___\n" + a + " *zoded.___\n", {{"zoded.___", a}}, nullptr},
        {"empty list", "", {}, nullptr},
        {"bad hex", "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a48g1  zoded.___\n", {},
         "line 1: the digest is not 64 hex digits"},
        {"short digest", a.substr(1) + "  zoded.___\n", {}, "line 1: "},
        {"one blank", b + "  bvcon.___\n" + a + " zoded.___\n", {}, "line 2: no \"  \" or \" *\""},
        {"no name", a + "  \n", {}, "line 1: too short"},
        {"a name twice, two digests", a + "  zoded.___\n" + b + "  zoded.___\n", {},
         "line 2: a name listed twice with two digests"},
        {"trailing junk after the last line", a + "  zoded.___\njunk\n", {}, "line 2: too short"},
        {"junk after the digest", a + "x  zoded.___\n", {}, "line 1: no \"  \" or \" *\""},
        {"a bad escape", "\\" + a + "  a\\tb\n", {}, "line 1: the name is not readable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FileDigests> got = ParseSha256Sums(c.text);
        if (c.error) {
            ASSERT_FALSE(got);
            // The error text is ASCII, so widening char by char gives the wide detail to compare.
            std::wstring want(c.error, c.error + strlen(c.error));
            // Only the start of the detail is compared, so the text after the given prefix may say
            // more.
            EXPECT_EQ(got.error().detail.substr(0, want.size()), want);
            continue;
        }
        ASSERT_TRUE(got) << std::string(got.error().detail.begin(), got.error().detail.end());
        std::map<std::string, crypto::Sha256Digest> want;
        // The expected map is built with DigestOfHex, so the comparison is between bytes and not
        // between hex strings.
        for (const auto& [name, hex] : c.files) want[name] = DigestOfHex(hex.c_str());
        EXPECT_EQ(got.value(), want);
    }
}

// Verify takes an optional key, list and signature, and Check then decides whether a file of that
// name and digest may be kept. Required() is true exactly when a key is given. Without a key,
// Check passes even the digest of "y".
TEST(SignedListTest, ChecksFilesAgainstAVerifiedList) {
    const crypto::Sha256Digest x = Digest("x"), y = Digest("y");
    std::string sigA = Bytes(kSigA), sig200 = Bytes(kSig200);
    struct Case {
        const char* name;
        std::optional<crypto::EcP256Point> key;
        std::optional<std::string> list, signature;
        std::wstring file;
        crypto::Sha256Digest digest;
        std::optional<TrustFailure> failure;  // none: the file may be kept
    };
    const Case cases[] = {
        {"listed", Point(kKeyC), std::string(kList200), sig200, L"zoded.___", x, std::nullopt},
        {"digest differs", Point(kKeyC), std::string(kList200), sig200, L"zoded.___", y, TrustFailure::DigestDiffers},
        {"not listed", Point(kKeyC), std::string(kList200), sig200, L"bvcon.___", x, TrustFailure::NotInList},
        {"names are compared exactly", Point(kKeyC), std::string(kList200), sig200, L"ZODED.___", x, TrustFailure::NotInList},
        {"signed, but says no version", Point(kKeyA), std::string(kList), sigA, L"zoded.___", x, TrustFailure::NoVersion},
        {"no list", Point(kKeyA), std::nullopt, std::nullopt, L"zoded.___", x, TrustFailure::ListMissing},
        {"list without signature", Point(kKeyA), std::string(kList), std::nullopt, L"zoded.___", x, TrustFailure::SignatureInvalid},
        {"signed by another key", Point(kKeyB), std::string(kList), sigA, L"zoded.___", x, TrustFailure::SignatureInvalid},
        {"signature of other bytes", Point(kKeyA), std::string(kList), Bytes(kSigAOther), L"zoded.___", x,
         TrustFailure::SignatureInvalid},
        {"no key: anything goes", std::nullopt, std::nullopt, std::nullopt, L"zoded.___", y, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This overload takes no history, so no version is read from or written to the computer.
        SignedList list = SignedList::Verify(c.key, c.list, c.signature);
        EXPECT_EQ(list.Required(), c.key.has_value());
        Result<void> checked = list.Check(c.file, c.digest);
        EXPECT_EQ(checked.ok(), !c.failure);
        if (!checked) {
            ASSERT_TRUE(c.failure);
            EXPECT_TRUE(checked.error().Is(*c.failure));
            // Check's detail is exactly TrustFailureText of the failure, so the wording checked
            // below is what a failed Check carries.
            EXPECT_EQ(checked.error().detail, TrustFailureText(*c.failure));
        }
    }
    EXPECT_EQ(TrustFailureText(TrustFailure::NotInList), L"not in the vendor's signed list");
    EXPECT_EQ(TrustFailureText(TrustFailure::DigestDiffers), L"SHA-256 differs from the vendor's signed list");
    EXPECT_EQ(TrustFailureText(TrustFailure::ListMissing), L"the vendor's list of files is missing");
    EXPECT_EQ(TrustFailureText(TrustFailure::SignatureInvalid), L"the signature of the vendor's list of files does not verify");
}

// ParseSignedList reads "# version:", "# expires:" and "# size: N name" lines in any order among
// the sha256sum lines, and passes over other comment lines. Each field may appear only once, and
// every size must name a listed file.
TEST(SignedListTest, ReadsItsVersionExpiryAndSizes) {
    const std::string a = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
    const std::string line = a + "  zoded.___\n";
    const std::string version = "# version: 20261210\n", expires = "# expires: 2027-03-10T00:00:00Z\n";
    const std::string size = "# size: 3145730 zoded.___\n";
    // The expiry in the full-form lists is this same instant, so the constant serves both tests.
    const int64_t march10 = 1804636800;  // 2027-03-10T00:00:00Z
    struct Case {
        const char* name;
        std::string text;
        std::optional<uint64_t> version;
        std::optional<int64_t> expires;
        std::map<std::string, uint64_t> sizes;
        const char* error;  // the start of the error's detail; null when it reads
    };
    // A version must be a decimal number from 1 to 9223372036854775807, with no sign, no leading
    // zero and no trailing blank. An expiry must be a whole date and time ending in Z, on a real
    // day and hour.
    const Case cases[] = {
        {"all three", version + expires + size + line, 20261210, march10, {{"zoded.___", 3145730}}, nullptr},
        {"in any order, CR LF", size + "\r\n" + line + expires + version, 20261210, march10, {{"zoded.___", 3145730}},
         nullptr},
        {"none: a plain sha256sum list", line, std::nullopt, std::nullopt, {}, nullptr},
        {"other comment lines are passed over", "# signer: build host\n# note: x\n" + version + line, 20261210,
         std::nullopt, {}, nullptr},
        {"a size with blanks in the name", "# size: 7 read me.txt\n" + a + "  read me.txt\n", std::nullopt,
         std::nullopt, {{"read me.txt", 7}}, nullptr},
        {"size zero", "# size: 0 zoded.___\n" + line, std::nullopt, std::nullopt, {{"zoded.___", 0}}, nullptr},
        {"the highest version", "# version: 9223372036854775807\n" + line, 9223372036854775807ull, std::nullopt, {},
         nullptr},
        {"leap day", "# expires: 2028-02-29T23:59:59Z\n" + line, std::nullopt, 1835481599, {}, nullptr},
        {"a version past 2^63-1", "# version: 9223372036854775808\n" + line, {}, {}, {}, "line 1: the version"},
        {"version 0", "# version: 0\n" + line, {}, {}, {}, "line 1: the version"},
        {"a version with a sign", "# version: +5\n" + line, {}, {}, {}, "line 1: the version"},
        {"a version with a leading zero", "# version: 05\n" + line, {}, {}, {}, "line 1: the version"},
        {"a version with a blank after it", "# version: 5 \n" + line, {}, {}, {}, "line 1: the version"},
        {"two versions", version + line + version, {}, {}, {}, "line 3: a second version"},
        {"two expiries", expires + expires + line, {}, {}, {}, "line 2: a second expiry"},
        {"a date without its Z", "# expires: 2027-03-10T00:00:00\n" + line, {}, {}, {}, "line 1: the expiry"},
        {"a date with a zone", "# expires: 2027-03-10T00:00:00+01:00\n" + line, {}, {}, {}, "line 1: the expiry"},
        {"a date alone", "# expires: 2027-03-10\n" + line, {}, {}, {}, "line 1: the expiry"},
        {"no such day", "# expires: 2027-02-29T00:00:00Z\n" + line, {}, {}, {}, "line 1: the expiry"},
        {"no such hour", "# expires: 2027-03-10T24:00:00Z\n" + line, {}, {}, {}, "line 1: the expiry"},
        {"a size that is no number", "# size: 3x zoded.___\n" + line, {}, {}, {}, "line 1: the size"},
        {"a negative size", "# size: -1 zoded.___\n" + line, {}, {}, {}, "line 1: the size"},
        {"a size without a name", "# size: 12\n" + line, {}, {}, {}, "line 1: the size"},
        {"two sizes for one name", size + size + line, {}, {}, {}, "line 2: a second size"},
        {"a size for a name not listed", "# size: 5 bvcon.___\n" + line, {}, {}, {},
         "a size for a name that is not listed: bvcon.___"},
        {"a comment without its blank", "#version: 5\n" + line, {}, {}, {}, "line 1: too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<ListContents> got = ParseSignedList(c.text);
        if (c.error) {
            ASSERT_FALSE(got);
            // Every refusal of the contents is tagged ListUnreadable, whichever field failed.
            EXPECT_TRUE(got.error().Is(TrustFailure::ListUnreadable));
            std::wstring want(c.error, c.error + strlen(c.error));
            EXPECT_EQ(got.error().detail.substr(0, want.size()), want);
            continue;
        }
        ASSERT_TRUE(got) << std::string(got.error().detail.begin(), got.error().detail.end());
        EXPECT_EQ(got.value().version, c.version);
        EXPECT_EQ(got.value().expires, c.expires);
        EXPECT_EQ(got.value().sizes, c.sizes);
        // Each text that reads holds one digest line, so the file map is never empty here.
        EXPECT_FALSE(got.value().files.empty());
    }
    // Times read back as their dates.
    EXPECT_EQ(UtcDate(march10), "2027-03-10");
    EXPECT_EQ(UtcDate(march10 - 1), "2027-03-09");
    EXPECT_EQ(UtcDate(0), "1970-01-01");
    // ParseUtcTime counts seconds from 1970-01-01T00:00:00Z, which reads as 0.
    EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime("2000-03-01T00:00:00Z"), 951868800);
}

// The rules on a list that verified: it says its version, expiry and sizes;
// it is not older than one this computer used, and has not expired by its
// clock. A fake clock and a fake setting stand in for the computer's.
TEST(SignedListTest, RefusesRolledBackAndExpiredLists) {
    // dec12 lies before the lists' expiry at march10, so cases at dec12 are never expired.
    const int64_t dec12 = 1797033600;  // 2026-12-12T00:00:00Z
    const int64_t march10 = 1804636800;
    struct Case {
        const char* name;
        const char* list;
        const char* signature;
        uint64_t highestBefore;
        int64_t now;
        std::optional<TrustFailure> failure;
        std::wstring detail;      // the whole text, when it fails
        uint64_t highestAfter;
    };
    // Expiry is judged first: the fourth case shows an older list at march10 + 1 failing as
    // Expired and leaving 50 unraised. The expiry instant itself already counts as expired. The
    // stored highest is raised only when a list that passes is newer, so the same version causes
    // no call.
    const Case cases[] = {
        {"first list on this computer", kList200, kSig200, 0, dec12, std::nullopt, L"", 200},
        {"the same version again", kList200, kSig200, 200, dec12, std::nullopt, L"", 200},
        {"a newer one raises the highest", kList200, kSig200, 100, dec12, std::nullopt, L"", 200},
        {"an older one", kList100, kSig100, 200, dec12, TrustFailure::RolledBack,
         L"the vendor's list of files is older than one this computer has already used (version 100 < 200)", 200},
        {"a second before it expires", kList200, kSig200, 0, march10 - 1, std::nullopt, L"", 200},
        {"the second it expires", kList200, kSig200, 0, march10, TrustFailure::Expired,
         L"the vendor's list of files expired on 2027-03-10 (this computer's clock says 2027-03-10)", 0},
        {"long after", kList200, kSig200, 0, march10 + 3 * 86400 + 5, TrustFailure::Expired,
         L"the vendor's list of files expired on 2027-03-10 (this computer's clock says 2027-03-13)", 0},
        {"expired and older: nothing raised", kList100, kSig100, 50, march10 + 1, TrustFailure::Expired,
         L"the vendor's list of files expired on 2027-03-10 (this computer's clock says 2027-03-10)", 50},
        {"no version", kListNoVersion, kSigNoVersion, 0, dec12, TrustFailure::NoVersion,
         L"the vendor's list of files says no version", 0},
        {"no expiry", kListNoExpiry, kSigNoExpiry, 0, dec12, TrustFailure::NoExpiry,
         L"the vendor's list of files says no expiry", 0},
        {"no size", kListNoSize, kSigNoSize, 0, dec12, TrustFailure::NoSize,
         L"the vendor's list of files says no size for zoded.___", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t highest = c.highestBefore;
        int raised = 0;
        ListHistory history;
        // The lambdas capture highest by reference, so a raise is seen by the next HighestVersion
        // call and by the check after Verify.
        history.Now = [&] { return c.now; };
        history.HighestVersion = [&] { return highest; };
        history.RaiseVersion = [&](uint64_t v) {
            // This asserts that the list only ever moves the stored version upward and never
            // writes it again unchanged.
            EXPECT_GT(v, highest);
            highest = v;
            ++raised;
        };
        SignedList list = SignedList::Verify(Point(kKeyC), std::string(c.list), Bytes(c.signature), history);
        Result<void> checked = list.Check(L"zoded.___", Digest("x"));
        EXPECT_EQ(highest, c.highestAfter);
        // There is exactly one raise when the highest changed, and none otherwise, failures
        // included.
        EXPECT_EQ(raised, c.highestAfter != c.highestBefore ? 1 : 0);
        if (!c.failure) {
            EXPECT_TRUE(checked) << std::string(checked.error().detail.begin(), checked.error().detail.end());
            // After a passing Check, SizeOf gives the size the list states for the file, here the
            // one byte "x".
            EXPECT_EQ(list.SizeOf(L"zoded.___"), 1u);
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().Is(*c.failure));
        EXPECT_EQ(checked.error().detail, c.detail);
        // A list that failed any rule gives no size, even though its text states one.
        EXPECT_FALSE(list.SizeOf(L"zoded.___"));
    }
    // One setting per key.
    EXPECT_NE(ListVersionSettingName(Point(kKeyA)), ListVersionSettingName(Point(kKeyC)));
    EXPECT_EQ(ListVersionSettingName(Point(kKeyA)).rfind(L"VendorListVersion-", 0), 0u);
}

}  // namespace
}  // namespace bv
