#pragma once
// Our own PDF writer: the document as ordinary objects, object streams and
// one uncompressed cross-reference stream.

#include <optional>
#include <string>

#include "compress/document.hpp"

namespace vellomar::compress {

// The whole new file. Nothing when an offset, a number or a generation does
// not fit its field of the cross-reference stream (W [1 4 2]): a broken index
// would be worse than keeping the input. Nothing either when the numbering
// would go past what readers can index (8,388,607 objects). `size_hint` is
// the expected length.
std::optional<std::string> save_with_object_streams(Document& document, std::size_t size_hint);

}  // namespace vellomar::compress
