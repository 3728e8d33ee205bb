/*
 * Builds a new PDF file from a Document. Objects that must stay top-level are written in place as
 * "n g obj". All other non-stream objects are packed, up to 100 at a time, into zlib-compressed
 * object streams numbered above every number already in use. One uncompressed cross-reference
 * stream ends the file. FileWriter builds the file in one string and records an xref entry for
 * each object at the moment it writes it. finish must come last: it sorts those entries, adds its
 * own, and writes the index and tail. Object streams in the input are dropped, since their members
 * are written again.
 */
#include "compress/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "compress/zlib_deflate.hpp"

namespace vellomar::compress {

namespace {

// Caps the members of one object stream, so 250 eligible objects give streams of 100, 100 and 50.
constexpr std::size_t objects_per_stream = 100;
// Largest values that fit the 4-byte and 2-byte fields of the W [1 4 2] rows written by finish.
constexpr std::uint64_t max_field4 = 0xFFFFFFFFu;
constexpr std::uint64_t max_field2 = 0xFFFFu;
// The most indirect objects a PDF may hold (ISO 32000-1, Annex C): readers
// size their tables by the object numbers, and poppler refuses an index that
// goes much beyond this.
constexpr std::uint64_t max_object_number = 8'388'607;

// One row of the cross-reference stream, kept with its object number so finish can sort the rows
// and group consecutive numbers into Index runs.
struct XrefEntry {
    std::uint64_t number;
    std::uint8_t type;    // 1: at an offset, 2: inside an object stream
    std::uint64_t field;  // offset, or the object stream's number
    std::uint64_t index;  // generation, or the position in the object stream
};

// Writes plain decimal digits with no padding; 24 chars hold the 20 digits of any uint64.
void append_number(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Writes the low `width` bytes of value, most significant first: with width 4, 0x1234 becomes 00
// 00 12 34. Higher bytes are dropped, so finish checks each value against max_field4 and
// max_field2 before calling this.
void append_big_endian(std::string& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The Type of a dictionary, or of a stream's dictionary.
bool has_type(QPDFObjectHandle& object, const char* type) {
    // A stream keeps its Type in its dictionary, so a stream is looked through to that dictionary.
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    return dict.getKey("/Type").isNameAndEquals(type);
}

// dropped objects are left out of the output, eligible ones go into new object streams, and
// ordinary ones are written top-level.
enum class Group { dropped, eligible, ordinary };

struct Grouping {
    QPDFObjGen encryption_dictionary;
    bool linearized = false;
};

// Scans the document once for the two facts group_of needs for every object: which object is the
// encryption dictionary, and whether any dictionary carries /Linearized.
Grouping grouping_of(Document& document) {
    Grouping grouping;
    QPDFObjectHandle encrypt = document.trailer.getKey("/Encrypt");
    if (encrypt.isIndirect()) grouping.encryption_dictionary = encrypt.getObjGen();
    grouping.linearized = std::any_of(document.objects.begin(), document.objects.end(), [](PdfObject& object) {
        return object.handle.isDictionary() && object.handle.hasKey("/Linearized");
    });
    return grouping;
}

// Streams cannot live inside an object stream. Old object streams are dropped because their
// members are written again on their own.
Group group_of(PdfObject& object, const Grouping& grouping) {
    QPDFObjectHandle& handle = object.handle;
    if (handle.isStream()) {
        return has_type(handle, "/ObjStm") ? Group::dropped : Group::ordinary;
    }
    // Members of an object stream implicitly have generation 0, and the encryption dictionary must
    // be readable before anything is decrypted, so both stay top-level.
    if (object.id.getGen() != 0 || object.id == grouping.encryption_dictionary) {
        return Group::ordinary;
    }
    // Cross-reference dictionaries, object stream dictionaries and, in a linearized file, the
    // catalog are also kept top-level.
    if (handle.isDictionary() && (has_type(handle, "/XRef") || has_type(handle, "/ObjStm") ||
                                  (grouping.linearized && has_type(handle, "/Catalog")))) {
        return Group::ordinary;
    }
    return Group::eligible;
}

// out_ is the whole file. Each write records its xref entry at the current out_.size() before
// appending, so the entry's offset points at the "n g obj" line.
class FileWriter {
public:
    explicit FileWriter(std::size_t expected_size) { out_.reserve(expected_size); }

    std::string& out() { return out_; }

    void header(const std::string& version, const std::string& binary_mark) {
        out_ += "%PDF-";
        out_ += version;
        out_ += "\n%";
        out_ += binary_mark;
        out_ += '\n';
    }

    // Booleans, numbers and null get a space on each side and names one after them. Strings,
    // arrays and dictionaries end in their own closing delimiter.
    void ordinary_object(PdfObject& object) {
        record(object.id.getObj(), 1, out_.size(), static_cast<std::uint64_t>(object.id.getGen()));
        open_object(object.id.getObj(), object.id.getGen());
        QPDFObjectHandle& handle = object.handle;
        switch (handle.getTypeCode()) {
            case ::ot_boolean:
            case ::ot_integer:
            case ::ot_real:
            case ::ot_null:
                out_ += ' ';
                out_ += handle.unparseResolved();
                out_ += ' ';
                break;
            case ::ot_name:
                out_ += handle.unparseResolved();
                out_ += ' ';
                break;
            case ::ot_string:
            case ::ot_array:
            case ::ot_dictionary:
                out_ += handle.unparseResolved();
                break;
            case ::ot_stream:
                stream_object(handle);
                out_ += ' ';
                break;
            default:
                // Nothing of the document's own kinds: what damage left in
                // place of an object reads as null.
                out_ += " null ";
                break;
        }
        close_object();
    }

    // The member at position i is recorded as type 2 with this stream's number and index i.
    // Offsets in the header count from the start of the body.
    void object_stream(std::uint64_t number, std::vector<PdfObject*>& members) {
        std::string header;
        std::string body;
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            PdfObject& member = *members[i];
            record(member.id.getObj(), 2, number, i);
            if (i != 0) header += ' ';
            append_number(header, static_cast<std::uint64_t>(member.id.getObj()));
            header += ' ';
            append_number(header, offset);
            const std::size_t before = body.size();
            body += member.handle.unparseResolved();
            body += ' ';
            offset += body.size() - before;
        }
        // First is where the body starts: members 5 and 9, each unparsed as "<<>>" plus a space,
        // give header "5 0 9 5" (7 bytes), so First is 8, counting the separating space.
        const std::size_t first = header.size() + 1;
        header += ' ';
        header += body;
        std::string compressed;
        // A compression failure is only remembered here. finish then refuses the whole file.
        if (!zlib_deflate(reinterpret_cast<const unsigned char*>(header.data()), header.size(), 6, compressed)) {
            failed_ = true;
        }

        // The object stream itself is a top-level object, recorded as type 1 at the current offset
        // with generation 0.
        record(number, 1, out_.size(), 0);
        open_object(number, 0);
        out_ += "<< /Type /ObjStm /N ";
        append_number(out_, members.size());
        out_ += " /First ";
        append_number(out_, first);
        out_ += " /Filter /FlateDecode /Length ";
        append_number(out_, compressed.size());
        out_ += " >>";
        stream_body(compressed.data(), compressed.size());
        out_ += ' ';
        close_object();
    }

    // The cross-reference stream and the tail; false when a field overflows
    // or an object stream could not be compressed.
    bool finish(std::uint64_t number, QPDFObjectHandle trailer) {
        if (failed_) return false;
        // The xref stream records itself first, so its own row is in the table and startxref
        // points at it.
        const std::uint64_t start = out_.size();
        record(number, 1, start, 0);
        std::sort(entries_.begin(), entries_.end(),
                  [](const XrefEntry& a, const XrefEntry& b) { return a.number < b.number; });

        QPDFObjectHandle index = QPDFObjectHandle::newArray();
        std::string table;
        table.reserve(entries_.size() * 7);
        // Sorted entries are split into runs of consecutive numbers, and each run adds "first
        // count" to Index: numbers 1, 2, 3, 7 give Index [1 3 7 1]. Numbers outside every run get
        // no row.
        for (std::size_t i = 0; i < entries_.size();) {
            std::size_t run_end = i + 1;
            while (run_end < entries_.size() && entries_[run_end].number == entries_[run_end - 1].number + 1) {
                ++run_end;
            }
            index.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(entries_[i].number)));
            index.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(run_end - i)));
            for (; i < run_end; ++i) {
                const XrefEntry& entry = entries_[i];
                // Instead of writing a cut-off value, finish gives up when a row's offset or
                // stream number needs more than 4 bytes or its generation or position more than 2.
                if (entry.number > max_field4 || entry.field > max_field4 || entry.index > max_field2) {
                    return false;
                }
                // Each row is 7 bytes (type, 4-byte field, 2-byte index), matching /W [1 4 2].
                table.push_back(static_cast<char>(entry.type));
                append_big_endian(table, entry.field, 4);
                append_big_endian(table, entry.index, 2);
            }
        }

        // The input trailer is the base, so its other keys carry over. /Filter is removed because
        // the table is written uncompressed.
        QPDFObjectHandle dict = trailer.shallowCopy();
        dict.removeKey("/Filter");
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
        // Size is one past the highest number in the file, which is the xref stream's own.
        dict.replaceKey("/Size", QPDFObjectHandle::newInteger(static_cast<long long>(number + 1)));
        dict.replaceKey("/W", QPDFObjectHandle::parse("[ 1 4 2 ]"));
        dict.replaceKey("/Index", index);
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(table.size())));

        open_object(number, 0);
        out_ += dict.unparse();
        stream_body(table.data(), table.size());
        out_ += ' ';
        close_object();
        out_ += "\nstartxref\n";
        append_number(out_, start);
        out_ += "\n%%EOF";
        return true;
    }

private:
    void record(std::uint64_t number, std::uint8_t type, std::uint64_t field, std::uint64_t index) {
        entries_.push_back(XrefEntry{number, type, field, index});
    }

    void open_object(std::uint64_t number, std::uint64_t generation) {
        append_number(out_, number);
        out_ += ' ';
        append_number(out_, generation);
        out_ += " obj\n";
    }

    void close_object() { out_ += "\nendobj\n"; }

    void stream_body(const char* data, std::size_t size) {
        out_ += "stream\n";
        out_.append(data, size);
        out_ += "\nendstream";
    }

    // The raw, still-encoded bytes are copied, so the dictionary's filters still describe them.
    void stream_object(QPDFObjectHandle& stream) {
        const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
        QPDFObjectHandle dict = stream.getDict();
        // The length written is always the length of the bytes written: an
        // indirect or damaged Length of the input must not survive.
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(raw->getSize())));
        out_ += dict.unparse();
        stream_body(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    }

    std::string out_;
    std::vector<XrefEntry> entries_;
    bool failed_ = false;
};

}  // namespace

std::optional<std::string> save_with_object_streams(Document& document, std::size_t size_hint) {
    const Grouping grouping = grouping_of(document);
    std::vector<PdfObject*> ordinary;
    std::vector<PdfObject*> eligible;
    // New numbers start above the document's recorded highest, the highest referenced and each
    // object's own number, so none collides with an existing object or a dangling reference.
    std::uint64_t highest = std::max(document.highest_object, document.highest_referenced);
    for (PdfObject& object : document.objects) {
        highest = std::max(highest, static_cast<std::uint64_t>(object.id.getObj()));
        switch (group_of(object, grouping)) {
            case Group::ordinary:
                ordinary.push_back(&object);
                break;
            case Group::eligible:
                eligible.push_back(&object);
                break;
            case Group::dropped:
                break;
        }
    }

    FileWriter writer(size_hint);
    writer.header(document.version, document.binary_mark);
    for (PdfObject* object : ordinary) writer.ordinary_object(*object);

    // With highest 40 and 250 eligible objects, the object streams become 41, 42 and 43, and the
    // xref stream 44.
    std::uint64_t next_number = highest + 1;
    for (std::size_t first = 0; first < eligible.size(); first += objects_per_stream) {
        const std::size_t last = std::min(first + objects_per_stream, eligible.size());
        std::vector<PdfObject*> members(eligible.begin() + static_cast<std::ptrdiff_t>(first),
                                        eligible.begin() + static_cast<std::ptrdiff_t>(last));
        writer.object_stream(next_number++, members);
    }
    // next_number is now the xref stream's number, the highest in the file, and it is checked
    // before finish writes anything more.
    if (next_number > max_object_number) return std::nullopt;
    if (!writer.finish(next_number, document.trailer)) return std::nullopt;
    return std::move(writer.out());
}

}  // namespace vellomar::compress
