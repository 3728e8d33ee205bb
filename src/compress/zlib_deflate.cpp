/*
 * Compresses a whole buffer into zlib format in one call. Input and output are fed in slices of at
 * most 1 GiB so each count fits zlib's uInt, and the output string doubles whenever it fills.
 */
#include "compress/zlib_deflate.hpp"

#include <zlib.h>

#include <algorithm>

namespace vellomar::compress {

bool zlib_deflate(const unsigned char* data, std::size_t size, int level, std::string& out) {
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) return false;
    // zlib counts in uInt, so very large buffers go in slices.
    constexpr std::size_t slice = std::size_t{1} << 30;
    // Initial room is the bound for the first slice plus a margin; larger inputs rely on the
    // doubling below.
    out.resize(deflateBound(&stream, static_cast<uLong>(std::min(size, slice))) + 64);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK || status == Z_BUF_ERROR) {
        if (stream.avail_in == 0) {
            const std::size_t take = std::min(size - consumed, slice);
            stream.next_in = const_cast<Bytef*>(data + consumed);
            stream.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        if (produced == out.size()) out.resize(out.size() * 2);
        const std::size_t room = std::min(out.size() - produced, slice);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        // Z_FINISH is asked for only once the last slice has been handed to zlib.
        status = deflate(&stream, consumed == size ? Z_FINISH : Z_NO_FLUSH);
        produced += room - stream.avail_out;
        // Z_BUF_ERROR with output room still left means zlib could make no progress, so the loop
        // stops and the result is failure.
        if (status == Z_BUF_ERROR && stream.avail_out != 0) break;
    }
    const bool done = status == Z_STREAM_END;
    // On failure out is emptied rather than left holding partial bytes.
    out.resize(done ? produced : 0);
    deflateEnd(&stream);
    return done;
}

}  // namespace vellomar::compress
