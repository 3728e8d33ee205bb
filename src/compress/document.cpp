#include "compress/document.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFExc.hh>
#include <string_view>
#include <unordered_set>

#include "compress/zlib_deflate.hpp"

namespace vellomar::compress {

namespace {

std::uint64_t key_of(QPDFObjGen id) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32) |
           static_cast<std::uint32_t>(id.getGen());
}

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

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
    const bool all_high =
        std::all_of(mark.begin(), mark.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return all_high ? std::string(mark) : std::string(default_binary_mark);
}

namespace {

// Whether `bytes`, read by a fresh qpdf, has an Encrypt entry in its trailer.
// qpdf sets up decryption while it reads the cross-reference sections and
// throws when the entry is of a form it cannot handle (not a dictionary, an
// unknown security handler, an unsupported revision): the refusal must not
// depend on that. The probe reads a copy in which every "/Encrypt" name is
// renamed to one of the same length, so every offset still holds, and looks
// for the renamed key in the trailer qpdf found.
bool trailer_names_encryption(const Bytes& bytes) {
    constexpr std::string_view key = "/Encrypt";
    constexpr std::string_view renamed = "/Encryq";
    std::string copy(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool any = false;
    for (std::size_t at = copy.find(key); at != std::string::npos; at = copy.find(key, at + 1)) {
        copy.replace(at, key.size(), renamed);
        any = true;
    }
    if (!any) return false;
    try {
        QPDF probe;
        probe.setSuppressWarnings(true);
        probe.setAttemptRecovery(true);
        probe.processMemoryFile("probe", copy.data(), copy.size());
        QPDFObjectHandle trailer = probe.getTrailer();
        return trailer.isDictionary() && trailer.getDictAsMap().count(std::string(renamed)) != 0;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Result<Document> parse_document(const Bytes& input, const std::string& description) {
    Document document;
    document.pdf = std::make_unique<QPDF>();
    QPDF& pdf = *document.pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    try {
        pdf.processMemoryFile(description.c_str(), reinterpret_cast<const char*>(input.data()), input.size());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // Every encrypted document gets the same refusal, whether it needs a
        // password or names a form of encryption qpdf cannot read.
        const auto* qpdf_error = dynamic_cast<const QPDFExc*>(&e);
        const bool needs_password = qpdf_error && qpdf_error->getErrorCode() == qpdf_e_password;
        if (needs_password || trailer_names_encryption(input)) {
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
    document.trailer = trailer.isDictionary() ? trailer.shallowCopy() : QPDFObjectHandle::newDictionary();
    document.encrypted = has_key_even_null(document.trailer, "/Encrypt");
    if (document.encrypted) return document;

    // A file without a catalog is no document; qpdf's own error says so.
    pdf.getRoot();
    drop_cross_reference_keys(document.trailer);
    document.version = pdf.getPDFVersion();
    document.binary_mark = binary_mark_of(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    // New objects are numbered after the highest object the file holds, not
    // after its declared Size: a Size of a hundred million on a small file
    // would give an index that readers refuse to load.
    document.highest_object = highest_present;
    document.input = std::string_view(reinterpret_cast<const char*>(input.data()), input.size());
    return document;
}

void prune_unreachable(Document& document) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<PdfObject> reached;
    // Containers still to scan; an explicit stack, since page trees and
    // outlines of hostile files can nest deeper than the thread's stack.
    std::vector<QPDFObjectHandle> pending;
    document.highest_referenced = 0;
    auto meet = [&](QPDFObjectHandle& value) {
        if (value.isIndirect()) {
            document.highest_referenced =
                std::max(document.highest_referenced, static_cast<std::uint64_t>(value.getObjectID()));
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

    std::sort(reached.begin(), reached.end(), [](const PdfObject& a, const PdfObject& b) { return a.id < b.id; });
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
        if (!document.objects.empty() && document.objects.back().id.getObj() == object.id.getObj()) {
            document.objects.back() = std::move(object);
        } else {
            document.objects.push_back(std::move(object));
        }
    }
}

namespace {

bool is_pdf_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter_or_space(char c) {
    return is_pdf_space(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// Past white space and comments from `pos`.
std::size_t skip_space(std::string_view bytes, std::size_t pos) {
    while (pos < bytes.size()) {
        if (is_pdf_space(bytes[pos])) {
            ++pos;
        } else if (bytes[pos] == '%') {
            while (pos < bytes.size() && !is_line_end(bytes[pos])) ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// Past one token of digits, or npos when there is none.
std::size_t skip_integer(std::string_view bytes, std::size_t pos) {
    const std::size_t start = pos;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') ++pos;
    return pos == start ? std::string_view::npos : pos;
}

bool keyword_at(std::string_view bytes, std::size_t pos, std::string_view keyword) {
    return bytes.substr(pos, keyword.size()) == keyword &&
           (pos + keyword.size() == bytes.size() || is_delimiter_or_space(bytes[pos + keyword.size()]));
}

// Where the body of the indirect object at `offset` begins ("N G obj" skipped),
// or npos when the bytes there are no object header.
std::size_t body_of_object(std::string_view bytes, std::uint64_t offset) {
    if (offset >= bytes.size()) return std::string_view::npos;
    std::size_t pos = skip_space(bytes, static_cast<std::size_t>(offset));
    pos = skip_integer(bytes, pos);
    if (pos == std::string_view::npos) return pos;
    pos = skip_integer(bytes, skip_space(bytes, pos));
    if (pos == std::string_view::npos) return pos;
    pos = skip_space(bytes, pos);
    if (!keyword_at(bytes, pos, "obj")) return std::string_view::npos;
    return skip_space(bytes, pos + 3);
}

// A null read for an object the file lists: lost unless the file really
// holds the null there. qpdf reads an object it cannot parse, one whose
// stream Length refers to itself, or one of an object stream it cannot
// decode as null.
bool null_is_lost(std::string_view bytes, const QPDFXRefEntry& entry) {
    if (entry.getType() != 1) return true;
    const std::size_t body = body_of_object(bytes, static_cast<std::uint64_t>(entry.getOffset()));
    return body == std::string_view::npos || !keyword_at(bytes, body, "null");
}

// A stream read as empty: lost when the file holds bytes after its "stream"
// keyword before the next "endstream" or "endobj" (qpdf treats a stream
// whose end it cannot find as empty).
bool empty_stream_is_lost(std::string_view bytes, const QPDFXRefEntry& entry) {
    if (entry.getType() != 1) return false;
    const std::size_t body = body_of_object(bytes, static_cast<std::uint64_t>(entry.getOffset()));
    if (body == std::string_view::npos) return false;
    std::size_t keyword = bytes.find("stream", body);
    while (keyword != std::string_view::npos && keyword >= 3 && bytes.substr(keyword - 3, 3) == "end") {
        keyword = bytes.find("stream", keyword + 1);
    }
    if (keyword == std::string_view::npos) return false;
    std::size_t data = keyword + 6;
    if (data < bytes.size() && bytes[data] == '\r') ++data;
    if (data < bytes.size() && bytes[data] == '\n') ++data;
    std::size_t end = std::min(bytes.find("endstream", data), bytes.find("endobj", data));
    if (end == std::string_view::npos) end = bytes.size();
    for (std::size_t i = data; i < end; ++i) {
        if (!is_pdf_space(bytes[i])) return true;
    }
    return false;
}

std::uint64_t stored_length(QPDFObjectHandle stream) {
    Pl_Discard discard;
    Pl_Count count("stored length", &discard);
    stream.pipeStreamData(&count, 0, qpdf_dl_none, true);
    return static_cast<std::uint64_t>(count.getCount());
}

}  // namespace

bool loses_input_data(Document& document) {
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = document.pdf->getXRefTable();
    for (PdfObject& object : document.objects) {
        const auto entry = xref.find(object.id);
        if (entry == xref.end()) continue;
        if (object.handle.isNull()) {
            if (null_is_lost(document.input, entry->second)) return true;
        } else if (object.handle.isStream() && stored_length(object.handle) == 0) {
            if (empty_stream_is_lost(document.input, entry->second)) return true;
        }
    }
    return false;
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
        stream.replaceStreamData(deflated, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    }
}

std::string raised_version(std::string_view version) {
    constexpr std::string_view minimum = "1.5";
    return version < minimum ? std::string(minimum) : std::string(version);
}

}  // namespace vellomar::compress
