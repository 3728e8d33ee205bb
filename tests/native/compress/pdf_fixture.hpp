#pragma once
// Small PDFs made in code for the engine's tests, and helpers to read the
// engine's outputs back.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"

namespace vellomar::compress::fixture {

struct RawObject {
    int number;
    int generation;
    std::string body;  // what stands between "obj" and "endobj"
};

// A classic PDF (cross-reference table) written byte by byte, so a test can
// give it any version, numbering, generation or damage it needs.
inline std::string classic_pdf(const std::vector<RawObject>& objects, std::string_view trailer,
                               std::string_view version = "1.4", std::string_view second_line = "%\xE2\xE3\xCF\xD3") {
    std::string out = "%PDF-" + std::string(version) + "\n" + std::string(second_line) + "\n";
    int size = 1;
    std::vector<std::pair<long, int>> offsets;  // by object number
    for (const RawObject& object : objects) size = std::max(size, object.number + 1);
    offsets.assign(static_cast<std::size_t>(size), {-1, 0});
    for (const RawObject& object : objects) {
        offsets[static_cast<std::size_t>(object.number)] = {static_cast<long>(out.size()), object.generation};
        out += std::to_string(object.number) + " " + std::to_string(object.generation) + " obj\n" + object.body +
               "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n";
    char line[32];
    for (int i = 0; i < size; ++i) {
        const auto [offset, generation] = offsets[static_cast<std::size_t>(i)];
        if (offset < 0) {
            std::snprintf(line, sizeof line, "%010d %05d f\r\n", 0, i == 0 ? 65535 : 0);
        } else {
            std::snprintf(line, sizeof line, "%010ld %05d n\r\n", offset, generation);
        }
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " " + std::string(trailer) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A stream object body holding `data` with the extra dictionary entries.
inline std::string stream_body(std::string_view data, std::string_view entries = "") {
    return "<< /Length " + std::to_string(data.size()) + " " + std::string(entries) + " >>\nstream\n" +
           std::string(data) + "\nendstream";
}

// Text that deflates well, so the rewrite of a fixture holding it is smaller.
inline std::string compressible_text(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += "BT /F1 12 Tf 72 712 Td (Hello) Tj ET\n";
    return text;
}

// The file QPDFWriter makes of a document, after `configure` set it up.
inline std::string qpdf_written(QPDF& pdf, const std::function<void(QPDFWriter&)>& configure = {}) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    if (configure) configure(writer);
    writer.write();
    Buffer* buffer = writer.getBuffer();
    std::string bytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    delete buffer;
    return bytes;
}

// A parsed copy of bytes; the bytes stay owned by the returned holder.
struct Parsed {
    std::shared_ptr<std::string> bytes;
    std::shared_ptr<QPDF> pdf;
};

inline Parsed parse_bytes(std::string bytes) {
    Parsed parsed{std::make_shared<std::string>(std::move(bytes)), std::make_shared<QPDF>()};
    parsed.pdf->setSuppressWarnings(true);
    parsed.pdf->processMemoryFile("parsed", parsed.bytes->data(), parsed.bytes->size());
    return parsed;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellomar-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(std::string_view name) const { return (path_ / name).string(); }

    std::string write(std::string_view name, std::string_view bytes) const {
        const std::string path = file(name);
        const Result<void> written =
            write_file_atomically(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (!written) throw std::runtime_error(written.error());
        return path;
    }

    std::string read(std::string_view name) const {
        Result<Bytes> bytes = read_whole_file(file(name));
        if (!bytes) throw std::runtime_error(bytes.error());
        return std::string(bytes->begin(), bytes->end());
    }

private:
    std::filesystem::path path_;
};

}  // namespace vellomar::compress::fixture
