#include "compress/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

std::uint8_t to_sample(float v) {
    const float c = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(c + 0.5f);
}

// Reduces one row of unrounded samples along x, still unrounded.
void reduce_row_gray(const float* in, const AxisWeights& ax, std::uint32_t out_width, float* out) {
    const std::uint32_t taps = ax.taps;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const float* p = in + ax.start[x];
        const float* w = &ax.weights[static_cast<std::size_t>(x) * taps];
        float acc = 0.0f;
        for (std::uint32_t t = 0; t < taps; ++t) acc += w[t] * p[t];
        out[x] = acc;
    }
}

// One RGB pixel is one four-lane vector (the fourth lane is ignored), so each
// tap is one multiply and one add; every lane still sums its taps in order.
typedef float Lanes4 __attribute__((vector_size(16)));

// Both rows carry one float of padding: pixels are read and written as four
// lanes, and each write's fourth lane is overwritten by the next pixel.
template <int Taps>
void reduce_row_rgb(const float* in, const AxisWeights& ax, std::uint32_t out_width, float* out) {
    const std::uint32_t taps = Taps > 0 ? Taps : ax.taps;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const float* p = in + static_cast<std::size_t>(ax.start[x]) * 3;
        const float* w = &ax.weights[static_cast<std::size_t>(x) * taps];
        Lanes4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::uint32_t t = 0; t < taps; ++t) {
            Lanes4 v;
            std::memcpy(&v, p + t * 3, sizeof v);
            acc += w[t] * v;
        }
        std::memcpy(out + static_cast<std::size_t>(x) * 3, &acc, sizeof acc);
    }
}

void reduce_row_rgb_any(const float* in, const AxisWeights& ax, std::uint32_t out_width, float* out) {
    // Fixed tap counts let the compiler unroll the common small windows.
    switch (ax.taps) {
        case 3:
            return reduce_row_rgb<3>(in, ax, out_width, out);
        case 4:
            return reduce_row_rgb<4>(in, ax, out_width, out);
        case 5:
            return reduce_row_rgb<5>(in, ax, out_width, out);
        case 6:
            return reduce_row_rgb<6>(in, ax, out_width, out);
        case 7:
            return reduce_row_rgb<7>(in, ax, out_width, out);
        case 8:
            return reduce_row_rgb<8>(in, ax, out_width, out);
        default:
            return reduce_row_rgb<0>(in, ax, out_width, out);
    }
}

// Rounds to the nearest integer and clamps to 0..255.
void round_row(const float* in, std::size_t len, std::uint8_t* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    // Sixteen at a time: clamp, add a half, truncate, then narrow twice
    // (the values are in range, so the saturating packs are exact).
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    auto lane = [&](std::size_t at) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + at), zero), top), half));
    };
    for (; k + 16 <= len; k += 16) {
        const __m128i low = _mm_packs_epi32(lane(k), lane(k + 4));
        const __m128i high = _mm_packs_epi32(lane(k + 8), lane(k + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(low, high));
    }
#endif
    for (; k < len; ++k) out[k] = to_sample(in[k]);
}

// Combines the window's input rows into one row of unrounded samples. Work
// goes in blocks of a fixed width so the compiler keeps the sums in vector
// registers; each sum still adds its taps in ascending order.
void combine_rows(const std::uint8_t* const* rows, const float* w, std::uint32_t taps, std::size_t len, float* out) {
    constexpr std::size_t kBlock = 16;
    std::size_t k = 0;
    for (; k + kBlock <= len; k += kBlock) {
        float acc[kBlock] = {};
        for (std::uint32_t t = 0; t < taps; ++t) {
            const std::uint8_t* row = rows[t] + k;
            const float wt = w[t];
            for (std::size_t j = 0; j < kBlock; ++j) acc[j] += wt * static_cast<float>(row[j]);
        }
        for (std::size_t j = 0; j < kBlock; ++j) out[k + j] = acc[j];
    }
    for (; k < len; ++k) {
        float acc = 0.0f;
        for (std::uint32_t t = 0; t < taps; ++t) acc += w[t] * static_cast<float>(rows[t][k]);
        out[k] = acc;
    }
}

}  // namespace

namespace {

// At most this many taps per output sample along an axis reduced from `in`
// to `out` samples (the window of axis_weights, before clipping).
std::uint64_t taps_bound(std::uint32_t in, std::uint32_t out) {
    const double s = static_cast<double>(in) / std::max<std::uint32_t>(out, 1);
    return std::min<std::uint64_t>(in, static_cast<std::uint64_t>(std::ceil(2.0 * s)) + 2);
}

}  // namespace

std::uint64_t resize_working_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t channels, ImageSize target) {
    const std::uint64_t weights =
        target.width * taps_bound(width, target.width) + target.height * taps_bound(height, target.height);
    const std::uint64_t rows = (static_cast<std::uint64_t>(width) + target.width) * channels;
    return (weights + rows) * sizeof(float) + (static_cast<std::uint64_t>(target.width) + target.height) * 8;
}

std::uint32_t resize_window_rows(std::uint32_t source_height, std::uint32_t target_height) {
    return axis_weights(source_height, target_height).taps;
}

// The vertical pass goes first: it is the bulk of the work (every input
// sample takes part in it) and runs over contiguous rows, which vectorises;
// the horizontal pass then only sees the rows that remain.
Image resize_triangle(RowSource& source, std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                      ImageSize target) {
    const AxisWeights ax = axis_weights(width, target.width);
    const AxisWeights ay = axis_weights(height, target.height);
    const std::size_t in_stride = static_cast<std::size_t>(width) * channels;
    const std::size_t out_stride = static_cast<std::size_t>(target.width) * channels;

    Image out;
    out.width = target.width;
    out.height = target.height;
    out.channels = channels;
    out.pixels.resize(out_stride * target.height);

    std::vector<float> column_pass(in_stride + 1);  // + 1: the RGB pass reads four lanes
    std::vector<float> row_pass(out_stride + 1);
    std::vector<const std::uint8_t*> rows(ay.taps);
    for (std::uint32_t y = 0; y < target.height; ++y) {
        for (std::uint32_t t = 0; t < ay.taps; ++t) rows[t] = source.row(ay.start[y] + t);
        combine_rows(rows.data(), &ay.weights[static_cast<std::size_t>(y) * ay.taps], ay.taps, in_stride,
                     column_pass.data());
        if (channels == 1)
            reduce_row_gray(column_pass.data(), ax, target.width, row_pass.data());
        else
            reduce_row_rgb_any(column_pass.data(), ax, target.width, row_pass.data());
        round_row(row_pass.data(), out_stride, &out.pixels[static_cast<std::size_t>(y) * out_stride]);
    }
    return out;
}

namespace {

class ViewRows : public RowSource {
public:
    explicit ViewRows(const ImageView& view)
        : view_(view), stride_(static_cast<std::size_t>(view.width) * view.channels) {}
    const std::uint8_t* row(std::uint32_t y) override { return view_.data + y * stride_; }

private:
    ImageView view_;
    std::size_t stride_;
};

}  // namespace

Image resize_triangle(const ImageView& source, ImageSize target) {
    ViewRows rows(source);
    return resize_triangle(rows, source.width, source.height, source.channels, target);
}

}  // namespace vellomar::compress
