// The XML reader: the nodes it hands out, entities, and documents it refuses.
// The same cases run natively (expat) and under Wine (XmlLite).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "platform/xml_reader.h"

namespace bv::xml {
namespace {

// An error of the reader by its code's name; a code of any other module
// (or none) is a fault in itself.
std::wstring CodeName(const Error& e) {
    if (e.Is(XmlError::Malformed)) return L"malformed";
    if (e.Is(XmlError::TooDeep)) return L"too deep";
    if (e.Is(XmlError::Unavailable)) return L"unavailable";
    return L"not a code of the reader";
}

// The nodes of a document as one line each: "<a", ">a", "'text'"; an error
// as "error: <code's name>".
std::vector<std::wstring> Nodes(std::string_view doc, int maxDepth = kDefaultMaxDepth) {
    std::vector<std::wstring> out;
    auto reader = OpenReader(doc, maxDepth);
    for (int guard = 0; guard < 1000; ++guard) {
        Result<Node> r = reader->Next();
        if (!r) {
            out.push_back(L"error: " + CodeName(r.error()));
            // Every later call fails again.
            EXPECT_FALSE(reader->Next().ok());
            return out;
        }
        const Node& n = r.value();
        switch (n.kind) {
        case NodeKind::Start: out.push_back(L"<" + n.name); break;
        case NodeKind::End: out.push_back(L">" + n.name); break;
        case NodeKind::Text: out.push_back(L"'" + n.text + L"'"); break;
        case NodeKind::Done:
            EXPECT_EQ(reader->Next().value().kind, NodeKind::Done);
            return out;
        }
    }
    ADD_FAILURE() << "no end";
    return out;
}

using V = std::vector<std::wstring>;

// Wine's XmlLite differs from Windows' in a few points the tests show.
bool UnderWine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

TEST(XmlReaderTest, WellFormedDocuments) {
    struct Case {
        const char* doc;
        V nodes;
    } cases[] = {
        {"<a/>", {L"<a", L">a"}},
        {"<?xml version=\"1.0\"?>\n<a>x</a>\n", {L"<a", L"'x'", L">a"}},
        {"<a k=\"v\"><b>1</b> <c></c></a>", {L"<a", L"<b", L"'1'", L">b", L"' '", L"<c", L">c", L">a"}},
        // Entities and character references are decoded.
        {"<a>&amp;&lt;&gt;&quot;&apos;&#x41;&#66;</a>", {L"<a", L"'&<>\"'AB'", L">a"}},
        // CDATA, comments and processing instructions: the text comes as one node.
        {"<a>x<![CDATA[<y>&amp;]]><!-- c -->z<?pi data?></a>", {L"<a", L"'x<y>&amp;z'", L">a"}},
        // UTF-8 text, a line break normalised.
        {"<a>K\xC3\xA4se\r\n\xE7\x89\x9B</a>", {L"<a", L"'K\u00E4se\n\u725B'", L">a"}},
        {"<ns:a xmlns:ns=\"u\"/>", {L"<ns:a", L">ns:a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Nodes(c.doc), c.nodes) << c.doc;
}

// Character references to line ends are kept as such (a raw CR LF reads as
// LF). Wine's XmlLite hands them out as blanks; the Windows build shows it
// there, so that a change in Wine is noticed.
TEST(XmlReaderTest, LineEndCharacterReferences) {
    std::wstring cr = L"\r", lf = L"\n";
    if (UnderWine()) cr = lf = L" ";
    EXPECT_EQ(Nodes("<a>&#13;</a>"), (V{L"<a", L"'" + cr + L"'", L">a"}));
    EXPECT_EQ(Nodes("<a>x\n&#13;&#10;y</a>"), (V{L"<a", L"'x\n" + cr + lf + L"y'", L">a"}));
}

TEST(XmlReaderTest, Utf16DocumentWithByteOrderMark) {
    std::string doc("\xFF\xFE", 2);
    for (char c : std::string("<a>\xE9</a>")) {
        doc.push_back(c);
        doc.push_back('\0');
    }
    EXPECT_EQ(Nodes(doc), (V{L"<a", L"'\u00E9'", L">a"}));
}

TEST(XmlReaderTest, MalformedDocumentsFailCleanly) {
    const char* markup[] = {
        "",
        "   ",
        "plain text",
        "<a>",
        "<a><b></a>",
        "<a></b>",
        "<a>x</a><b/>",
        "<a>x</a>y",
        "<a b=c/>",
        // No document type declaration: no entity of the document's own.
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<!DOCTYPE a><a/>",
    };
    for (const char* doc : markup) {
        V nodes = Nodes(doc);
        ASSERT_FALSE(nodes.empty()) << doc;
        EXPECT_EQ(nodes.back(), L"error: malformed") << doc;
    }
    // Entities and characters XML does not allow. Wine's XmlLite lets them
    // through (as text of its own choosing); it must still come to an end.
    const char* characters[] = {
        "<a>&unknown;</a>",
        "<a>&#0;</a>",
        "<a>& </a>",
        "<a>\xFF\xFE</a>",
        "<a>\x01</a>",
    };
    for (const char* doc : characters) {
        V nodes = Nodes(doc);
        ASSERT_FALSE(nodes.empty()) << doc;
        if (UnderWine()) {
            EXPECT_TRUE(nodes.back() == L"error: malformed" || nodes.back() == L">a") << doc;
        } else {
            EXPECT_EQ(nodes.back(), L"error: malformed") << doc;
        }
    }
}

TEST(XmlReaderTest, TruncatedDocumentsFail) {
    std::string doc = "<a><b>text &amp; more</b><c x=\"1\"/></a>";
    ASSERT_EQ(Nodes(doc).back(), L">a");
    for (size_t n = 0; n < doc.size(); ++n)
        EXPECT_EQ(Nodes(doc.substr(0, n)).back(), L"error: malformed") << doc.substr(0, n);
}

TEST(XmlReaderTest, NestingDepthIsBounded) {
    auto nested = [](int depth) {
        std::string doc;
        for (int i = 0; i < depth; ++i) doc += "<a>";
        for (int i = 0; i < depth; ++i) doc += "</a>";
        return doc;
    };
    EXPECT_EQ(Nodes(nested(10), 10).back(), L">a");
    EXPECT_EQ(Nodes(nested(11), 10).back(), L"error: too deep");
    EXPECT_EQ(Nodes(nested(100000)).back(), L"error: too deep");
}

TEST(XmlReaderTest, LargeTextComesWhole) {
    std::string body(200000, 'x');
    V nodes = Nodes("<a>" + body + "</a>");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[1].size(), body.size() + 2);
}

}  // namespace
}  // namespace bv::xml
