#pragma once
// One-shot zlib-format (RFC 1950) compression of a whole buffer.

#include <cstddef>
#include <string>

namespace vellomar::compress {

// Replaces `out` with the compressed bytes; false when zlib fails.
bool zlib_deflate(const unsigned char* data, std::size_t size, int level, std::string& out);

}  // namespace vellomar::compress
