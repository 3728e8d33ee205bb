#include "compress/document.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <qpdf/QPDFExc.hh>
#include <unordered_set>

#include "compress/zlib_deflate.hpp"

namespace vellomar::compress {

namespace {

std::uint64_t key_of(QPDFObjGen id) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32) |
           static_cast<std::uint32_t>(id.getGen());
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Keys of a cross-reference section that must not reach the new one: the
// links to the input's older sections, and what described the input's own
// cross-reference stream (the writer sets Type, Size, W, Index and Length
// afresh).
void drop_cross_reference_keys(QPDFObjectHandle& trailer) {
    const bool from_stream = trailer.getKey("/Type").isNameAndEquals("/XRef");
    trailer.removeKey("/Prev");
    trailer.removeKey("/XRefStm");
    if (from_stream) {
        for (const char* key : {"/Type", "/Filter", "/DecodeParms", "/Length", "/W", "/Index"}) {
            trailer.removeKey(key);
        }
    }
}

std::uint64_t declared_highest_object(QPDFObjectHandle trailer) {
    QPDFObjectHandle size = trailer.getKey("/Size");
    if (!size.isInteger()) return 0;
    const long long value = size.getIntValue();
    return value > 1 ? static_cast<std::uint64_t>(value - 1) : 0;
}

bool has_key_even_null(QPDFObjectHandle dict, const std::string& key) {
    if (dict.hasKey(key)) return true;
    // qpdf hides keys whose value is null; only the full map shows them.
    return dict.getDictAsMap().count(key) != 0;
}

}  // namespace

std::string binary_mark_of(std::string_view input) {
    const std::size_t header = input.substr(0, 1024 + 5).find("%PDF-");
    if (header == std::string_view::npos) return std::string(default_binary_mark);
    std::size_t pos = header;
    while (pos < input.size() && !is_line_end(input[pos])) ++pos;
    if (pos < input.size() && input[pos] == '\r') ++pos;
    if (pos < input.size() && input[pos] == '\n') ++pos;
    if (pos >= input.size() || input[pos] != '%') return std::string(default_binary_mark);
    const std::size_t start = pos + 1;
    std::size_t end = start;
    while (end < input.size() && !is_line_end(input[end])) ++end;
    const std::string_view mark = input.substr(start, end - start);
    const bool all_high = std::all_of(mark.begin(), mark.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return all_high ? std::string(mark) : std::string(default_binary_mark);
}

Result<Document> parse_document(const Bytes& input, const std::string& description) {
    Document document;
    document.pdf = std::make_unique<QPDF>();
    QPDF& pdf = *document.pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    try {
        pdf.processMemoryFile(description.c_str(), reinterpret_cast<const char*>(input.data()),
                              input.size());
    } catch (const QPDFExc& e) {
        // A file that needs a password is an encrypted document, not a
        // broken one: it gets the same refusal as one that opens.
        if (e.getErrorCode() == qpdf_e_password) {
            document.encrypted = true;
            return document;
        }
        return make_error(e.what());
    }

    if (pdf.isEncrypted()) {
        document.encrypted = true;
        return document;
    }
    // Objects are resolved later, from the trailer down, as a reader would:
    // in a damaged file the order decides what qpdf recovers.
    std::uint64_t highest_present = 0;
    for (const auto& [id, entry] : pdf.getXRefTable()) {
        highest_present = std::max(highest_present, static_cast<std::uint64_t>(id.getObj()));
    }
    QPDFObjectHandle trailer = pdf.getTrailer();
    document.trailer =
        trailer.isDictionary() ? trailer.shallowCopy() : QPDFObjectHandle::newDictionary();
    document.encrypted = has_key_even_null(document.trailer, "/Encrypt");
    if (document.encrypted) return document;

    // A file without a catalog is no document; qpdf's own error says so.
    pdf.getRoot();
    drop_cross_reference_keys(document.trailer);
    document.version = pdf.getPDFVersion();
    document.binary_mark =
        binary_mark_of(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    document.highest_object = std::max(declared_highest_object(trailer), highest_present);
    return document;
}

void prune_unreachable(Document& document) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<PdfObject> reached;
    // Containers still to scan; an explicit stack, since page trees and
    // outlines of hostile files can nest deeper than the thread's stack.
    std::vector<QPDFObjectHandle> pending;
    auto meet = [&](QPDFObjectHandle& value) {
        if (value.isIndirect()) {
            if (!seen.insert(key_of(value.getObjGen())).second) return;
            reached.push_back(PdfObject{value.getObjGen(), value});
            pending.push_back(value);
        } else if (value.isArray() || value.isDictionary()) {
            pending.push_back(value);
        }
    };
    auto scan_dictionary = [&](QPDFObjectHandle dict) {
        for (auto& [key, value] : dict.getDictAsMap()) meet(value);
    };

    scan_dictionary(document.trailer);
    while (!pending.empty()) {
        QPDFObjectHandle current = std::move(pending.back());
        pending.pop_back();
        switch (current.getTypeCode()) {
            case ::ot_array: {
                const int count = current.getArrayNItems();
                for (int i = 0; i < count; ++i) {
                    QPDFObjectHandle item = current.getArrayItem(i);
                    meet(item);
                }
                break;
            }
            case ::ot_dictionary:
                scan_dictionary(current);
                break;
            case ::ot_stream:
                scan_dictionary(current.getDict());
                break;
            default:
                break;
        }
    }

    std::sort(reached.begin(), reached.end(),
              [](const PdfObject& a, const PdfObject& b) { return a.id < b.id; });
    std::optional<std::map<QPDFObjGen, QPDFXRefEntry>> xref;
    document.objects.clear();
    for (PdfObject& object : reached) {
        // A reference to an object the file lacks reads as null and points
        // nowhere; such a null is no object of the document.
        if (object.handle.isNull()) {
            if (!xref) xref = document.pdf->getXRefTable();
            if (xref->count(object.id) == 0) continue;
        }
        // One object per number in a cross-reference section: when damage
        // left two generations of a number, the later generation wins.
        if (!document.objects.empty() &&
            document.objects.back().id.getObj() == object.id.getObj()) {
            document.objects.back() = std::move(object);
        } else {
            document.objects.push_back(std::move(object));
        }
    }
}

void deflate_unfiltered_streams(Document& document) {
    for (PdfObject& object : document.objects) {
        QPDFObjectHandle& stream = object.handle;
        if (!stream.isStream() || has_key_even_null(stream.getDict(), "/Filter")) continue;
        const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
        std::string deflated;
        if (!zlib_deflate(raw->getBuffer(), raw->getSize(), 9, deflated)) continue;
        if (deflated.size() + 19 >= raw->getSize()) continue;
        // DecodeParms of a stream without a filter describe nothing; left
        // in place they would apply to the new Flate data and garble it.
        stream.replaceStreamData(deflated, QPDFObjectHandle::newName("/FlateDecode"),
                                 QPDFObjectHandle::newNull());
    }
}

std::string raised_version(std::string_view version) {
    constexpr std::string_view minimum = "1.5";
    return version < minimum ? std::string(minimum) : std::string(version);
}

}  // namespace vellomar::compress
