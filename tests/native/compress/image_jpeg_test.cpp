/*
 * Tests encode_jpeg and decode_jpeg by reading the encoder's output back segment by segment with
 * read_jpeg_layout. The expected quantisation tables come from the Annex K tables below, scaled by
 * quality and reordered to zig-zag by scaled_table, and are set against what the DQT segments
 * hold. Each encode case also checks the segment order, the APP0 and SOF0 fields, the Huffman
 * tables and a round trip through decode_jpeg. The rest of the tests cover the inputs the encoder
 * turns down, colour conversion in the decoder, and the decoder turning down oversized or damaged
 * files.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "compress/jpeg_codec.hpp"
#include "image_fixture.hpp"

namespace vellomar::compress {
namespace {

using testing::Bytes8;
using testing::JpegLayout;
using testing::read_jpeg_layout;
using testing::smooth_pixels;

// The example tables of the JPEG standard's Annex K, in natural order.
constexpr std::uint8_t kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in natural order of each coefficient in the zig-zag order tables are stored in.
constexpr std::uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Code counts per length of the standard luminance DC Huffman table.
constexpr std::uint8_t kLuminanceDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

// Entry k of the result is the natural-order entry at kZigZag[k], since DQT stores tables in
// zig-zag order; with s = 200 − 2 × quality, quality 72 gives s = 56 and 16 × 56 + 50 = 946, which
// is 9 once divided by 100.
Bytes8 scaled_table(const std::uint8_t* natural, int quality) {
    const int s = 200 - 2 * quality;
    Bytes8 zigzag(64);
    for (int k = 0; k < 64; ++k)
        zigzag[k] = static_cast<std::uint8_t>(std::clamp((natural[kZigZag[k]] * s + 50) / 100, 1, 255));
    return zigzag;
}

// Runs of segments with the same marker count once, so the expected order holds whether the tables
// sit in one DQT or DHT segment or in several.
std::vector<std::uint8_t> markers(const JpegLayout& layout) {
    std::vector<std::uint8_t> out;
    for (const auto& segment : layout.header)
        if (out.empty() || out.back() != segment.marker) out.push_back(segment.marker);
    return out;
}

struct EncodeCase {
    std::uint8_t channels;
    std::uint8_t quality;
};

class EncoderTest : public ::testing::TestWithParam<EncodeCase> {};

// 37 × 21 is not a multiple of 8 either way, so the last blocks of each row and column are
// partial.
TEST_P(EncoderTest, WritesTheBaselineLayout) {
    const auto [channels, quality] = GetParam();
    const std::uint32_t w = 37, h = 21;
    const Bytes8 pixels = smooth_pixels(w, h, channels);
    const auto jpeg = encode_jpeg(ImageView{pixels.data(), w, h, channels}, quality);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const JpegLayout layout = read_jpeg_layout(*jpeg);

    // SOI, APP0, SOF0, DQT, DHT, SOS, data, EOI; nothing inside the data.
    EXPECT_EQ(markers(layout), (std::vector<std::uint8_t>{0xD8, 0xE0, 0xC0, 0xDB, 0xC4, 0xDA}));
    // Only the EOI: no restart markers, and no 0xFF in the data that is not followed by a stuffed
    // zero.
    EXPECT_EQ(layout.data_markers, std::vector<std::uint8_t>{0xD9});
    EXPECT_EQ(jpeg->back(), 0xD9);

    const Bytes8& app0 = layout.header[1].body;
    // "JFIF" and its zero, version 1.2, no density unit, a density of 1 × 1 and a 0 × 0 thumbnail.
    EXPECT_EQ(app0, (Bytes8{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));

    const Bytes8& sof = layout.header[2].body;
    // Precision, height and width in two bytes each, the component count, then three bytes per
    // component: identifier, sampling factors and quantisation table number.
    ASSERT_EQ(sof.size(), 6u + 3u * channels);
    EXPECT_EQ(sof[0], 8);                   // sample precision
    EXPECT_EQ((sof[1] << 8) | sof[2], 21);  // height
    EXPECT_EQ((sof[3] << 8) | sof[4], 37);  // width
    EXPECT_EQ(sof[5], channels);
    for (int c = 0; c < channels; ++c) {
        // 0x11 means one horizontal and one vertical sample: chroma is not subsampled.
        EXPECT_EQ(sof[6 + 3 * c + 1], 0x11) << "component " << c;  // 1 × 1 sampling
        // Luminance takes quantisation table 0 and both chroma components take table 1.
        EXPECT_EQ(sof[6 + 3 * c + 2], c == 0 ? 0 : 1) << "component " << c;
    }

    std::vector<Bytes8> tables;  // by table number
    std::vector<Bytes8> huffman;
    for (const auto& segment : layout.header) {
        if (segment.marker == 0xDB) {
            // Each table in a DQT body is 65 bytes: a byte holding precision (high nibble) and
            // table number (low nibble), then 64 entries.
            for (std::size_t p = 0; p < segment.body.size(); p += 65) {
                ASSERT_EQ(segment.body[p] >> 4, 0);  // 8-bit entries
                // The table number picks the slot, so tables in any order and in any split over
                // segments land in place.
                tables.resize(std::max<std::size_t>(tables.size(), (segment.body[p] & 15) + 1u));
                tables[segment.body[p] & 15].assign(segment.body.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                                    segment.body.begin() + static_cast<std::ptrdiff_t>(p + 65));
            }
        }
        // One entry per DHT segment, so the counts expected below also require one table per
        // segment.
        if (segment.marker == 0xC4) huffman.push_back(segment.body);
    }
    ASSERT_EQ(tables.size(), channels == 1 ? 1u : 2u);
    EXPECT_EQ(tables[0], scaled_table(kLuminance, quality));
    if (channels == 3) {
        EXPECT_EQ(tables[1], scaled_table(kChrominance, quality));
    }
    // A DC and an AC table for luminance, and a second pair for chrominance when there is colour.
    ASSERT_EQ(huffman.size(), channels == 1 ? 2u : 4u);
    EXPECT_EQ(huffman[0][0], 0x00);  // class DC, table 0
    // The 16 bytes after the class byte give the number of codes of each length from 1 to 16.
    EXPECT_EQ(Bytes8(huffman[0].begin() + 1, huffman[0].begin() + 17),
              Bytes8(std::begin(kLuminanceDcBits), std::end(kLuminanceDcBits)));

    // And it decodes back to about the same picture.
    const auto decoded = decode_jpeg(jpeg->data(), jpeg->size(), channels);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->pixels.size(), pixels.size());
    double error = 0;
    // The samples are promoted to int before the difference, so abs gives the distance without
    // wrapping.
    for (std::size_t i = 0; i < pixels.size(); ++i) error += std::abs(decoded->pixels[i] - pixels[i]);
    EXPECT_LT(error / pixels.size(), 20.0);  // a wrong decode is far off (~85)
}

// Grey and colour at 72, and 50, 25 and 100 for the scaling: at 100 every entry is clamped up to
// 1.
INSTANTIATE_TEST_SUITE_P(Layouts, EncoderTest,
                         ::testing::Values(EncodeCase{1, 72}, EncodeCase{3, 72}, EncodeCase{3, 50}, EncodeCase{1, 25},
                                           EncodeCase{3, 100}));

TEST(Encoder, QualitySeventyTwoGivesLuminanceDcNine) {
    // The quantisation tables the encoder writes, read back from its output:
    // 16 × 56 / 100 rounds to 9 for the luminance DC entry, 17 × 56 / 100 to
    // 10 for the chrominance one.
    const Bytes8 rgb = smooth_pixels(16, 16, 3);
    const auto jpeg = encode_jpeg(ImageView{rgb.data(), 16, 16, 3}, 72);
    ASSERT_TRUE(jpeg) << jpeg.error();
    std::vector<Bytes8> tables;
    for (const auto& segment : read_jpeg_layout(*jpeg).header) {
        if (segment.marker != 0xDB) continue;
        // The bound keeps a short or partly filled DQT body from being read past its end.
        for (std::size_t p = 0; p + 65 <= segment.body.size(); p += 65)
            tables.emplace_back(segment.body.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                segment.body.begin() + static_cast<std::ptrdiff_t>(p + 65));
    }
    // An RGB image has luminance and chrominance tables, so two in all.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0][0], 9);
    EXPECT_EQ(tables[1][0], 10);
}

// In order: a zero width, quality 0, a two-channel image, and a width of 65536, one more than the
// 16-bit width field of SOF0 can hold.
TEST(Encoder, RefusesWhatBaselineCannotHold) {
    Bytes8 one(3, 0);
    EXPECT_FALSE(encode_jpeg(ImageView{one.data(), 0, 1, 3}, 72));
    EXPECT_FALSE(encode_jpeg(ImageView{one.data(), 1, 1, 3}, 0));
    EXPECT_FALSE(encode_jpeg(ImageView{one.data(), 1, 1, 2}, 72));
    Bytes8 wide(65536, 0);
    EXPECT_FALSE(encode_jpeg(ImageView{wide.data(), 65536, 1, 1}, 72));
}

TEST(Decoder, ConvertsBetweenGreyAndRgb) {
    const Bytes8 rgb = smooth_pixels(16, 16, 3);
    const auto colour = encode_jpeg(ImageView{rgb.data(), 16, 16, 3}, 90);
    ASSERT_TRUE(colour);
    // A colour file asked for as grey comes back with one channel: 16 × 16 × 1 = 256 samples.
    const auto as_grey = decode_jpeg(colour->data(), colour->size(), 1);
    ASSERT_TRUE(as_grey);
    EXPECT_EQ(as_grey->channels, 1);
    EXPECT_EQ(as_grey->pixels.size(), 256u);

    const Bytes8 grey = smooth_pixels(16, 16, 1);
    const auto mono = encode_jpeg(ImageView{grey.data(), 16, 16, 1}, 90);
    ASSERT_TRUE(mono);
    const auto as_rgb = decode_jpeg(mono->data(), mono->size(), 3);
    ASSERT_TRUE(as_rgb);
    ASSERT_EQ(as_rgb->pixels.size(), 768u);
    // A grey file asked for as RGB repeats the grey value in all three channels of every pixel.
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(as_rgb->pixels[3 * i], as_rgb->pixels[3 * i + 1]);
        EXPECT_EQ(as_rgb->pixels[3 * i], as_rgb->pixels[3 * i + 2]);
    }
}

TEST(Decoder, RefusesHugeAndDamagedFiles) {
    const Bytes8 rgb = smooth_pixels(16, 16, 3);
    auto jpeg = encode_jpeg(ImageView{rgb.data(), 16, 16, 3}, 90);
    ASSERT_TRUE(jpeg);
    // Claim 30000 × 30000 in the frame header: 2.7 GB of samples.
    Bytes8 huge = *jpeg;
    // The search starts after SOI and finds SOF0 in the header before any data; p + 5 and p + 6
    // are the height, p + 7 and p + 8 the width, after the two length bytes and the precision.
    for (std::size_t p = 2; p + 8 < huge.size(); ++p) {
        if (huge[p] == 0xFF && huge[p + 1] == 0xC0) {
            huge[p + 5] = huge[p + 7] = 30000 >> 8;
            huge[p + 6] = huge[p + 8] = 30000 & 0xFF;
            break;
        }
    }
    // 30000 × 30000 × 3 channels is 2.7 × 10⁹ bytes, which the decoder must refuse before it
    // allocates.
    const auto refused = decode_jpeg(huge.data(), huge.size(), 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JPEG too large to decode");

    // Half a file, a bare SOI, and three bytes that are no JPEG at all.
    for (const Bytes8& damaged :
         {Bytes8(jpeg->begin(), jpeg->begin() + jpeg->size() / 2), Bytes8{0xFF, 0xD8}, Bytes8{1, 2, 3}}) {
        EXPECT_FALSE(decode_jpeg(damaged.data(), damaged.size(), 3));
    }
    // A null pointer with zero length fails like any other bad input.
    EXPECT_FALSE(decode_jpeg(nullptr, 0, 3));
}

}  // namespace
}  // namespace vellomar::compress
