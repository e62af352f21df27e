// The XML reader natively: expat, fed the document in blocks. Its callbacks
// queue the nodes that Next hands out; a document type declaration stops the
// parse, so no entity of the document's own is ever expanded.
#include <expat.h>


#include "platform/os.h"
#include "platform/xml_queue.h"

namespace bv::xml {
namespace {

// Bytes handed to expat per Advance call: a 40000-byte document goes in as 16384, 16384 and 7232,
// with the last call flagged final.
constexpr size_t kBlock = 16384;

class ExpatReader : public NodeQueue {
public:
    // With no parser, the error is recorded at once and no handlers are set; the destructor frees
    // the parser only when one exists.
    ExpatReader(std::string_view document, int maxDepth)
        : document_(document), maxDepth_(maxDepth), parser_(XML_ParserCreate(nullptr)) {
        if (!parser_) {
            Fail(XmlError::Unavailable, L"expat: out of memory");
            return;
        }
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &ExpatReader::OnStart, &ExpatReader::OnEnd);
        XML_SetCharacterDataHandler(parser_, &ExpatReader::OnText);
        XML_SetStartDoctypeDeclHandler(parser_, &ExpatReader::OnDoctype);
    }
    ~ExpatReader() override {
        if (parser_) XML_ParserFree(parser_);
    }

private:
    // offset_ moves on even when the parse fails. For an empty document n is 0, so the first call
    // is already the final one.
    void Advance() override {
        size_t n = std::min(kBlock, document_.size() - offset_);
        bool last = offset_ + n == document_.size();
        XML_Status status =
            XML_Parse(parser_, document_.data() + offset_, static_cast<int>(n), last ? 1 : 0);
        offset_ += n;
        // When a callback has called Stop, XML_Parse reports failure too; returning here keeps the
        // callback's own error instead of expat's.
        if (failed_) return;  // stopped by one of our callbacks
        if (status != XML_STATUS_OK) {
            XML_Error code = XML_GetErrorCode(parser_);
            Fail(XmlError::Malformed, os::FromUtf8(XML_ErrorString(code)) + L" at line " +
                                    std::to_wstring(XML_GetCurrentLineNumber(parser_)));
            return;
        }
        if (last) {
            FlushText();
            done_ = true;
        }
    }

    // Records the error before XML_StopParser, and with resumable false the parse cannot be
    // resumed; each callback also checks failed_ and returns at once.
    void Stop(XmlError code, std::wstring detail) {
        Fail(code, std::move(detail));
        XML_StopParser(parser_, XML_FALSE);
    }

    // Expat may split one run of text over several calls; the pieces collect in text_ and become
    // one Text node just before the next Start or End node, or at the end of the input.
    void FlushText() {
        if (!text_.empty()) {
            nodes_.push_back(Node{NodeKind::Text, {}, os::FromUtf8(text_)});
            text_.clear();
        }
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<ExpatReader*>(data);
        if (self->failed_) return;
        // depth_ is raised before the check, so with maxDepth 3 the third nested element is
        // accepted and the fourth stops the parse.
        if (++self->depth_ > self->maxDepth_) {
            self->Stop(XmlError::TooDeep, L"elements nested deeper than " +
                                        std::to_wstring(self->maxDepth_));
            return;
        }
        self->FlushText();
        self->nodes_.push_back(Node{NodeKind::Start, os::FromUtf8(name), {}});
    }

    static void XMLCALL OnEnd(void* data, const XML_Char* name) {
        auto* self = static_cast<ExpatReader*>(data);
        if (self->failed_) return;
        --self->depth_;
        self->FlushText();
        self->nodes_.push_back(Node{NodeKind::End, os::FromUtf8(name), {}});
    }

    static void XMLCALL OnText(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<ExpatReader*>(data);
        if (self->failed_) return;
        // Blanks outside the root element are not part of the document.
        if (self->depth_ == 0) return;
        self->text_.append(s, static_cast<size_t>(len));
    }

    // Refuses any document type declaration, whether or not it has an internal subset.
    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int) {
        auto* self = static_cast<ExpatReader*>(data);
        if (self->failed_) return;
        self->Stop(XmlError::Malformed, L"document type declarations are not accepted");
    }

    // A view only: the caller's buffer must outlive the reader.
    std::string_view document_;
    size_t offset_ = 0;
    int maxDepth_;
    int depth_ = 0;
    XML_Parser parser_;
    std::string text_;
};

}  // namespace

std::unique_ptr<Reader> OpenReader(std::string_view document, int maxDepth) {
    return std::make_unique<ExpatReader>(document, maxDepth);
}

}  // namespace bv::xml
