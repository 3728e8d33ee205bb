#pragma once
// The image pass of the engine: recompresses image streams in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "compress/compress.hpp"
#include "compress/image_buffer.hpp"

namespace vellomar::compress {

struct LevelSettings {
    std::uint8_t quality;
    std::uint32_t max_side;
};

// The settings of a level that recompresses images; none for "light".
std::optional<LevelSettings> level_settings(CompressLevel level);

// Returns how many image streams were replaced. Never throws: an image that
// cannot be handled is left as it was.
std::uint32_t recompress_images(QPDF& pdf, const LevelSettings& settings);

// The pieces of the pass, each usable on its own.

enum class ImageSourceKind : std::uint8_t { Raw, Flate, Jpeg };

// Images larger than this (width × height) are left alone.
inline constexpr std::uint64_t kMaxImagePixels = 80'000'000;

// The value of `key` followed through references when it is an integer.
std::optional<std::int64_t> dict_integer(QPDF& pdf, QPDFObjectHandle dict, const std::string& key);

// 1 (grey) or 3 (RGB) for the colour spaces the pass can write back.
std::optional<std::uint8_t> color_components(QPDF& pdf, QPDFObjectHandle color_space);

// How the stream's Filter entry stores the samples, when the pass can read it.
std::optional<ImageSourceKind> image_source_kind(QPDFObjectHandle dict);

// What the selection rules learn about an image the pass takes up.
struct ImageSelection {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t components = 0;
    ImageSourceKind source = ImageSourceKind::Raw;
};

// Applies the selection rules to one object of the document; decodes nothing.
std::optional<ImageSelection> select_image(QPDF& pdf, QPDFObjectHandle object);

// The pixels of a selected image, with `components` channels: the stored or
// inflated bytes cut to the expected length (stored bytes are used where they
// lie), or the decoded JPEG with its own size.
struct ImagePixels {
    std::uint64_t stored_length = 0;  // bytes of the stream as stored
    std::shared_ptr<Buffer> stored;   // owns the view's bytes for a stream read as it is
    Image decoded;                    // owns them otherwise
    ImageView view;
};

// Nothing when the samples cannot be had.
std::optional<ImagePixels> read_image_pixels(QPDFObjectHandle stream, const ImageSelection& selection);

// The size an image of the dictionary's size is scaled to, or nothing when it
// already fits the level's box.
std::optional<ImageSize> scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// A new stream replaces the stored one only when it is below 90 % of it.
bool worth_replacing(std::uint64_t new_length, std::uint64_t stored_length);

}  // namespace vellomar::compress
