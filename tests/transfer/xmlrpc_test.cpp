// XML-RPC: round trips of every type, what the reader accepts from other
// writers, faults, and bodies that are not XML-RPC.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "transfer/xmlrpc.h"

namespace bv::xmlrpc {

// Failures show values as text (non-ASCII as \u escapes).
void PrintTo(const Value& v, std::ostream* os) {
    *os << "type " << static_cast<int>(v.type()) << " ";
    for (wchar_t c : AsText(v)) {
        if (c >= 32 && c < 127) {
            *os << static_cast<char>(c);
        } else {
            *os << "\\u" << std::hex << static_cast<uint32_t>(c) << std::dec;
        }
    }
}

namespace {

// Shorthand that keeps the case tables short.
Value Str(const std::wstring& s) { return Value::String(s); }

// The caller passes the whole element inside param, normally a <value>, so a case can also put a
// bare <int> there and expect it refused.
std::string Response(const std::string& value) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param>" + value +
           "</param></params></methodResponse>";
}

// Every type, nested, with text that needs escaping.
std::vector<Value> Samples() {
    // Every byte value from 0 to 255 once, NUL and high bytes included, for the Base64 round trip.
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
    // A file entry whose name needs escaping; it is used alone and again inside the nested array.
    Value file = Value::Struct({{L"filename", Str(L"Herd 12 (A&B).txt")},
                                {L"filedate", Value::Date({2024, 4, 2, 9, 5, 7})}});
    // Int and I8 sit at and just past the 32-bit limits (2147483648 is INT32_MAX + 1), so an I8
    // must not come back as an Int. Base64 of "", "a" and "ab" covers no padding, "==" and "=".
    // The last struct repeats the name a&b and holds a member with an empty name and a nil value.
    // Keep the deepest value last: the truncation test takes Samples().back().
    return {
        Value(),
        Str(L""),
        Str(L"plain"),
        Str(L"<a & b> \"q\" 'x' ]]> \t\n end"),
        Str(L"K\u00E4se \u725B \U0001F404"),
        Str(L"  blanks kept  "),
        Value::Boolean(true),
        Value::Boolean(false),
        Value::Int(0),
        Value::Int(INT32_MAX),
        Value::Int(INT32_MIN),
        Value::I8(2147483648LL),
        Value::I8(5000000000LL),
        Value::I8(-2147483649LL),
        Value::I8(INT64_MAX),
        Value::I8(INT64_MIN),
        Value::Double(0.1),
        Value::Double(-2.5e300),
        Value::Double(1e-300),
        Value::Date({2024, 12, 31, 23, 59, 59}),
        Value::Date({1, 1, 1, 0, 0, 0}),
        Value::Base64(""),
        Value::Base64("a"),
        Value::Base64("ab"),
        Value::Base64(allBytes),
        Value::Array({}),
        Value::Struct({}),
        file,
        Value::Array({file, Str(L"x"), Value::Array({Value::Array({Value::I8(-1)})}),
                      Value::Struct({{L"a&b", Value::Struct({{L"", Value()}})},
                                     {L"a&b", Value::Int(2)}})}),
    };
}

// Each sample is written alone as an answer and read back. ASSERT stops at the first failure, and
// its message narrows each wide character to one char, so only ASCII reads clearly there.
TEST(XmlRpcTest, EveryTypeRoundTripsThroughAnAnswer) {
    for (const Value& v : Samples()) {
        Result<std::string> doc = WriteMethodResponse(v);
        ASSERT_TRUE(doc.ok()) << std::string(AsText(v).begin(), AsText(v).end());
        Result<Value> back = ReadMethodResponse(doc.value());
        ASSERT_TRUE(back.ok()) << doc.value();
        EXPECT_EQ(back.value(), v) << doc.value();
    }
}

// All samples travel as the params of one call, so their count and order must survive as well as
// each value.
TEST(XmlRpcTest, EveryTypeRoundTripsThroughACall) {
    std::vector<Value> params = Samples();
    Result<std::string> doc = WriteMethodCall(L"Do.It", params);
    ASSERT_TRUE(doc.ok());
    Result<MethodCall> call = ReadMethodCall(doc.value());
    ASSERT_TRUE(call.ok()) << std::string(call.error().detail.begin(), call.error().detail.end());
    EXPECT_EQ(call.value().method, L"Do.It");
    EXPECT_EQ(call.value().params, params);
}

// The exact bytes: a declaration naming UTF-8, no whitespace between elements and one final line
// break. Strings are always wrapped in <string>, 4294967296 (2^32) goes out as i8, true as 1, the
// date in compact form without dashes. Any change to the writer's layout breaks this.
TEST(XmlRpcTest, TheCallOnTheWire) {
    Result<std::string> doc =
        WriteMethodCall(L"Hello", {Str(L"A&B <C>"), Value::I8(4294967296LL), Value::Boolean(true),
                                   Value::Date({2024, 4, 2, 9, 5, 7}), Value::Base64("hi!")});
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<methodCall><methodName>Hello</methodName><params>"
              "<param><value><string>A&amp;B &lt;C&gt;</string></value></param>"
              "<param><value><i8>4294967296</i8></value></param>"
              "<param><value><boolean>1</boolean></value></param>"
              "<param><value><dateTime.iso8601>20240402T09:05:07</dateTime.iso8601></value></param>"
              "<param><value><base64>aGkh</base64></value></param>"
              "</params></methodCall>\n");
}

TEST(XmlRpcTest, TextXmlCannotCarryIsRefusedByTheWriter) {
    // std::wstring(1, L'\0') is needed because a literal L"\0" would make an empty string. U+0001,
    // U+FFFE and NUL cannot appear in XML 1.0 text, so the writer refuses them with NotXmlRpc.
    for (std::wstring bad : {std::wstring(L"a\x01z"), std::wstring(L"\xFFFE"), std::wstring(1, L'\0')}) {
        Result<std::string> doc = WriteMethodCall(L"Hello", {Str(bad)});
        EXPECT_FALSE(doc.ok());
        EXPECT_TRUE(doc.error().Is(XmlRpcError::NotXmlRpc));
    }
    // A month of 13 and a fault inside an array are refused as well; only the failure is checked,
    // not its code.
    EXPECT_FALSE(WriteMethodResponse(Value::Date({2024, 13, 1, 0, 0, 0})).ok());
    EXPECT_FALSE(WriteMethodResponse(Value::Array({Value::Fault(1, L"x")})).ok());
}

// Answers as other servers write them.
TEST(XmlRpcTest, ReadsWhatOtherWritersSend) {
    // One value's markup and the Value it must read as.
    struct Case {
        const char* value;
        Value expected;
    } cases[] = {
        {"<value>untyped text</value>", Str(L"untyped text")},
        {"<value></value>", Str(L"")},
        {"<value/>", Str(L"")},
        {"<value><string/></value>", Str(L"")},
        {"<value> <string> x </string> </value>", Str(L" x ")},
        {"<value>&amp;&lt;&#x41;&#66;</value>", Str(L"&<AB")},
        {"<value><string>&amp;&lt;&#x41;</string></value>", Str(L"&<A")},
        {"<value><![CDATA[<raw>]]></value>", Str(L"<raw>")},
        {"<value>\n  <i4> -42 </i4>\n</value>", Value::Int(-42)},
        {"<value><int>+7</int></value>", Value::Int(7)},
        {"<value><i8>-9223372036854775808</i8></value>", Value::I8(INT64_MIN)},
        {"<value><boolean>0</boolean></value>", Value::Boolean(false)},
        {"<value><double>1e+100</double></value>", Value::Double(1e100)},
        {"<value><double>-0.5</double></value>", Value::Double(-0.5)},
        {"<value><dateTime.iso8601>20240402T09:05:07</dateTime.iso8601></value>",
         Value::Date({2024, 4, 2, 9, 5, 7})},
        {"<value><dateTime.iso8601>2024-04-02T09:05:07Z</dateTime.iso8601></value>",
         Value::Date({2024, 4, 2, 9, 5, 7})},
        {"<value><dateTime.iso8601>20240402T090507.250+02:00</dateTime.iso8601></value>",
         Value::Date({2024, 4, 2, 9, 5, 7})},
        {"<value><base64>\naGVs\nbG8=\n</base64></value>", Value::Base64("hello")},
        {"<value><nil/></value>", Value()},
        {"<value><array><data/></array></value>", Value::Array({})},
        {"<value><struct>\n<member>\n<name>n</name>\n<value>1</value>\n</member>\n</struct></value>",
         Value::Struct({{L"n", Str(L"1")}})},
    };
    // An untyped value reads as a string, including the member's "1". Whitespace around a typed
    // element and inside i4 is dropped, but inside <string> it is kept. All three date forms give
    // the same fields: the fraction .250 and the offset +02:00 are dropped, not applied. Line
    // breaks inside base64 are skipped.
    for (const Case& c : cases) {
        Result<Value> v = ReadMethodResponse(Response(c.value));
        ASSERT_TRUE(v.ok()) << c.value;
        EXPECT_EQ(v.value(), c.expected) << c.value;
    }
    // An answer without a parameter is nil.
    Result<Value> empty = ReadMethodResponse("<methodResponse><params/></methodResponse>");
    // An empty params with no XML declaration reads as nil, not as an error.
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().is(Type::Nil));
}

// Each case must fail with NotXmlRpc. Integers one past each limit, junk or empty numbers, boolean
// other than 0 or 1, dates with month 13, a blank instead of T or no seconds, bad Base64, nil with
// content, the unknown type float, mixed or doubled children, a member with value before name or
// without value, an array without data, data holding a bare int, and a param without value.
TEST(XmlRpcTest, ValuesThatAreNotXmlRpcAreRefused) {
    const char* cases[] = {
        "<value><int>2147483648</int></value>",
        "<value><int>-2147483649</int></value>",
        "<value><i8>9223372036854775808</i8></value>",
        "<value><int>12a</int></value>",
        "<value><int></int></value>",
        "<value><int>1<b/></int></value>",
        "<value><boolean>2</boolean></value>",
        "<value><boolean>true</boolean></value>",
        "<value><double>1.5x</double></value>",
        "<value><double>+-1</double></value>",
        "<value><dateTime.iso8601>20241302T09:05:07</dateTime.iso8601></value>",
        "<value><dateTime.iso8601>20240402 09:05:07</dateTime.iso8601></value>",
        "<value><dateTime.iso8601>20240402T09:05</dateTime.iso8601></value>",
        "<value><base64>a</base64></value>",
        "<value><base64>a*==</base64></value>",
        "<value><base64>aGk=aGk=</base64></value>",
        "<value><nil>x</nil></value>",
        "<value><float>1</float></value>",
        "<value>text<int>1</int></value>",
        "<value><int>1</int><int>2</int></value>",
        "<value><int>1</int>text</value>",
        "<value><struct><member><value>1</value><name>n</name></member></struct></value>",
        "<value><struct><member><name>n</name></member></struct></value>",
        "<value><struct>x</struct></value>",
        "<value><array><value>1</value></array></value>",
        "<value><array><data><int>1</int></data></array></value>",
        "<int>1</int>",
    };
    for (const char* c : cases) {
        Result<Value> v = ReadMethodResponse(Response(c));
        ASSERT_FALSE(v.ok()) << c;
        EXPECT_TRUE(v.error().Is(XmlRpcError::NotXmlRpc)) << c;
    }
}

// Empty bodies, error pages, the wrong number of params, trailing elements, a call instead of an
// answer, and a document type with nested entities all count as not an answer. AnswerValue turns
// each into a Fault with code 0 rather than nil.
TEST(XmlRpcTest, BodiesThatAreNotAnAnswerAreRefused) {
    const char* cases[] = {
        "",
        "Internal Server Error",
        "<html><body>404 Not Found</body></html>",
        "<methodResponse/>",
        "<methodResponse><params><param><value>1</value></param><param><value>2</value></param>"
        "</params></methodResponse>",
        "<methodResponse><params><param><value>1</value></param></params></methodResponse><x/>",
        "<methodResponse><params><param><value>1</value></param></params><params/></methodResponse>",
        "<methodCall><methodName>x</methodName></methodCall>",
        "<!DOCTYPE methodResponse [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
        "<methodResponse><params><param><value>&b;</value></param></params></methodResponse>",
    };
    for (const char* c : cases) {
        Result<Value> v = ReadMethodResponse(c);
        ASSERT_FALSE(v.ok()) << c;
        EXPECT_TRUE(v.error().Is(XmlRpcError::NotXmlRpc)) << c;
        EXPECT_TRUE(AnswerValue(c).is(Type::Fault));
        EXPECT_EQ(AnswerValue(c).integer(), 0);
    }
}

// Every prefix of the written answer for the deepest sample, starting with the empty one. The loop
// stops before the full length, so the prefix of size - 1 lacks only the trailing line break and
// must still read.
TEST(XmlRpcTest, EveryTruncationOfAnAnswerFailsCleanly) {
    Value v = Samples().back();
    std::string doc = WriteMethodResponse(v).value();
    for (size_t n = 0; n < doc.size(); ++n) {
        Result<Value> r = ReadMethodResponse(std::string_view(doc).substr(0, n));
        // Only the final line break may go.
        if (n + 1 == doc.size()) {
            EXPECT_TRUE(r.ok());
        } else {
            EXPECT_FALSE(r.ok()) << n;
        }
    }
}

// Each level adds a value, an array and a data element, and nested(d) holds d + 1 values.
// nested(kMaxValueDepth - 1) has kMaxValueDepth values and reads; nested(kMaxValueDepth + 1) has
// two more and fails, and 5000 levels fail as well.
TEST(XmlRpcTest, NestingIsBounded) {
    auto nested = [](int depth) {
        std::string doc;
        for (int i = 0; i < depth; ++i) doc += "<value><array><data>";
        doc += "<value>x</value>";
        for (int i = 0; i < depth; ++i) doc += "</data></array></value>";
        return Response(doc);
    };
    EXPECT_TRUE(ReadMethodResponse(nested(kMaxValueDepth - 1)).ok());
    EXPECT_FALSE(ReadMethodResponse(nested(kMaxValueDepth + 1)).ok());
    EXPECT_FALSE(ReadMethodResponse(nested(5000)).ok());
}

// Values and members are bounded in proportion to the document: a long run
// of empty values (8 bytes each, far more in memory) is refused, while the
// densest ordinary answers and a long file list still read.
TEST(XmlRpcTest, ValuesAreBoundedByTheDocumentsSize) {
    // An answer whose array holds n copies of one item's markup.
    auto array = [](const std::string& item, int n) {
        std::string doc = "<value><array><data>";
        for (int i = 0; i < n; ++i) doc += item;
        return Response(doc + "</data></array></value>");
    };
    struct Case {
        const char* item;
        bool reads;
    };
    // With 100000 items, empty values of 8 or 15 bytes are refused with NotXmlRpc. The 16-byte
    // <value>x</value>, the i4 item and a struct with one empty member all read.
    for (const Case& c : {Case{"<value/>", false}, Case{"<value></value>", false},
                          Case{"<value><i4>1</i4></value>", true}, Case{"<value>x</value>", true},
                          Case{"<value><struct><member><name/><value/></member></struct></value>", true}}) {
        SCOPED_TRACE(c.item);
        Result<Value> r = ReadMethodResponse(array(c.item, 100000));
        EXPECT_EQ(r.ok(), c.reads);
        if (!r.ok()) {
            EXPECT_TRUE(r.error().Is(XmlRpcError::NotXmlRpc));
        }
    }
    // 20000 file entries, written by the writer itself, must read back whole under the same bound.
    std::vector<Value> files;
    for (int i = 0; i < 20000; ++i)
        files.push_back(Value::Struct({{L"filename", Value::String(L"f" + std::to_wstring(i))},
                                       {L"filedate", Value::Date({2024, 1, 2, 3, 4, 5})}}));
    Result<Value> list = ReadMethodResponse(WriteMethodResponse(Value::Array(files)).value());
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value().items().size(), 20000u);
}

// WriteFault does not refuse the \x01 that WriteMethodCall would: it becomes '?'. Reading the
// fault gives a FaultAnswer error with the code via FaultCodeOf and the string as detail.
// AnswerValue gives a Fault value that AsText shows as "fault <code>: <string>".
TEST(XmlRpcTest, FaultAnswers) {
    std::string doc = WriteFault(4, L"Too many <params> & \x01 more");
    Result<Value> r = ReadMethodResponse(doc);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(XmlRpcError::FaultAnswer));
    EXPECT_EQ(r.error().nativeKind, NativeKind::RemoteFault);
    EXPECT_EQ(FaultCodeOf(r.error()), 4);
    EXPECT_EQ(r.error().detail, L"Too many <params> & ? more");
    Value f = AnswerValue(doc);
    EXPECT_TRUE(f.is(Type::Fault));
    EXPECT_EQ(f.integer(), 4);
    EXPECT_EQ(AsText(f), L"fault 4: Too many <params> & ? more");

    // As Python's xmlrpc.server writes one, with a negative code.
    const char* python =
        "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct>\n"
        "<member>\n<name>faultCode</name>\n<value><int>-32601</int></value>\n</member>\n"
        "<member>\n<name>faultString</name>\n<value><string>method \"X\" is not supported</string>"
        "</value>\n</member>\n</struct></value>\n</fault>\n</methodResponse>\n";
    // Single-quoted declaration, line breaks between elements and a negative code must still read.
    Value p = AnswerValue(python);
    EXPECT_EQ(p.integer(), -32601);
    EXPECT_EQ(p.text(), L"method \"X\" is not supported");
    // A fault that is no struct still is a fault.
    Value odd = AnswerValue("<methodResponse><fault><value>odd</value></fault></methodResponse>");
    // Only the kind and the text are checked for a fault that is not a struct, not its code.
    EXPECT_TRUE(odd.is(Type::Fault));
    EXPECT_EQ(odd.text(), L"odd");
}

// AsText shows dates with dashes, unlike the wire form, and Base64 as its encoding. Nil is empty,
// strings are unquoted, structs are braces of "name: value" and arrays are brackets,
// comma-separated.
TEST(XmlRpcTest, ValuesAsText) {
    EXPECT_EQ(AsText(Str(L"Hello, Anna")), L"Hello, Anna");
    EXPECT_EQ(AsText(Value::I8(5000000000LL)), L"5000000000");
    EXPECT_EQ(AsText(Value::Boolean(false)), L"false");
    EXPECT_EQ(AsText(Value::Double(0.1)), L"0.1");
    EXPECT_EQ(AsText(Value::Date({2024, 4, 2, 9, 5, 7})), L"2024-04-02T09:05:07");
    EXPECT_EQ(AsText(Value::Base64("hi!")), L"aGkh");
    EXPECT_EQ(AsText(Value()), L"");
    EXPECT_EQ(AsText(Value::Struct({{L"success", Value::Boolean(false)},
                                    {L"filesize", Value::Array({Value::Int(1), Str(L"a")})}})),
              L"{success: false, filesize: [1, a]}");
}

TEST(XmlRpcTest, Base64) {
    EXPECT_EQ(EncodeBase64(""), "");
    EXPECT_EQ(EncodeBase64("f"), "Zg==");
    EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
    EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
    // 0xFB 0xFF reaches the two symbols + and / of the alphabet.
    EXPECT_EQ(EncodeBase64("\xFB\xFF"), "+/8=");
    std::string out;
    // Spaces and CR LF are skipped anywhere in the input.
    EXPECT_TRUE(DecodeBase64(" Zm9v\r\nYg== ", out));
    EXPECT_EQ(out, "foob");
    // Refused: missing padding, leftover bits that are not zero ("Zh=="), too much or stray
    // padding, padding mid-stream, and the URL-safe '-'. out is reused and its contents after a
    // failure are not checked.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v=", "Zg==Zg==", "Zm9-"})
        EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
}

}  // namespace
}  // namespace bv::xmlrpc
