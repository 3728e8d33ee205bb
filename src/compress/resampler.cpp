#include "compress/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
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

std::uint8_t to_sample(float v) {
    const float c = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(c + 0.5f);
}

// Reduces one row of unrounded samples along x and writes the rounded,
// clamped result.
void reduce_row_gray(const float* in, const AxisWeights& ax, std::uint32_t out_width, std::uint8_t* out) {
    const std::uint32_t taps = ax.taps;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const float* p = in + ax.start[x];
        const float* w = &ax.weights[static_cast<std::size_t>(x) * taps];
        float acc = 0.0f;
        for (std::uint32_t t = 0; t < taps; ++t) acc += w[t] * p[t];
        out[x] = to_sample(acc);
    }
}

// One RGB pixel is one four-lane vector (the fourth lane is ignored), so each
// tap is one multiply and one add; every lane still sums its taps in order.
typedef float Lanes4 __attribute__((vector_size(16)));

void reduce_row_rgb(const float* in, const AxisWeights& ax, std::uint32_t out_width, std::uint8_t* out) {
    const std::uint32_t taps = ax.taps;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const float* p = in + static_cast<std::size_t>(ax.start[x]) * 3;
        const float* w = &ax.weights[static_cast<std::size_t>(x) * taps];
        Lanes4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::uint32_t t = 0; t < taps; ++t) {
            Lanes4 v;
            std::memcpy(&v, p + t * 3, sizeof v);  // reads one float past the pixel: the row is padded
            acc += w[t] * v;
        }
        out[x * 3] = to_sample(acc[0]);
        out[x * 3 + 1] = to_sample(acc[1]);
        out[x * 3 + 2] = to_sample(acc[2]);
    }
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
    std::vector<const std::uint8_t*> rows(ay.taps);
    for (std::uint32_t y = 0; y < target.height; ++y) {
        for (std::uint32_t t = 0; t < ay.taps; ++t) rows[t] = source.row(ay.start[y] + t);
        combine_rows(rows.data(), &ay.weights[static_cast<std::size_t>(y) * ay.taps], ay.taps, in_stride,
                     column_pass.data());
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * out_stride];
        if (channels == 1)
            reduce_row_gray(column_pass.data(), ax, target.width, dst);
        else
            reduce_row_rgb(column_pass.data(), ax, target.width, dst);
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
