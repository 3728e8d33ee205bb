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

// Supplies the rows of an image being reduced. Rows are asked for in
// windows that never move backwards; every row of one window stays readable
// until the next row beyond it is asked for, and at most
// `resize_window_rows` rows are in use at once.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const std::uint8_t* row(std::uint32_t y) = 0;
};

// How many consecutive source rows a reduction from `source_height` to
// `target_height` rows holds at once.
std::uint32_t resize_window_rows(std::uint32_t source_height, std::uint32_t target_height);

// The memory a reduction needs beyond the source and the result: the weights
// of both axes and one row of unrounded samples of the source's width. Only
// images of extreme shape (a row of millions of pixels) need much.
std::uint64_t resize_working_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t channels, ImageSize target);

// Scales the `width` × `height` image that `rows` supplies to `target`, as
// resize_triangle below.
Image resize_triangle(RowSource& rows, std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                      ImageSize target);

// Scales `source` to `target`, which must be no larger than the source along
// either axis (the filter here only reduces).
Image resize_triangle(const ImageView& source, ImageSize target);

}  // namespace vellomar::compress
