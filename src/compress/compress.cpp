#include "compress/compress.hpp"

#include <exception>
#include <filesystem>
#include <new>
#include <optional>

#include "common/file_io.hpp"
#include "compress/document.hpp"
#include "compress/image_pass.hpp"
#include "compress/writer.hpp"

namespace vellomar::compress {

namespace {

Result<Bytes> read_input(const std::string& input) {
    return read_whole_file(input);
}

Result<Document> parse_input(const Bytes& bytes, const std::string& input) {
    // qpdf names the file in its messages; the base name is what the user knows.
    return parse_document(bytes, std::filesystem::path(input).filename().string());
}

Result<void> refuse_encrypted(const Document& document) {
    if (document.encrypted) return make_error("encrypted");
    return {};
}

std::uint32_t run_image_pass(Document& document, CompressLevel level) {
    const std::optional<LevelSettings> settings = level_settings(level);
    if (!settings) return 0;
    // The walk from the trailer resolves what a reader reaches before the
    // pass looks at every object: in a damaged file the order of resolution
    // decides what qpdf recovers.
    try {
        prune_unreachable(document);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return 0;  // the rewrite meets the same damage and keeps the input
    }
    return recompress_images(*document.pdf, *settings);
}

void raise_version(Document& document) {
    document.version = raised_version(document.version);
}

// The phases that change and write the document. Nothing when the rewrite
// would lose an object or stream data the input holds, or when qpdf cannot
// read part of the document it accepted at parsing: the input bytes are then
// the output, which loses nothing.
std::optional<std::string> rewrite(Document& document, const Bytes& input) {
    try {
        prune_unreachable(document);
        if (loses_input_data(document)) return std::nullopt;
        deflate_unfiltered_streams(document);
        raise_version(document);
        return save_with_object_streams(document, input.size());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The rewrite only when it is strictly shorter (and could be indexed at all).
bool rewrite_wins(const std::optional<std::string>& rewritten, const Bytes& input) {
    return rewritten && rewritten->size() < input.size();
}

Result<void> write_output(const std::string& output, const std::optional<std::string>& rewritten, const Bytes& input,
                          bool use_rewrite) {
    if (use_rewrite) {
        return write_file_atomically(output, reinterpret_cast<const std::uint8_t*>(rewritten->data()),
                                     rewritten->size());
    }
    return write_file_atomically(output, input);
}

CompressResult report(const Bytes& input, const std::optional<std::string>& rewritten, bool use_rewrite,
                      std::uint32_t images) {
    CompressResult result;
    result.before = input.size();
    result.after = use_rewrite ? rewritten->size() : input.size();
    result.images = images;
    result.kept_original = !use_rewrite;
    return result;
}

Result<CompressResult> run_phases(const std::string& input, const std::string& output, CompressLevel level) {
    Result<Bytes> bytes = read_input(input);
    if (!bytes) return std::move(bytes).take_error();
    Result<Document> document = parse_input(*bytes, input);
    if (!document) return std::move(document).take_error();
    if (Result<void> refused = refuse_encrypted(*document); !refused) {
        return std::move(refused).take_error();
    }
    const std::uint32_t images = run_image_pass(*document, level);
    const std::optional<std::string> rewritten = rewrite(*document, *bytes);
    const bool use_rewrite = rewrite_wins(rewritten, *bytes);
    if (Result<void> written = write_output(output, rewritten, *bytes, use_rewrite); !written) {
        return std::move(written).take_error();
    }
    return report(*bytes, rewritten, use_rewrite, images);
}

}  // namespace

Result<CompressResult> compress_pdf_file(const std::string& input, const std::string& output, CompressLevel level) {
    // qpdf reports damage it cannot get past by throwing; here its message
    // becomes the job's error text. Running out of memory ends this job
    // only: the process, and the user's other work in it, carry on.
    try {
        return run_phases(input, output, level);
    } catch (const std::bad_alloc&) {
        return make_error(std::string(out_of_memory_text));
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace vellomar::compress
