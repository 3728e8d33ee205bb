#include "compress/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vellomar::compress {

ImageSize fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    if (std::max(width, height) <= max_side || width == 0 || height == 0) return {width, height};
    const double r = std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
    auto side = [r](std::uint32_t n) {
        const double scaled = std::round(static_cast<double>(n) * r);
        return static_cast<std::uint32_t>(std::max(1.0, scaled));
    };
    return {side(width), side(height)};
}

namespace {

// The weights of one axis, computed once. Every output sample gets the same
// number of taps (`taps`): windows are shifted inside the image and padded
// with zero weights, so the inner loops have a fixed length. Adding a zero
// product leaves a float sum unchanged, so padding does not alter results.
struct AxisWeights {
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> start;  // first input sample of each output sample
    std::vector<float> weights;        // taps per output sample
};

float triangle(float x) {
    const float a = std::fabs(x);
    return a < 1.0f ? 1.0f - a : 0.0f;
}

AxisWeights axis_weights(std::uint32_t in_size, std::uint32_t out_size) {
    const float s = static_cast<float>(in_size) / static_cast<float>(out_size);
    const auto last = static_cast<std::int64_t>(in_size) - 1;
    AxisWeights axis;
    std::vector<std::int64_t> lo(out_size), hi(out_size);
    std::uint32_t widest = 1;
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const float c = (static_cast<float>(i) + 0.5f) * s;
        lo[i] = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(c - s)));
        hi[i] = std::min<std::int64_t>(last, static_cast<std::int64_t>(std::ceil(c + s)) - 1);
        widest = std::max(widest, static_cast<std::uint32_t>(hi[i] - lo[i] + 1));
    }
    axis.taps = std::min(widest, in_size);
    axis.start.resize(out_size);
    axis.weights.assign(static_cast<std::size_t>(out_size) * axis.taps, 0.0f);
    std::vector<float> raw;
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const float c = (static_cast<float>(i) + 0.5f) * s;
        raw.clear();
        float sum = 0.0f;
        for (std::int64_t j = lo[i]; j <= hi[i]; ++j) {
            const float w = triangle((static_cast<float>(j) - c + 0.5f) / s);
            raw.push_back(w);
            sum += w;
        }
        const auto start = std::min<std::int64_t>(lo[i], static_cast<std::int64_t>(in_size) - axis.taps);
        axis.start[i] = static_cast<std::uint32_t>(start);
        float* out = &axis.weights[static_cast<std::size_t>(i) * axis.taps];
        for (std::size_t k = 0; k < raw.size(); ++k) out[lo[i] - start + static_cast<std::int64_t>(k)] = raw[k] / sum;
    }
    return axis;
}

// One input row reduced along x into `out` (out_width × C floats, unrounded).
template <int C>
void reduce_row(const std::uint8_t* in, const AxisWeights& ax, std::uint32_t out_width, float* out) {
    const std::uint32_t taps = ax.taps;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const std::uint8_t* p = in + static_cast<std::size_t>(ax.start[x]) * C;
        const float* w = &ax.weights[static_cast<std::size_t>(x) * taps];
        float acc[C] = {};
        for (std::uint32_t t = 0; t < taps; ++t) {
            for (int ch = 0; ch < C; ++ch) acc[ch] += w[t] * static_cast<float>(p[t * C + ch]);
        }
        for (int ch = 0; ch < C; ++ch) out[x * C + ch] = acc[ch];
    }
}

void reduce_row_any(const std::uint8_t* in, std::uint8_t channels, const AxisWeights& ax, std::uint32_t out_width,
                    float* out) {
    if (channels == 1)
        reduce_row<1>(in, ax, out_width, out);
    else
        reduce_row<3>(in, ax, out_width, out);
}

std::uint8_t to_sample(float v) {
    const float c = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(c + 0.5f);
}

}  // namespace

Image resize_triangle(const ImageView& source, ImageSize target) {
    const std::uint8_t channels = source.channels;
    const AxisWeights ax = axis_weights(source.width, target.width);
    const AxisWeights ay = axis_weights(source.height, target.height);
    const std::size_t row_len = static_cast<std::size_t>(target.width) * channels;
    const std::size_t in_stride = static_cast<std::size_t>(source.width) * channels;

    Image out;
    out.width = target.width;
    out.height = target.height;
    out.channels = channels;
    out.pixels.resize(row_len * target.height);

    // Rows reduced along x live in a ring just deep enough for one output
    // row's window; window starts never move backwards, so every input row is
    // reduced once and the whole intermediate image is never held.
    const std::uint32_t ring_rows = ay.taps;
    std::vector<float> ring(row_len * ring_rows);
    std::vector<float> acc(row_len);
    std::uint32_t next_row = 0;  // first input row not yet reduced along x
    for (std::uint32_t y = 0; y < target.height; ++y) {
        const std::uint32_t first = ay.start[y];
        const std::uint32_t end = first + ay.taps;
        for (; next_row < end; ++next_row) {
            if (next_row + ring_rows < end) continue;  // skipped rows never enter a window
            reduce_row_any(source.data + next_row * in_stride, channels, ax, target.width,
                           &ring[(next_row % ring_rows) * row_len]);
        }
        const float* w = &ay.weights[static_cast<std::size_t>(y) * ay.taps];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::uint32_t t = 0; t < ay.taps; ++t) {
            const float wt = w[t];
            const float* row = &ring[((first + t) % ring_rows) * row_len];
            for (std::size_t k = 0; k < row_len; ++k) acc[k] += wt * row[k];
        }
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * row_len];
        for (std::size_t k = 0; k < row_len; ++k) dst[k] = to_sample(acc[k]);
    }
    return out;
}

}  // namespace vellomar::compress
