#pragma once
// JPEG decoding and baseline encoding through libjpeg-turbo.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "compress/image_buffer.hpp"

namespace vellomar::compress {

// Decoding that would need more memory than this is refused before any
// sample is decoded.
inline constexpr std::uint64_t kJpegDecodeMemoryLimit = 512ull * 1024 * 1024;

// Reads a JPEG row by row, so a large one can be reduced while it is decoded
// without holding all its samples. Rows come out as 8-bit samples with
// `channels` per pixel (see decode_jpeg). Any failure is final: ok() turns
// false and error() says why.
class JpegReader {
public:
    JpegReader(const std::uint8_t* data, std::size_t size, std::uint8_t channels,
               std::optional<bool> color_transform = std::nullopt);
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    bool ok() const;
    const std::string& error() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    // Decodes the next row into `row` (width × channels bytes).
    bool next_row(std::uint8_t* row);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Decodes `data` into 8-bit samples with `channels` per pixel (1: grey,
// 3: RGB); a three-channel JPEG becomes grey through its luma, a grey one
// becomes RGB by repetition. Four-channel (CMYK, YCCK) JPEGs are refused,
// as are damaged ones. `color_transform`, when given, says whether three
// stored components are YCbCr (true) or RGB (false), overriding the markers.
Result<Image> decode_jpeg(const std::uint8_t* data, std::size_t size, std::uint8_t channels,
                          std::optional<bool> color_transform = std::nullopt);

// Encodes a baseline JFIF 1.02 JPEG: scaled standard quantisation tables,
// standard Huffman tables, no subsampling, SOF0 before the tables.
Result<std::vector<std::uint8_t>> encode_jpeg(const ImageView& image, std::uint8_t quality);

}  // namespace vellomar::compress
