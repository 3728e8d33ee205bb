/*
 * Tests recompress_images on small documents made with empty_document and add_stream, reading the
 * result from its return value (the number of images replaced) and from the stream dictionaries
 * and stored bytes afterwards. Replaced images must turn into /DCTDecode streams that keep their
 * other keys, references and colour space, with grey spaces written as one-component JPEGs. Images
 * the pass cannot take or should not replace must stay byte for byte, which snapshot checks over
 * every object. A failure on one image must not stop the pass on the others.
 */
#include <gtest/gtest.h>

#include <map>

#include "compress/image_pass.hpp"
#include "compress/jpeg_codec.hpp"
#include "image_fixture.hpp"

namespace vellomar::compress {
namespace {

using testing::add_stream;
using testing::Bytes8;
using testing::deflate;
using testing::empty_document;
using testing::read_jpeg_layout;
using testing::ref;
using testing::smooth_pixels;
using testing::stored_bytes;

// Every object of the document as text, with the stored bytes of streams.
std::map<std::string, std::string> snapshot(QPDF& pdf) {
    // Keyed by object number and generation; each value is the dictionary text plus the stored
    // bytes, so any change to a key or to the data changes the map.
    std::map<std::string, std::string> out;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        std::string text = object.isStream() ? object.getDict().unparse() : object.unparse();
        if (object.isStream()) {
            const Bytes8 data = stored_bytes(object);
            text += std::string(data.begin(), data.end());
        }
        out[object.getObjGen().unparse()] = text;
    }
    return out;
}

// The component count is byte 5 of the SOF0 body; 0 means no SOF0 segment was found.
std::uint8_t jpeg_components(QPDFObjectHandle stream) {
    const auto layout = read_jpeg_layout(stored_bytes(stream));
    for (const auto& segment : layout.header)
        if (segment.marker == 0xC0) return segment.body[5];
    return 0;
}

// The 100 is the box images are scaled to fit: 300 × 200 becomes 100 × 67 in the first test.
const LevelSettings kSmallBox{72, 100};

TEST(ImagePass, ReplacedImageDictionary) {
    auto pdf = empty_document();
    const Bytes8 pixels = smooth_pixels(300, 200, 3);
    // A 1-bit mask: the count of 1 below shows that only the image is replaced, not this mask.
    auto mask = add_stream(*pdf, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 >>",
                           Bytes8{0});
    // A Flate filter and its DecodeParms, each given as a one-element array, are read like the
    // single forms.
    auto image = add_stream(*pdf,
                            "<< /Type /XObject /Subtype /Image /Width 300 /Height 200 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 /Filter [/FlateDecode] /DecodeParms [<< /Predictor 1 >>] "
                            "/Interpolate true /Intent /Perceptual /SMask " +
                                ref(mask) + " >>",
                            deflate(pixels));
    const std::uint64_t stored = stored_bytes(image).size();

    // 300 × 200 scaled to a width of 100 gives a height of 66.7, rounded to 67.
    EXPECT_EQ(recompress_images(*pdf, kSmallBox), 1u);

    QPDFObjectHandle dict = image.getDict();
    EXPECT_EQ(dict.getKey("/Filter").unparse(), "/DCTDecode");
    EXPECT_FALSE(dict.hasKey("/DecodeParms"));
    EXPECT_EQ(dict.getKey("/Width").getIntValue(), 100);
    EXPECT_EQ(dict.getKey("/Height").getIntValue(), 67);
    EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
    const Bytes8 jpeg = stored_bytes(image);
    EXPECT_EQ(dict.getKey("/Length").getIntValue(), static_cast<long long>(jpeg.size()));
    // The JPEG must be more than 10% smaller than the deflated samples it replaces.
    EXPECT_LT(jpeg.size() * 10, stored * 9);
    EXPECT_EQ(dict.getKey("/ColorSpace").unparse(), "/DeviceRGB");
    // The soft mask, Interpolate, Intent and Type entries are carried over unchanged.
    EXPECT_EQ(dict.getKey("/SMask").getObjGen(), mask.getObjGen());
    EXPECT_TRUE(dict.getKey("/Interpolate").getBoolValue());
    EXPECT_EQ(dict.getKey("/Intent").unparse(), "/Perceptual");
    EXPECT_EQ(dict.getKey("/Type").unparse(), "/XObject");

    const auto decoded = decode_jpeg(jpeg.data(), jpeg.size(), 3);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 100u);
    EXPECT_EQ(decoded->height, 67u);
}

TEST(ImagePass, GreyImagesBecomeOneComponentJpegs) {
    auto pdf = empty_document();
    // A 64-byte stream with no /Subtype, used only as the ICC profile; it is not an image, hence a
    // count of 4 rather than 5.
    auto profile = add_stream(*pdf, "<< /N 1 >>", Bytes8(64, 7));
    const Bytes8 grey = smooth_pixels(80, 60, 1);
    const std::string tail = " /Width 80 /Height 60 /BitsPerComponent 8 >>";
    auto device = add_stream(*pdf, "<< /Subtype /Image /ColorSpace /DeviceGray" + tail, grey);
    auto cal = add_stream(*pdf, "<< /Subtype /Image /ColorSpace [/CalGray << /WhitePoint [1 1 1] >>]" + tail, grey);
    auto icc = add_stream(*pdf, "<< /Subtype /Image /ColorSpace [/ICCBased " + ref(profile) + "]" + tail, grey);
    auto rgb = add_stream(*pdf, "<< /Subtype /Image /ColorSpace /DeviceRGB" + tail, smooth_pixels(80, 60, 3));

    EXPECT_EQ(recompress_images(*pdf, kSmallBox), 4u);
    // DeviceGray, CalGray and a one-component ICCBased space all come out as one-component JPEGs,
    // while DeviceRGB keeps three.
    for (auto stream : {device, cal, icc}) EXPECT_EQ(jpeg_components(stream), 1);
    EXPECT_EQ(jpeg_components(rgb), 3);
    EXPECT_EQ(device.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
    // The ICCBased array still refers to the same profile object.
    EXPECT_EQ(icc.getDict().getKey("/ColorSpace").getArrayItem(1).getObjGen(), profile.getObjGen());
    // 80 × 60 fits the box of 100: the size stays.
    EXPECT_EQ(device.getDict().getKey("/Width").getIntValue(), 80);
}

TEST(ImagePass, ImageWithSoftMaskAndTheMaskAreBothTaken) {
    auto pdf = empty_document();
    auto mask =
        add_stream(*pdf, "<< /Subtype /Image /Width 120 /Height 90 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                   smooth_pixels(120, 90, 1));
    auto image = add_stream(*pdf,
                            "<< /Subtype /Image /Width 120 /Height 90 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                            "/SMask " +
                                ref(mask) + " >>",
                            smooth_pixels(120, 90, 3));
    // A grey 8-bit soft mask is itself an image the pass takes, so both streams count; the image
    // still refers to the same mask object.
    EXPECT_EQ(recompress_images(*pdf, LevelSettings{50, 1100}), 2u);
    EXPECT_EQ(image.getDict().getKey("/Filter").unparse(), "/DCTDecode");
    EXPECT_EQ(mask.getDict().getKey("/Filter").unparse(), "/DCTDecode");
    EXPECT_EQ(image.getDict().getKey("/SMask").getObjGen(), mask.getObjGen());
}

TEST(ImagePass, JpegThatFitsIsStillReencodedAndItsBitsBecomeEight) {
    auto pdf = empty_document();
    const Bytes8 rgb = smooth_pixels(90, 60, 3);
    // Quality 98 leaves room for a smaller file at the quality 72 JPEG written by the pass.
    const auto rich = encode_jpeg(ImageView{rgb.data(), 90, 60, 3}, 98);
    ASSERT_TRUE(rich);
    auto image = add_stream(*pdf,
                            "<< /Subtype /Image /Width 90 /Height 60 /ColorSpace /DeviceRGB /BitsPerComponent 1 "
                            "/Filter [/DCTDecode] /DecodeParms [<< /ColorTransform 1 >>] >>",
                            *rich);
    // The file fits the box and is a JPEG already, yet it is replaced; a /BitsPerComponent of 1 is
    // set to 8 and the ColorTransform parameters are dropped.
    EXPECT_EQ(recompress_images(*pdf, kSmallBox), 1u);
    QPDFObjectHandle dict = image.getDict();
    EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
    EXPECT_EQ(dict.getKey("/Width").getIntValue(), 90);
    EXPECT_EQ(dict.getKey("/Filter").unparse(), "/DCTDecode");
    EXPECT_FALSE(dict.hasKey("/DecodeParms"));
    // The new JPEG must be more than 10% smaller than the quality-98 one.
    EXPECT_LT(stored_bytes(image).size() * 10, rich->size() * 9);
}

TEST(ImagePass, LeavesEverythingElseAsItWas) {
    auto pdf = empty_document();
    const Bytes8 rgb = smooth_pixels(64, 64, 3);
    // Already a lean JPEG: a new one at a higher quality is not smaller.
    const auto lean = encode_jpeg(ImageView{rgb.data(), 64, 64, 3}, 30);
    ASSERT_TRUE(lean);
    // A new JPEG of this quality-30 image would not be smaller, so it stays.
    add_stream(*pdf, "<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", *lean);
    Bytes8 broken = *lean;
    // Cut to a third, this JPEG cannot be decoded.
    broken.resize(broken.size() / 3);
    add_stream(*pdf, "<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", broken);
    // CMYK images are left alone.
    add_stream(*pdf, "<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceCMYK /BitsPerComponent 8 >>",
               Bytes8(64 * 64 * 4, 9));
    // 100 bytes where 64 × 64 × 3 = 12288 are needed.
    add_stream(*pdf, "<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
               Bytes8(100, 1));  // too short
    // A plain stream that is not an image at all.
    add_stream(*pdf, "<< /Length 3 >>", Bytes8{'a', 'b', 'c'});
    const auto before = snapshot(*pdf);
    EXPECT_EQ(recompress_images(*pdf, kSmallBox), 0u);
    // Nothing at all changed: no dictionary and no stored bytes.
    EXPECT_EQ(snapshot(*pdf), before);
}

TEST(ImagePass, OneBadImageDoesNotStopTheOthers) {
    auto pdf = empty_document();
    Bytes8 broken_flate = deflate(smooth_pixels(50, 50, 3));
    // Half the deflated data, so decoding this image fails.
    broken_flate.resize(broken_flate.size() / 2);
    const std::string dict = "<< /Subtype /Image /Width 50 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
    add_stream(*pdf, dict + "/Filter /FlateDecode >>", broken_flate);
    auto good = add_stream(*pdf, dict + ">>", smooth_pixels(50, 50, 3));
    // The failed image is skipped and the good one is still replaced.
    EXPECT_EQ(recompress_images(*pdf, kSmallBox), 1u);
    EXPECT_EQ(good.getDict().getKey("/Filter").unparse(), "/DCTDecode");
}

}  // namespace
}  // namespace vellomar::compress
