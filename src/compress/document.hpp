#pragma once
// The document as the rewrite sees it: qpdf's object model plus what the
// writer needs from the input file itself (version, binary mark, numbering).

#include <cstdint>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace vellomar::compress {

struct PdfObject {
    QPDFObjGen id;
    QPDFObjectHandle handle;
};

struct Document {
    // qpdf reads the input bytes in place, so they must outlive it; the job
    // keeps them anyway as its fallback output.
    std::unique_ptr<QPDF> pdf;
    // The trailer without the keys that describe the input's own
    // cross-reference sections.
    QPDFObjectHandle trailer;
    std::string version;
    std::string binary_mark;
    // The highest object number the input holds.
    std::uint64_t highest_object = 0;
    // The highest object number any reachable reference names (filled by
    // the prune phase): new objects must not take the number of a missing
    // object that a reference still names.
    std::uint64_t highest_referenced = 0;
    bool encrypted = false;
    // The input bytes the document was read from.
    std::string_view input;
    // Filled by the prune phase: the reachable objects, ascending.
    std::vector<PdfObject> objects;
};

// The default binary mark when the input has no usable binary comment.
inline constexpr std::string_view default_binary_mark = "\xBB\xAD\xC0\xDE";

// Parses `input` (which must outlive the document). A file that needs a
// password is returned as an encrypted document, not as an error.
Result<Document> parse_document(const Bytes& input, const std::string& description);

// The bytes after "%" of the comment line that follows the header, when they
// are all 0x80 or above; otherwise the default mark.
std::string binary_mark_of(std::string_view input);

// Keeps in `document.objects` only the objects reachable from the trailer.
void prune_unreachable(Document& document);

// Whether writing `document.objects` would lose what the input holds: an
// object the file lists but qpdf read as null (a stream whose Length refers
// to itself, an object it could not parse), or a stream read as empty whose
// bytes are in the file (no "endstream" where qpdf looked for one).
bool loses_input_data(Document& document);

// Deflates every stream without a Filter entry when that saves more than
// 19 bytes.
void deflate_unfiltered_streams(Document& document);

// "1.4" and "1.10" give "1.5"; "1.5" and later stay.
std::string raised_version(std::string_view version);

}  // namespace vellomar::compress
