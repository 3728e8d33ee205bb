#pragma once
// 8-bit interleaved pixel buffers shared by the decoder, the resampler and
// the encoder. A view lets stored samples be used where they lie, without a
// copy into a buffer of our own.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellomar::compress {

struct ImageView {
    const std::uint8_t* data = nullptr;  // rows top to bottom, `channels` bytes per pixel
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;  // 1 (grey) or 3 (RGB)
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    std::vector<std::uint8_t> pixels;

    ImageView view() const { return ImageView{pixels.data(), width, height, channels}; }
};

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

inline std::size_t pixel_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
    return static_cast<std::size_t>(width) * height * channels;
}

}  // namespace vellomar::compress
