/*
 * Looks up embedded front-end files by path, inflates their Brotli data into a byte buffer, and
 * picks a content type from the path's suffix. find_asset relies on the table's entries being
 * sorted by path, and decompress_asset inflates one whole entry per call.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace vellomar::shell {

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
    // Binary search by path. lower_bound can stop at the spot where the path would be inserted, so
    // the equality check below turns a near miss such as "/a.j" into null.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == table.entries.end() || it->path != path) return nullptr;
    return &*it;
}

Result<Bytes> decompress_asset(const AssetEntry& entry) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return make_error("brotli: out of memory");
    Bytes out;
    std::size_t available_in = entry.brotli.size();
    const std::uint8_t* next_in = entry.brotli.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Output passes through a 64 KiB stack buffer, and each filled part is appended. The loop
    // repeats only while the decoder reports that the buffer ran out.
    std::uint8_t chunk[64 * 1024];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Every other end result counts as corruption, including input that stops short, because all
    // input was handed over at once.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return make_error("corrupt embedded asset " + std::string(entry.path));
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    struct Kind {
        std::string_view suffix, mime;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".bcmap", "application/octet-stream"},
        {".pfb", "application/octet-stream"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
    };
    // The first suffix that matches, in table order, wins; "x.mjs" does not end with ".js", hence
    // its own row.
    for (const auto& k : kinds)
        if (path.ends_with(k.suffix)) return k.mime;
    return "application/octet-stream";
}

}  // namespace vellomar::shell
