#pragma once
// Triangle-filter reduction of 8-bit images: separable, one pass per axis,
// single precision, rounded only at the end.

#include <cstdint>

#include "compress/image_buffer.hpp"

namespace vellomar::compress {

// The size of a w × h image fitted into a max_side × max_side box with its
// aspect ratio kept; sides round half away from zero and are at least 1.
// An image that already fits keeps its size.
ImageSize fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Scales `source` to `target`, which must be no larger than the source along
// either axis (the filter here only reduces).
Image resize_triangle(const ImageView& source, ImageSize target);

}  // namespace vellomar::compress
