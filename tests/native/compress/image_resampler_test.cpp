#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "compress/resampler.hpp"
#include "image_fixture.hpp"

namespace vellomar::compress {
namespace {

using testing::Bytes8;

// The filter written out directly: for every output sample, the weights of
// both axes are computed from the definition, in the precision `Real`.
template <class Real>
std::vector<Real> reference_axis(std::uint32_t in, std::uint32_t out, std::uint32_t i, std::int64_t& lo) {
    const Real s = static_cast<Real>(in) / static_cast<Real>(out);
    const Real c = (static_cast<Real>(i) + Real(0.5)) * s;
    lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(c - s)));
    const std::int64_t hi = std::min<std::int64_t>(in - 1, static_cast<std::int64_t>(std::ceil(c + s)) - 1);
    std::vector<Real> w;
    Real sum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
        const Real x = std::fabs((static_cast<Real>(j) - c + Real(0.5)) / s);
        w.push_back(x < 1 ? 1 - x : 0);
        sum += w.back();
    }
    for (Real& v : w) v /= sum;
    return w;
}

template <class Real>
Bytes8 reference_resize(const Bytes8& in, std::uint32_t w, std::uint32_t h, std::uint8_t ch, ImageSize to) {
    Bytes8 out(pixel_bytes(to.width, to.height, ch));
    for (std::uint32_t y = 0; y < to.height; ++y) {
        std::int64_t ylo = 0;
        const auto wy = reference_axis<Real>(h, to.height, y, ylo);
        for (std::uint32_t x = 0; x < to.width; ++x) {
            std::int64_t xlo = 0;
            const auto wx = reference_axis<Real>(w, to.width, x, xlo);
            for (std::uint8_t c = 0; c < ch; ++c) {
                Real acc = 0;
                for (std::size_t tx = 0; tx < wx.size(); ++tx) {
                    Real column = 0;  // the first pass, along y, stays unrounded
                    for (std::size_t ty = 0; ty < wy.size(); ++ty)
                        column += wy[ty] * in[((ylo + ty) * w + xlo + tx) * ch + c];
                    acc += wx[tx] * column;
                }
                const Real clamped = std::min<Real>(255, std::max<Real>(0, acc));
                out[(static_cast<std::size_t>(y) * to.width + x) * ch + c] =
                    static_cast<std::uint8_t>(std::floor(clamped + Real(0.5)));
            }
        }
    }
    return out;
}

struct ResizeCase {
    std::uint32_t w, h;
    ImageSize to;
    std::uint8_t channels;
};

class ResamplerTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResamplerTest, MatchesTheDirectDefinition) {
    const ResizeCase& c = GetParam();
    std::mt19937 random(c.w * 131 + c.h * 7 + c.channels);
    Bytes8 in(pixel_bytes(c.w, c.h, c.channels));
    for (auto& v : in) v = static_cast<std::uint8_t>(random());
    const Image got = resize_triangle(ImageView{in.data(), c.w, c.h, c.channels}, c.to);
    ASSERT_EQ(got.width, c.to.width);
    ASSERT_EQ(got.height, c.to.height);
    ASSERT_EQ(got.channels, c.channels);
    // Same single-precision arithmetic, same order: identical samples.
    EXPECT_EQ(got.pixels, reference_resize<float>(in, c.w, c.h, c.channels, c.to));
    // And within one level of the exact (double) result.
    const Bytes8 exact = reference_resize<double>(in, c.w, c.h, c.channels, c.to);
    for (std::size_t i = 0; i < exact.size(); ++i) ASSERT_LE(std::abs(got.pixels[i] - exact[i]), 1) << i;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ResamplerTest,
                         ::testing::Values(ResizeCase{7, 5, {3, 2}, 1}, ResizeCase{13, 11, {5, 4}, 3},
                                           ResizeCase{10, 10, {10, 3}, 1}, ResizeCase{10, 10, {4, 10}, 3},
                                           ResizeCase{100, 1, {7, 1}, 3}, ResizeCase{3, 40, {1, 1}, 1},
                                           ResizeCase{64, 48, {21, 47}, 3}, ResizeCase{9, 9, {9, 9}, 1}));

TEST(Resampler, KeepsAFlatImageFlatAndIdentityExact) {
    Bytes8 flat(pixel_bytes(50, 30, 3), 200);
    const Image reduced = resize_triangle(ImageView{flat.data(), 50, 30, 3}, {17, 9});
    EXPECT_EQ(reduced.pixels, Bytes8(pixel_bytes(17, 9, 3), 200));

    Bytes8 ramp(pixel_bytes(16, 4, 1));
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 4);
    EXPECT_EQ(resize_triangle(ImageView{ramp.data(), 16, 4, 1}, {16, 4}).pixels, ramp);
}

TEST(Resampler, WorkingMemoryIsSmallExceptForExtremeShapes) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    EXPECT_LT(resize_working_bytes(10000, 8000, 3, {1800, 1440}), 1 * MiB);
    EXPECT_LT(resize_working_bytes(100000, 10, 3, {1100, 1}), 4 * MiB);
    // One row of 80 million pixels: about 2 weights per source pixel plus a
    // row of floats, over a gigabyte.
    EXPECT_GT(resize_working_bytes(80000000, 1, 3, {1100, 1}), 1024 * MiB);
}

TEST(Resampler, FitInBoxKeepsImagesThatFit) {
    EXPECT_EQ(fit_in_box(500, 300, 1800), (ImageSize{500, 300}));
    EXPECT_EQ(fit_in_box(3600, 2400, 1800), (ImageSize{1800, 1200}));
}

}  // namespace
}  // namespace vellomar::compress
