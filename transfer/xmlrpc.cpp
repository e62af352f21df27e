// XML-RPC values, writer and reader.
#include "transfer/xmlrpc.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/os.h"
#include "platform/xml_reader.h"

namespace bv::xmlrpc {

// ---------------------------------------------------------------- values

// What does not fit in a value itself.
struct Value::Block {
    std::wstring text;            // String, Fault
    int64_t code = 0;             // Fault
    DateTime date;                // DateTime
    std::string bytes;            // Base64
    std::vector<Value> items;     // Array
    std::vector<Member> members;  // Struct
};

// The type byte is padded out to eight bytes and followed by the eight-byte union of integer_,
// double_ and block_. Any field added to Value trips this check.
static_assert(sizeof(Value) == 16, "a value is its type and one word");

// Nil, Boolean, Int, I8 and Double keep their payload in the union itself. Every other type treats
// the union as block_, and copy, move and destruction all branch on this test.
bool Value::Inline() const {
    return type_ == Type::Nil || type_ == Type::Boolean || type_ == Type::Int || type_ == Type::I8 ||
           type_ == Type::Double;
}

// Allocates the block on first need and hands back the same block on later calls. Factories set
// block_ to null before calling it, so a stray payload is never taken for a pointer.
Value::Block& Value::Own() {
    if (!block_) block_ = new Block;
    return *block_;
}

// For an inline type, copying integer_ carries the union's eight bytes, a double included.
// Otherwise the block is deep-copied, and its vectors copy each nested Value in turn. A null
// block, as for an empty string, stays null.
Value::Value(const Value& o) : type_(o.type_) {
    if (o.Inline())
        integer_ = o.integer_;
    else
        block_ = o.block_ ? new Block(*o.block_) : nullptr;
}

// Leaving the source Nil with a zero word means its destructor finds no block to delete, so
// ownership passes exactly once.
Value::Value(Value&& o) noexcept : type_(o.type_) {
    integer_ = o.integer_;  // the number, or the block's pointer
    o.type_ = Type::Nil;
    o.integer_ = 0;
}

Value& Value::operator=(const Value& o) {
    // Copies first, then move-assigns. If copying the block throws, this value keeps its old
    // content, and the moved-from temporary frees nothing.
    if (this != &o) *this = Value(o);
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        // This value's own block goes before the other's payload is taken. The self check keeps a
        // value from deleting the block it would then keep.
        if (!Inline()) delete block_;
        type_ = o.type_;
        integer_ = o.integer_;
        o.type_ = Type::Nil;
        o.integer_ = 0;
    }
    return *this;
}

Value::~Value() {
    // Deleting a Block destroys its vectors and with them every nested value, so a nested value is
    // freed to the full depth it was built to.
    if (!Inline()) delete block_;
}

namespace {
// Shared empties for accessors asked of the wrong type, or of a value with no block, so they can
// always return a reference that outlives the call.
const std::wstring kNoText;
const std::string kNoBytes;
const std::vector<Value> kNoItems;
const std::vector<Member> kNoMembers;
const DateTime kNoDate;
}  // namespace

const std::wstring& Value::text() const {
    // An empty String has no block and falls through to kNoText.
    return (type_ == Type::String || type_ == Type::Fault) && block_ ? block_->text : kNoText;
}
int64_t Value::integer() const {
    // A Fault's code lives in its block, not in integer_. Double and every other non-integer type
    // give 0 rather than a conversion.
    if (type_ == Type::Fault) return block_ ? block_->code : 0;
    return type_ == Type::Boolean || type_ == Type::Int || type_ == Type::I8 ? integer_ : 0;
}
const DateTime& Value::date() const { return type_ == Type::DateTime && block_ ? block_->date : kNoDate; }
const std::string& Value::bytes() const { return type_ == Type::Base64 && block_ ? block_->bytes : kNoBytes; }
const std::vector<Value>& Value::items() const {
    return type_ == Type::Array && block_ ? block_->items : kNoItems;
}
const std::vector<Member>& Value::members() const {
    return type_ == Type::Struct && block_ ? block_->members : kNoMembers;
}

// Empty text allocates nothing: String(L"") leaves block_ null, which text() reads as empty.
Value Value::String(std::wstring text) {
    Value v;
    v.type_ = Type::String;
    v.block_ = nullptr;
    if (!text.empty()) v.Own().text = std::move(text);
    return v;
}
Value Value::Boolean(bool b) {
    Value v;
    v.type_ = Type::Boolean;
    v.integer_ = b ? 1 : 0;
    return v;
}
Value Value::Int(int32_t i) {
    Value v;
    v.type_ = Type::Int;
    v.integer_ = i;
    return v;
}
Value Value::I8(int64_t i) {
    Value v;
    v.type_ = Type::I8;
    v.integer_ = i;
    return v;
}
Value Value::Double(double d) {
    Value v;
    v.type_ = Type::Double;
    v.double_ = d;
    return v;
}
// Date, Base64, Struct and Array always get a block, even when their content is empty.
Value Value::Date(DateTime dt) {
    Value v;
    v.type_ = Type::DateTime;
    v.block_ = nullptr;
    v.Own().date = dt;
    return v;
}
Value Value::Base64(std::string bytes) {
    Value v;
    v.type_ = Type::Base64;
    v.block_ = nullptr;
    v.Own().bytes = std::move(bytes);
    return v;
}
Value Value::Struct(std::vector<Member> members) {
    Value v;
    v.type_ = Type::Struct;
    v.block_ = nullptr;
    v.Own().members = std::move(members);
    return v;
}
Value Value::Array(std::vector<Value> items) {
    Value v;
    v.type_ = Type::Array;
    v.block_ = nullptr;
    v.Own().items = std::move(items);
    return v;
}
// The second Own() call returns the block the first one made, so code and text share it.
Value Value::Fault(int32_t code, std::wstring text) {
    Value v;
    v.type_ = Type::Fault;
    v.block_ = nullptr;
    v.Own().code = code;
    v.Own().text = std::move(text);
    return v;
}

// A linear scan, so a lookup costs the struct's size. The returned pointer stays valid only while
// this struct is neither changed nor destroyed.
const Value* Value::member(std::wstring_view name) const {
    if (type_ != Type::Struct) return nullptr;
    for (const Member& m : members())
        if (m.name == name) return &m.value;
    return nullptr;
}

// Types must match first, so Int 5 and I8 5 differ. Structs compare their member vectors in order,
// so the same members in another order are unequal.
bool Value::operator==(const Value& o) const {
    if (type_ != o.type_) return false;
    switch (type_) {
    case Type::Nil: return true;
    case Type::String: return text() == o.text();
    case Type::Boolean:
    case Type::Int:
    case Type::I8: return integer_ == o.integer_;
    case Type::Double:
        // NaN counts as equal to NaN so a value equals its own copy; 0.0 and -0.0 also compare
        // equal through ==.
        return double_ == o.double_ || (std::isnan(double_) && std::isnan(o.double_));
    case Type::DateTime: return date() == o.date();
    case Type::Base64: return bytes() == o.bytes();
    case Type::Struct: return members() == o.members();
    case Type::Array: return items() == o.items();
    case Type::Fault: return integer() == o.integer() && text() == o.text();
    }
    return false;
}

namespace {

// Checks ranges only: the day is tested against 1 to 31 whatever the month, and seconds stop at
// 59.
bool ValidDate(const DateTime& d) {
    return d.year >= 0 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= 31 && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 &&
           d.second >= 0 && d.second <= 59;
}

// std::to_chars with no format gives the shortest text that reads back to the same double, e.g.
// 0.1 gives "0.1"; 64 chars hold any double.
std::string DoubleText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Each char becomes one wchar_t, which holds only for ASCII. Callers pass digits, signs, hex or
// base64 text.
std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::wstring AsText(const Value& v) {
    switch (v.type()) {
    case Type::Nil: return {};
    case Type::String: return v.text();
    case Type::Boolean: return v.boolean() ? L"true" : L"false";
    case Type::Int:
    case Type::I8: return std::to_wstring(v.integer());
    case Type::Double: return Widen(DoubleText(v.real()));
    // Dashes and colons here, while the wire writer uses the compact year-month-day form.
    case Type::DateTime: {
        const DateTime& d = v.date();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
        return Widen(buf);
    }
    // Bytes are shown as base64, so binary content never reaches the log raw.
    case Type::Base64: return Widen(EncodeBase64(v.bytes()));
    case Type::Array: {
        std::wstring out = L"[";
        for (size_t i = 0; i < v.items().size(); ++i) {
            if (i) out += L", ";
            out += AsText(v.items()[i]);
        }
        return out + L"]";
    }
    case Type::Struct: {
        std::wstring out = L"{";
        for (size_t i = 0; i < v.members().size(); ++i) {
            if (i) out += L", ";
            // Member names go in unquoted and unescaped, so this line is for reading, not for
            // parsing back.
            out += v.members()[i].name + L": " + AsText(v.members()[i].value);
        }
        return out + L"}";
    }
    case Type::Fault: return L"fault " + std::to_wstring(v.integer()) + L": " + v.text();
    }
    return {};
}

// ---------------------------------------------------------------- base64

namespace {
// Indexed by each six-bit group. DecodeBase64 maps symbols back by character ranges, not through
// this table.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Four symbols for each started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes packed into 24 bits are read out as four six-bit indexes from the top, at
        // shifts 18, 12, 6 and 0.
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
    }
    size_t rest = bytes.size() - i;
    // One trailing byte gives two symbols and "==", two give three symbols and "=". A 4-byte input
    // thus ends with one byte and makes 8 symbols in all.
    if (rest) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Trace of a quad with one '=': three data symbols add 18 bits, bytes come out at 8 and at 16
// bits, and that leaves bits = 2 and pad = 1. The final checks accept this only if those 2 bits
// are zero.
bool DecodeBase64(std::string_view text, std::string& out) {
    // out is cleared first and holds partial bytes when false is returned.
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    size_t symbols = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') {
            // '=' counts toward the quad size but adds no bits.
            ++pad;
            ++symbols;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Blanks are skipped without counting, so line-wrapped base64 still forms whole quads.
            continue;
        } else {
            return false;
        }
        // Padding may only end the text: "TQ=A" fails here.
        if (pad) return false;  // data after padding
        ++symbols;
        // acc is never cleared. Only its newest bits are read, so older bits shifting out of the
        // 32-bit word do not matter.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Whole quads only; 0-2 padding signs; left-over bits must be zero.
    if (symbols % 4 != 0 || pad > 2) return false;
    // symbols includes the '=' signs, so unpadded "TQ" fails the quad test. Two data symbols leave
    // 4 bits and need "==", three leave 2 and need "=". A full quad leaves 0 bits and must carry
    // no pad.
    if (pad && bits / 2 != pad) return false;
    // With bits = 0 the mask is 0. This test only bites on a padded ending whose last symbol
    // carries set bits that no byte took.
    if ((acc & ((1u << bits) - 1)) != 0) return false;
    return true;
}

// ---------------------------------------------------------------- writer

namespace {

// Builds one document in out. On the first failure it records the cause and stops, leaving out
// partial; Failure() turns the record into an Error.
class Writer {
public:
    // Lenient: a character XML cannot carry becomes "?" instead of failing.
    bool lenient = false;

    // Runs of characters that need no escape go through the one UTF-8
    // encoder of the program (os::ToUtf8) as they end.
    bool Text(std::wstring_view text) {
        // Nothing is written for a plain character until its run ends, so text with no escapes
        // costs one ToUtf8 call.
        size_t run = 0;  // where the pending run of plain characters starts
        auto flush = [&](size_t end) {
            if (end > run) out += os::ToUtf8(text.substr(run, end - run));
        };
        for (size_t i = 0; i < text.size(); ++i) {
            // at marks where this character starts, so a flush before it excludes both halves of a
            // surrogate pair.
            size_t at = i;
            uint32_t c = static_cast<uint32_t>(text[i]);
            if constexpr (sizeof(wchar_t) == 2) {
                // With a two-byte wchar_t, a high surrogate followed by a low one joins into one
                // code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
                // surrogate keeps its value and fails the allowed test below.
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                    uint32_t low = static_cast<uint32_t>(text[i + 1]);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                        ++i;
                    }
                }
            }
            const char* escape = nullptr;
            switch (c) {
            case '&': escape = "&amp;"; break;
            case '<': escape = "&lt;"; break;
            case '>': escape = "&gt;"; break;
            case '\r': escape = "&#13;"; break;  // a raw CR would read back as LF
            default: break;
            }
            // The characters XML 1.0 allows. U+FFFE, U+FFFF, surrogates and controls other than
            // tab and LF fall outside; CR is escaped above instead.
            bool allowed = c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) ||
                           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
            if (!escape && allowed) continue;
            flush(at);
            // After a pair, i already points at the low half, so i + 1 resumes past both. For
            // "a&b", "a" is flushed, "&amp;" appended, run set to 2, and the last flush adds "b".
            run = i + 1;
            if (escape) {
                out += escape;
            } else if (lenient) {
                out.push_back('?');
            } else {
                // Only the refused code point is kept, for the message.
                bad_ = c;
                return false;
            }
        }
        flush(text.size());
        return true;
    }

    // Every value is wrapped in <value>. On failure out is left mid-element, and callers return
    // Failure() instead of using it.
    bool Write(const Value& v) {
        out += "<value>";
        switch (v.type()) {
        case Type::Nil: out += "<nil/>"; break;
        case Type::String:
            out += "<string>";
            if (!Text(v.text())) return false;
            out += "</string>";
            break;
        case Type::Boolean: out += v.boolean() ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
        case Type::Int: out += "<int>" + std::to_string(v.integer()) + "</int>"; break;
        case Type::I8: out += "<i8>" + std::to_string(v.integer()) + "</i8>"; break;
        case Type::Double: out += "<double>" + DoubleText(v.real()) + "</double>"; break;
        case Type::DateTime: {
            const DateTime& d = v.date();
            // Checked before writing, so only dates that print in the fixed eight-digit, T,
            // eight-character form are written.
            if (!ValidDate(d)) {
                badDate_ = true;
                return false;
            }
            char buf[64];
            // The compact date with colons in the time, e.g. 20240402T09:05:07, a form ParseDate
            // reads back.
            std::snprintf(buf, sizeof buf, "<dateTime.iso8601>%04d%02d%02dT%02d:%02d:%02d</dateTime.iso8601>",
                          d.year, d.month, d.day, d.hour, d.minute, d.second);
            out += buf;
            break;
        }
        case Type::Base64: out += "<base64>" + EncodeBase64(v.bytes()) + "</base64>"; break;
        case Type::Struct:
            out += "<struct>";
            for (const Member& m : v.members()) {
                out += "<member><name>";
                if (!Text(m.name)) return false;
                out += "</name>";
                // Recursion follows the value's nesting, and a failure in any member stops the
                // whole document.
                if (!Write(m.value)) return false;
                out += "</member>";
            }
            out += "</struct>";
            break;
        case Type::Array:
            out += "<array><data>";
            for (const Value& item : v.items())
                if (!Write(item)) return false;
            out += "</data></array>";
            break;
        case Type::Fault:
            // A fault is no value of the wire; it travels as a fault answer.
            badFault_ = true;
            return false;
        }
        out += "</value>";
        return true;
    }

    // Flags are tested in order. Writing stops at the first failure, so only one cause is ever
    // set; with no flag set, the cause is the character in bad_.
    Error Failure() const {
        if (badDate_) return Error(XmlRpcError::NotXmlRpc, L"a date outside the years 0000-9999 or invalid");
        if (badFault_) return Error(XmlRpcError::NotXmlRpc, L"a fault cannot be sent as a value");
        return Error(XmlRpcError::NotXmlRpc,
                     L"a character XML cannot carry (U+" + Hex(bad_) + L")");
    }

    std::string out;

private:
    // At least four hex digits: code point 1 gives "0001", 0x1F600 gives "1F600".
    static std::wstring Hex(uint32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        return Widen(buf);
    }
    uint32_t bad_ = 0;
    bool badDate_ = false;
    bool badFault_ = false;
};

// Every document begins with this declaration and ends with a newline.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

// The method name and every param go through the strict writer, so one unwritable character
// anywhere fails the whole call.
Result<std::string> WriteMethodCall(std::wstring_view method, const std::vector<Value>& params) {
    Writer w;
    w.out = kDecl;
    w.out += "<methodCall><methodName>";
    if (!w.Text(method)) return w.Failure();
    w.out += "</methodName><params>";
    for (const Value& p : params) {
        w.out += "<param>";
        if (!w.Write(p)) return w.Failure();
        w.out += "</param>";
    }
    w.out += "</params></methodCall>\n";
    return std::move(w.out);
}

Result<std::string> WriteMethodResponse(const Value& value) {
    // A Fault cannot go through Write, so it becomes a fault answer. The cast is exact because
    // Value::Fault only takes an int32_t code.
    if (value.is(Type::Fault))
        return WriteFault(static_cast<int32_t>(value.integer()), value.text());
    Writer w;
    w.out = kDecl;
    w.out += "<methodResponse><params><param>";
    if (!w.Write(value)) return w.Failure();
    w.out += "</param></params></methodResponse>\n";
    return std::move(w.out);
}

// Never fails: the code is digits from std::to_string, and the text is written leniently, so a
// refused character becomes "?".
std::string WriteFault(int32_t code, std::wstring_view text) {
    Writer w;
    w.out = kDecl;
    w.out += "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>" +
             std::to_string(code) + "</int></value></member><member><name>faultString</name>"
             "<value><string>";
    // The fault goes out even when its text holds a character XML cannot carry.
    w.lenient = true;
    (void)w.Text(text);
    w.out += "</string></value></member></struct></value></fault></methodResponse>\n";
    return std::move(w.out);
}

// ---------------------------------------------------------------- reader

namespace {

// Empty text counts as blank; only space, tab, CR and LF count as blanks.
bool IsBlank(std::wstring_view t) {
    for (wchar_t c : t)
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') return false;
    return true;
}

// Returns a view into t, valid only while t's storage lives.
std::wstring_view TrimBlanks(std::wstring_view t) {
    size_t b = 0, e = t.size();
    while (b < e && (t[b] == L' ' || t[b] == L'\t' || t[b] == L'\r' || t[b] == L'\n')) ++b;
    while (e > b && (t[e - 1] == L' ' || t[e - 1] == L'\t' || t[e - 1] == L'\r' || t[e - 1] == L'\n')) --e;
    return t.substr(b, e - b);
}

// ASCII text, or false.
bool Narrow(std::wstring_view t, std::string& out) {
    // The cast to uint32_t makes a negative wchar_t, where wchar_t is signed, fail too.
    out.clear();
    for (wchar_t c : t) {
        if (static_cast<uint32_t>(c) > 0x7F) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// Accepts blanks around the number, one optional sign, then digits only. " -42 " gives -42, while
// "4 2" and "0x10" fail. Values outside lo to hi fail too, e.g. 2147483648 for <int>.
bool ParseInteger(std::wstring_view text, int64_t lo, int64_t hi, int64_t& out) {
    std::string s;
    if (!Narrow(TrimBlanks(text), s) || s.empty()) return false;
    size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    // std::from_chars takes a minus but not a plus, so a leading '+' is cut off. "+-5" never gets
    // this far, because the digit loop rejects its '-'.
    std::string digits = s[0] == '+' ? s.substr(1) : s;
    int64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A number beyond int64_t makes from_chars report result_out_of_range and fails here, before
    // the range check.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// from_chars in general format reads like strtod without a plus: "1e3", "-0.5", "inf" and "nan"
// all pass. Only the whole trimmed text counts.
bool ParseDouble(std::wstring_view text, double& out) {
    std::string s;
    if (!Narrow(TrimBlanks(text), s) || s.empty()) return false;
    bool plus = s[0] == '+';
    if (plus) s.erase(0, 1);
    // "+-1" is refused here because from_chars would accept the "-1" left once the plus is cut.
    if (s.empty() || (plus && (s[0] == '+' || s[0] == '-'))) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// 20240402T09:05:07, 2024-04-02T09:05:07 or 20240402T090507, with an
// optional fraction of a second and zone (Z or +hh:mm), which are dropped.
bool ParseDate(std::wstring_view text, DateTime& out) {
    std::string s;
    if (!Narrow(TrimBlanks(text), s)) return false;
    size_t i = 0;
    // Reads exactly n digits at i and advances. It fails at the end of the text or on a non-digit,
    // so "2024-4-02" fails at the month.
    auto digits = [&](int n, int& v) {
        if (i + n > s.size()) return false;
        v = 0;
        for (int k = 0; k < n; ++k, ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    // Each separator is optional on its own, so mixed forms such as 2024-0402T090507 are accepted
    // as well.
    auto optional = [&](char c) {
        if (i < s.size() && s[i] == c) ++i;
    };
    DateTime d;
    if (!digits(4, d.year)) return false;
    optional('-');
    if (!digits(2, d.month)) return false;
    optional('-');
    if (!digits(2, d.day)) return false;
    if (i >= s.size() || s[i] != 'T') return false;
    ++i;
    if (!digits(2, d.hour)) return false;
    optional(':');
    if (!digits(2, d.minute)) return false;
    optional(':');
    if (!digits(2, d.second)) return false;
    // A fraction needs at least one digit, and its value is discarded.
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
    }
    if (i < s.size() && s[i] == 'Z') {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        // An offset's hours and minutes are range-checked but not applied: 09:05:07+02:00 stays
        // 09:05:07.
        ++i;
        int hh, mm;
        if (!digits(2, hh)) return false;
        optional(':');
        if (!digits(2, mm) || hh > 23 || mm > 59) return false;
    }
    // Trailing characters fail the date, and the ranges are checked last on the whole DateTime.
    // out is unchanged on failure.
    if (i != s.size() || !ValidDate(d)) return false;
    out = d;
    return true;
}

// Items gathered in blocks of at most a fixed size, then moved into one
// vector of exactly their number: a long array never needs the two or three
// times its size that growing one vector takes while it moves into a larger
// one.
template <class T>
class Gathered {
public:
    void push_back(T&& item) {
        // The first block grows as a vector does (most arrays and structs
        // are small); each further one is made at its full size.
        if (blocks_.empty() || blocks_.back().size() == kBlock) {
            blocks_.emplace_back();
            // Once the first block is full, each new block reserves kBlock. 10000 items thus make
            // blocks of 4096, 4096 and 1808, the last reserved at 4096.
            if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(std::move(item));
        ++count_;
    }
    std::vector<T> Take() {
        std::vector<T> all;
        // One allocation of exactly count_ items. Each block is swapped with an empty vector once
        // emptied, releasing its storage before the next block moves.
        all.reserve(count_);
        for (std::vector<T>& block : blocks_) {
            for (T& item : block) all.push_back(std::move(item));
            std::vector<T>().swap(block);
        }
        // Leaves the Gathered empty and ready for reuse.
        blocks_.clear();
        count_ = 0;
        return all;
    }

private:
    static constexpr size_t kBlock = 4096;
    std::vector<std::vector<T>> blocks_;
    size_t count_ = 0;
};

// Pulls nodes from the XML reader one at a time and checks them against the XML-RPC grammar by
// recursive descent. Each method returns false after the first error is recorded in error_, which
// callers return as it stands.
class Parser {
public:
    // Each value and member costs far more memory than the bytes that
    // write it (an empty "<value/>" is 8 bytes), so a document may hold at
    // most one of them per kBytesPerValue bytes of itself: memory stays in
    // proportion to the document, whatever it holds.
    static constexpr size_t kBytesPerValue = 16;

    // The reader's depth limit allows three elements per nesting level (value, struct, member, or
    // value, array, data) plus a margin of 8. A 1600-byte body gets a budget of 1600/16 + 16 = 116
    // values and members.
    explicit Parser(std::string_view body)
        : reader_(xml::OpenReader(body, kMaxValueDepth * 3 + 8)), budget_(body.size() / kBytesPerValue + 16) {}

    // Called once for each value and once for each member, so every node that allocates draws from
    // the budget.
    bool Spend() {
        if (budget_ == 0) return Fail(L"more values than a document of this size may hold");
        --budget_;
        return true;
    }

    // The next node; blank text between elements is passed over.
    bool Tag(xml::Node& node) {
        // Any non-blank text is returned and fails the caller's expected-tag check.
        for (;;) {
            if (!Raw(node)) return false;
            if (node.kind != xml::NodeKind::Text || !IsBlank(node.text)) return true;
        }
    }
    // Reader errors keep their detail but take the code NotXmlRpc, so callers see one code for
    // malformed XML and for wrong XML-RPC alike.
    bool Raw(xml::Node& node) {
        Result<xml::Node> r = reader_->Next();
        if (!r) {
            error_ = r.error();
            error_.code = XmlRpcError::NotXmlRpc;
            return false;
        }
        node = std::move(r.value());
        return true;
    }

    // Once a detail is recorded it stays, so failures reported back up the recursion do not
    // replace the first one. It always returns false, so it can end a return statement.
    bool Fail(std::wstring detail) {
        if (error_.detail.empty()) error_ = Error(XmlRpcError::NotXmlRpc, std::move(detail));
        return false;
    }
    bool Start(const wchar_t* name) {
        xml::Node n;
        if (!Tag(n)) return false;
        if (n.kind != xml::NodeKind::Start || n.name != name)
            return Fail(std::wstring(L"expected <") + name + L">");
        return true;
    }
    bool End(const std::wstring& name) {
        xml::Node n;
        if (!Tag(n)) return false;
        if (n.kind != xml::NodeKind::End || n.name != name)
            return Fail(L"expected </" + name + L">");
        return true;
    }
    bool Done() {
        xml::Node n;
        if (!Tag(n)) return false;
        // Only the reader's Done kind passes; anything else, even another element, is content
        // after the document.
        return n.kind == xml::NodeKind::Done || Fail(L"content after the document");
    }

    // The text up to the end tag of `name` (empty for an empty element).
    bool TextOf(const std::wstring& name, std::wstring& text) {
        // Uses Raw, not Tag, so blank text is kept: <string> </string> gives a string of one
        // space.
        xml::Node n;
        if (!Raw(n)) return false;
        text.clear();
        if (n.kind == xml::NodeKind::Text) {
            text = std::move(n.text);
            if (!Raw(n)) return false;
        }
        if (n.kind != xml::NodeKind::End || n.name != name)
            return Fail(L"expected text and </" + name + L">");
        return true;
    }

    // After <value>: the value up to and including </value>.
    bool ValueBody(int depth, Value& out) {
        // depth is 1 for a param's value and rises by one per array or struct level, so depth 65
        // is refused.
        if (depth > kMaxValueDepth) return Fail(L"values nested too deeply");
        if (!Spend()) return false;
        xml::Node n;
        // Raw keeps text that may be the whole value: <value> a </value> gives the string " a "
        // with its blanks.
        if (!Raw(n)) return false;
        std::wstring leading;
        if (n.kind == xml::NodeKind::Text) {
            leading = std::move(n.text);
            if (!Raw(n)) return false;
        }
        // With no type element, the text, possibly empty, becomes a string.
        if (n.kind == xml::NodeKind::End && n.name == L"value") {
            out = Value::String(std::move(leading));  // untyped text is a string
            return true;
        }
        // Text beside a typed element is allowed only when blank, such as the newlines around
        // <int>.
        if (n.kind != xml::NodeKind::Start || !IsBlank(leading))
            return Fail(L"a <value> holding neither text nor one typed element");
        std::wstring type = std::move(n.name);
        if (!Typed(type, depth, out)) return false;
        return End(L"value");
    }

    // After <type>: its content up to and including </type>.
    bool Typed(const std::wstring& type, int depth, Value& out) {
        // Struct and array read their own end tags. Every other type is text closed by its end
        // tag, read through TextOf.
        if (type == L"struct") return StructBody(depth, out);
        if (type == L"array") return ArrayBody(depth, out);
        std::wstring text;
        if (!TextOf(type, text)) return false;
        int64_t i = 0;
        if (type == L"string") {
            out = Value::String(std::move(text));
        } else if (type == L"int" || type == L"i4") {
            // <int> and <i4> are read alike as 32-bit, and forms such as "+7" or " 7 " are
            // accepted.
            if (!ParseInteger(text, INT32_MIN, INT32_MAX, i)) return Fail(L"not a 32-bit integer");
            out = Value::Int(static_cast<int32_t>(i));
        } else if (type == L"i8") {
            if (!ParseInteger(text, INT64_MIN, INT64_MAX, i)) return Fail(L"not a 64-bit integer");
            out = Value::I8(i);
        } else if (type == L"boolean") {
            // Only 0 or 1, with the sign and blanks ParseInteger allows, so "-0" and "+1" pass;
            // "true" fails.
            if (!ParseInteger(text, 0, 1, i)) return Fail(L"a boolean other than 0 or 1");
            out = Value::Boolean(i != 0);
        } else if (type == L"double") {
            double d = 0;
            if (!ParseDouble(text, d)) return Fail(L"not a double");
            out = Value::Double(d);
        } else if (type == L"dateTime.iso8601") {
            DateTime d;
            if (!ParseDate(text, d)) return Fail(L"not a date and time");
            out = Value::Date(d);
        } else if (type == L"base64") {
            std::string ascii, bytes;
            // Non-ASCII text cannot be base64 and is refused before decoding.
            if (!Narrow(text, ascii) || !DecodeBase64(ascii, bytes)) return Fail(L"not base64");
            out = Value::Base64(std::move(bytes));
        } else if (type == L"nil") {
            // <nil/> gives empty text through TextOf, and blanks inside it are tolerated too.
            if (!IsBlank(text)) return Fail(L"<nil> with content");
            out = Value();
        } else {
            return Fail(L"unknown type <" + type + L">");
        }
        return true;
    }

    // Duplicate names are all kept, in the order they came.
    bool StructBody(int depth, Value& out) {
        Gathered<Member> members;
        for (;;) {
            xml::Node n;
            if (!Tag(n)) return false;
            if (n.kind == xml::NodeKind::End && n.name == L"struct") break;
            if (n.kind != xml::NodeKind::Start || n.name != L"member") return Fail(L"expected <member>");
            // Members are charged to the budget as well as their values, so a member costs two
            // units.
            if (!Spend()) return false;
            Member m;
            // The name is read raw, so blanks around it become part of the name.
            if (!Start(L"name") || !TextOf(L"name", m.name)) return false;
            if (!Start(L"value") || !ValueBody(depth + 1, m.value)) return false;
            if (!End(L"member")) return false;
            members.push_back(std::move(m));
        }
        out = Value::Struct(members.Take());
        return true;
    }

    bool ArrayBody(int depth, Value& out) {
        Gathered<Value> items;
        // <data> is required even for an array with no values.
        if (!Start(L"data")) return false;
        for (;;) {
            xml::Node n;
            if (!Tag(n)) return false;
            if (n.kind == xml::NodeKind::End && n.name == L"data") break;
            if (n.kind != xml::NodeKind::Start || n.name != L"value") return Fail(L"expected <value>");
            Value item;
            if (!ValueBody(depth + 1, item)) return false;
            items.push_back(std::move(item));
        }
        if (!End(L"array")) return false;
        out = Value::Array(items.Take());
        return true;
    }

    const Error& error() const { return error_; }

private:
    std::unique_ptr<xml::Reader> reader_;
    size_t budget_;
    Error error_;
};

}  // namespace

// Expects methodResponse, then either fault holding one value or params holding zero or one param.
// Each path ends with Done, so trailing content fails.
Result<Value> ReadMethodResponse(std::string_view body) {
    Parser p(body);
    if (!p.Start(L"methodResponse")) return p.error();
    xml::Node n;
    if (!p.Tag(n)) return p.error();
    if (n.kind == xml::NodeKind::Start && n.name == L"fault") {
        Value fault;
        if (!p.Start(L"value") || !p.ValueBody(1, fault) || !p.End(L"fault") ||
            !p.End(L"methodResponse") || !p.Done())
            return p.error();
        // member() gives null for both names when the fault value is no struct.
        const Value* code = fault.member(L"faultCode");
        const Value* text = fault.member(L"faultString");
        // A faultCode that is missing or not an integer becomes 0, and an I8 code is narrowed to
        // 32 bits by the cast below.
        int64_t c = code && code->isInteger() ? code->integer() : 0;
        // Without faultString the whole fault value is shown instead, e.g. "{faultCode: 4}".
        std::wstring t = text ? AsText(*text) : AsText(fault);
        return Error(XmlRpcError::FaultAnswer, RemoteFault(static_cast<int32_t>(c)), std::move(t));
    }
    if (n.kind != xml::NodeKind::Start || n.name != L"params") {
        p.Fail(L"expected <params> or <fault>");
        return p.error();
    }
    Value value;
    if (!p.Tag(n)) return p.error();
    // With no param, </params> follows at once and the answer is nil.
    if (n.kind == xml::NodeKind::Start && n.name == L"param") {
        if (!p.Start(L"value") || !p.ValueBody(1, value) || !p.End(L"param") || !p.End(L"params"))
            return p.error();
    } else if (!(n.kind == xml::NodeKind::End && n.name == L"params")) {
        p.Fail(L"expected <param>");
        return p.error();
    }
    if (!p.End(L"methodResponse") || !p.Done()) return p.error();
    return value;
}

// The method name is read raw, so blanks around it stay part of it.
Result<MethodCall> ReadMethodCall(std::string_view body) {
    Parser p(body);
    MethodCall call;
    if (!p.Start(L"methodCall") || !p.Start(L"methodName") || !p.TextOf(L"methodName", call.method))
        return p.error();
    xml::Node n;
    if (!p.Tag(n)) return p.error();
    // params is optional, and an answer with no params element gives an empty list. Each param
    // holds exactly one value.
    if (n.kind == xml::NodeKind::Start && n.name == L"params") {
        for (;;) {
            if (!p.Tag(n)) return p.error();
            if (n.kind == xml::NodeKind::End && n.name == L"params") break;
            if (n.kind != xml::NodeKind::Start || n.name != L"param") {
                p.Fail(L"expected <param>");
                return p.error();
            }
            Value v;
            if (!p.Start(L"value") || !p.ValueBody(1, v) || !p.End(L"param")) return p.error();
            call.params.push_back(std::move(v));
        }
        // The tag after </params> must close the call; the check below serves this case and the
        // no-params case alike.
        if (!p.Tag(n)) return p.error();
    }
    if (n.kind != xml::NodeKind::End || n.name != L"methodCall") {
        p.Fail(L"expected </methodCall>");
        return p.error();
    }
    if (!p.Done()) return p.error();
    return call;
}

// Never fails: a fault keeps its code and faultString, and anything else becomes code 0 with the
// reader's reason after a fixed prefix.
Value AnswerValue(std::string_view body) {
    Result<Value> r = ReadMethodResponse(body);
    if (r) return std::move(r.value());
    if (r.error().Is(XmlRpcError::FaultAnswer)) return Value::Fault(FaultCodeOf(r.error()), r.error().detail);
    return Value::Fault(0, L"not an XML-RPC answer: " + r.error().detail);
}

}  // namespace bv::xmlrpc
