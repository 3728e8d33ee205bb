#include <gtest/gtest.h>

#include "compress/image_pass.hpp"
#include "compress/jpeg_codec.hpp"
#include "image_fixture.hpp"

namespace vellomar::compress {
namespace {

using testing::add_stream;
using testing::Bytes8;
using testing::deflate;
using testing::empty_document;

Bytes8 counting(std::size_t n) {
    Bytes8 out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

std::optional<ImagePixels> pixels_of(QPDF& pdf, const std::string& dict, const Bytes8& stored) {
    QPDFObjectHandle image = add_stream(pdf, dict, stored);
    const auto selection = select_image(pdf, image);
    if (!selection) throw std::runtime_error("fixture not selected");
    return read_image_pixels(image, *selection);
}

Bytes8 view_bytes(const ImageView& v) {
    return Bytes8(v.data, v.data + pixel_bytes(v.width, v.height, v.channels));
}

// A 10 × 10 grey image expects 100 bytes.
constexpr const char* kGray10 = "<< /Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 ";

struct SampleCase {
    std::string name;
    bool flate;
    std::size_t stored_samples;  // bytes stored (Raw) or inflated (Flate)
    bool taken;
};

class SampleLengthTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleLengthTest, UsesTheFirstExpectedBytes) {
    auto pdf = empty_document();
    const SampleCase& c = GetParam();
    const Bytes8 samples = counting(c.stored_samples);
    const Bytes8 stored = c.flate ? deflate(samples) : samples;
    const auto pixels = pixels_of(*pdf, std::string(kGray10) + (c.flate ? "/Filter /FlateDecode >>" : ">>"), stored);
    ASSERT_EQ(pixels.has_value(), c.taken);
    if (!c.taken) return;
    EXPECT_EQ(pixels->stored_length, stored.size());
    EXPECT_EQ(pixels->view.width, 10u);
    EXPECT_EQ(pixels->view.height, 10u);
    EXPECT_EQ(pixels->view.channels, 1);
    EXPECT_EQ(view_bytes(pixels->view), Bytes8(samples.begin(), samples.begin() + 100));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SampleLengthTest,
                         ::testing::Values(SampleCase{"RawExact", false, 100, true},
                                           SampleCase{"RawLonger", false, 150, true},
                                           SampleCase{"RawShorter", false, 99, false},
                                           SampleCase{"FlateExact", true, 100, true},
                                           SampleCase{"FlateAtLimit", true, 100 + 1024, true},
                                           SampleCase{"FlateOverLimit", true, 100 + 1025, false},
                                           SampleCase{"FlateShorter", true, 99, false},
                                           SampleCase{"FlateBomb", true, 8 * 1024 * 1024, false}),
                         [](const auto& info) { return info.param.name; });

TEST(Samples, FlateWithPredictorIsUndone) {
    auto pdf = empty_document();
    // PNG "Up" predictor rows of 3 bytes: each row adds 1 to the one above.
    Bytes8 predicted;
    for (int row = 0; row < 2; ++row) {
        predicted.push_back(2);
        for (int i = 0; i < 3; ++i) predicted.push_back(row == 0 ? static_cast<std::uint8_t>(10 + i) : 1);
    }
    const auto pixels = pixels_of(*pdf,
                                  "<< /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                                  "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>",
                                  deflate(predicted));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(view_bytes(pixels->view), (Bytes8{10, 11, 12, 11, 12, 13}));
}

TEST(Samples, DamagedFlateIsRefused) {
    auto pdf = empty_document();
    Bytes8 stored = deflate(counting(100));
    stored.resize(stored.size() / 2);
    EXPECT_FALSE(pixels_of(*pdf, std::string(kGray10) + "/Filter /FlateDecode >>", stored));
}

TEST(Samples, JpegKeepsItsOwnSizeAndTakesTheColourSpaceChannels) {
    auto pdf = empty_document();
    const Bytes8 rgb = testing::smooth_pixels(24, 16, 3);
    const auto jpeg = encode_jpeg(ImageView{rgb.data(), 24, 16, 3}, 90);
    ASSERT_TRUE(jpeg);
    // The dictionary's size disagrees with the JPEG's: the JPEG's counts.
    const auto pixels =
        pixels_of(*pdf, "<< /Subtype /Image /Width 5 /Height 5 /ColorSpace /DeviceGray /Filter /DCTDecode >>", *jpeg);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->view.width, 24u);
    EXPECT_EQ(pixels->view.height, 16u);
    EXPECT_EQ(pixels->view.channels, 1);
    EXPECT_EQ(pixels->stored_length, jpeg->size());
}

TEST(Samples, DamagedJpegIsRefused) {
    auto pdf = empty_document();
    const Bytes8 rgb = testing::smooth_pixels(64, 64, 3);
    auto jpeg = encode_jpeg(ImageView{rgb.data(), 64, 64, 3}, 90);
    ASSERT_TRUE(jpeg);
    jpeg->resize(jpeg->size() / 2);
    EXPECT_FALSE(
        pixels_of(*pdf, "<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", *jpeg));
}

struct ScaleCase {
    std::uint32_t width, height, max_side;
    std::optional<ImageSize> expected;
};

class ScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleTest, FitsTheBoxKeepingTheAspect) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(scaled_size(c.width, c.height, c.max_side), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScaleTest,
                         ::testing::Values(ScaleCase{3600, 2400, 1800, ImageSize{1800, 1200}},
                                           ScaleCase{1801, 900, 1800, ImageSize{1800, 900}},
                                           ScaleCase{1800, 1800, 1800, std::nullopt},
                                           ScaleCase{100000, 10, 1100, ImageSize{1100, 1}},
                                           ScaleCase{10, 100000, 1100, ImageSize{1, 1100}},
                                           ScaleCase{2400, 3600, 1800, ImageSize{1200, 1800}},
                                           // 2201 × 1100/3000 = 807.03… and 1101 × 1100/3000 = 403.7
                                           ScaleCase{3000, 2201, 1100, ImageSize{1100, 807}},
                                           ScaleCase{3000, 1101, 1100, ImageSize{1100, 404}},
                                           // 3 × 1100/2200 = 1.5 rounds away from zero
                                           ScaleCase{2200, 3, 1100, ImageSize{1100, 2}}));

TEST(Replacement, OnlyBelowNinetyPercentOfTheStoredBytes) {
    struct Case {
        std::uint64_t fresh, stored;
        bool replace;
    };
    for (const Case& c : {Case{899, 1000, true}, Case{900, 1000, false}, Case{1000, 1000, false}, Case{0, 0, false},
                          Case{0, 1, true}, Case{1ull << 40, (1ull << 40) + 1, false}}) {
        EXPECT_EQ(worth_replacing(c.fresh, c.stored), c.replace) << c.fresh << " of " << c.stored;
    }
}

TEST(Levels, SettingsPerLevel) {
    EXPECT_FALSE(level_settings(CompressLevel::Light));
    const auto recommended = level_settings(CompressLevel::Recommended);
    ASSERT_TRUE(recommended);
    EXPECT_EQ(recommended->quality, 72);
    EXPECT_EQ(recommended->max_side, 1800u);
    const auto strong = level_settings(CompressLevel::Strong);
    ASSERT_TRUE(strong);
    EXPECT_EQ(strong->quality, 50);
    EXPECT_EQ(strong->max_side, 1100u);
}

}  // namespace
}  // namespace vellomar::compress
