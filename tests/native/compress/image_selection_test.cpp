#include <gtest/gtest.h>

#include "compress/image_pass.hpp"
#include "image_fixture.hpp"

namespace vellomar::compress {
namespace {

using testing::add_stream;
using testing::Bytes8;
using testing::empty_document;
using testing::ref;

constexpr const char* kBase = "/Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 ";

struct SelectionCase {
    std::string name;
    std::string dict;  // %GRAY, %RGB and %CMYK stand for ICC profile streams with N 1, 3, 4
    std::optional<ImageSelection> expected;
};

ImageSelection sel(std::uint32_t w, std::uint32_t h, std::uint8_t c, ImageSourceKind k) {
    return {w, h, c, k};
}

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, AppliesTheRulesWithoutDecoding) {
    auto pdf = empty_document();
    std::string dict = GetParam().dict;
    for (const auto& [token, n] : {std::pair{"%GRAY", 1}, {"%RGB", 3}, {"%CMYK", 4}}) {
        const auto at = dict.find(token);
        if (at == std::string::npos) continue;
        auto profile = add_stream(*pdf, "<< /N " + std::to_string(n) + " >>", Bytes8(16, 0));
        dict.replace(at, std::strlen(token), ref(profile));
    }
    // The stored bytes are far too few for most of these images: selection
    // must decide from the dictionary alone.
    QPDFObjectHandle image = add_stream(*pdf, "<< " + dict + " >>", Bytes8(8, 0));
    const auto got = select_image(*pdf, image);
    const auto& expected = GetParam().expected;
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(got->width, expected->width);
    EXPECT_EQ(got->height, expected->height);
    EXPECT_EQ(got->components, expected->components);
    EXPECT_EQ(got->source, expected->source);
}

const std::string rgb = std::string(kBase) + "/ColorSpace /DeviceRGB ";
const std::string gray = std::string(kBase) + "/ColorSpace /DeviceGray ";
const std::string size_rgb = "/Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceRGB ";
const std::string no_bpc = "/Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB ";
const auto raw4x2rgb = sel(4, 2, 3, ImageSourceKind::Raw);

INSTANTIATE_TEST_SUITE_P(
    Rules, SelectionTest,
    ::testing::Values(
        SelectionCase{"PlainRgb", rgb, raw4x2rgb}, SelectionCase{"PlainGray", gray, sel(4, 2, 1, ImageSourceKind::Raw)},
        SelectionCase{"SubtypeForm", "/Subtype /Form /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                      std::nullopt},
        SelectionCase{"NoSubtype", "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", std::nullopt},
        SelectionCase{"ImageMaskTrue", rgb + "/ImageMask true", std::nullopt},
        SelectionCase{"ImageMaskFalse", rgb + "/ImageMask false", raw4x2rgb},
        SelectionCase{"ImageMaskNotBoolean", rgb + "/ImageMask 1", raw4x2rgb},
        SelectionCase{"Mask", rgb + "/Mask [0 0 0 0 0 0]", std::nullopt},
        SelectionCase{"Decode", rgb + "/Decode [1 0 1 0 1 0]", std::nullopt},
        SelectionCase{"SMaskInData", rgb + "/SMaskInData 0", std::nullopt},
        SelectionCase{"MaskNull", rgb + "/Mask null", std::nullopt},
        SelectionCase{"DecodeNull", rgb + "/Decode null", std::nullopt},
        SelectionCase{"SMaskInDataNull", rgb + "/SMaskInData null", std::nullopt},
        SelectionCase{"MaskMissingObject", rgb + "/Mask 99 0 R", std::nullopt},
        SelectionCase{"DecodeMissingObject", rgb + "/Decode 98 0 R", std::nullopt},
        SelectionCase{"SMaskInDataMissingObject", rgb + "/SMaskInData 97 0 R", std::nullopt},
        SelectionCase{"WithSMask", rgb + "/SMask << /Subtype /Image >>", raw4x2rgb},
        SelectionCase{"PixelsAtTheLimit", size_rgb + "/Width 10000 /Height 8000",
                      sel(10000, 8000, 3, ImageSourceKind::Raw)},
        SelectionCase{"PixelsOverTheLimit", size_rgb + "/Width 80000001 /Height 1", std::nullopt},
        SelectionCase{"WidthZero", size_rgb + "/Width 0 /Height 2", std::nullopt},
        SelectionCase{"HeightNegative", size_rgb + "/Width 4 /Height -2", std::nullopt},
        SelectionCase{"WidthAboveUint32", size_rgb + "/Width 4294967296 /Height 1", std::nullopt},
        SelectionCase{"WidthReal", size_rgb + "/Width 4.0 /Height 2", std::nullopt},
        SelectionCase{"WidthMissing", size_rgb + "/Height 2", std::nullopt},
        SelectionCase{"NoColorSpace", kBase, std::nullopt},
        SelectionCase{"DeviceCMYK", std::string(kBase) + "/ColorSpace /DeviceCMYK", std::nullopt},
        SelectionCase{"Indexed", std::string(kBase) + "/ColorSpace [/Indexed /DeviceRGB 0 <000000>]", std::nullopt},
        SelectionCase{"Separation",
                      std::string(kBase) + "/ColorSpace [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain "
                                           "[0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>]",
                      std::nullopt},
        SelectionCase{"Lab", std::string(kBase) + "/ColorSpace [/Lab << /WhitePoint [1 1 1] >>]", std::nullopt},
        SelectionCase{"EmptyArray", std::string(kBase) + "/ColorSpace []", std::nullopt},
        SelectionCase{"CalGray", std::string(kBase) + "/ColorSpace [/CalGray << /WhitePoint [1 1 1] >>]",
                      sel(4, 2, 1, ImageSourceKind::Raw)},
        SelectionCase{"CalRGB", std::string(kBase) + "/ColorSpace [/CalRGB << /WhitePoint [1 1 1] >>]", raw4x2rgb},
        SelectionCase{"IccGray", std::string(kBase) + "/ColorSpace [/ICCBased %GRAY]",
                      sel(4, 2, 1, ImageSourceKind::Raw)},
        SelectionCase{"IccRgb", std::string(kBase) + "/ColorSpace [/ICCBased %RGB]", raw4x2rgb},
        SelectionCase{"IccCmyk", std::string(kBase) + "/ColorSpace [/ICCBased %CMYK]", std::nullopt},
        SelectionCase{"IccWithoutProfile", std::string(kBase) + "/ColorSpace [/ICCBased]", std::nullopt},
        SelectionCase{"FilterNull", rgb + "/Filter null", raw4x2rgb},
        SelectionCase{"FilterEmptyArray", rgb + "/Filter []", raw4x2rgb},
        SelectionCase{"FilterFlateName", rgb + "/Filter /FlateDecode", sel(4, 2, 3, ImageSourceKind::Flate)},
        SelectionCase{"FilterFlateArray", rgb + "/Filter [/FlateDecode]", sel(4, 2, 3, ImageSourceKind::Flate)},
        SelectionCase{"FilterDct", rgb + "/Filter /DCTDecode", sel(4, 2, 3, ImageSourceKind::Jpeg)},
        SelectionCase{"FilterTwo", rgb + "/Filter [/FlateDecode /DCTDecode]", std::nullopt},
        SelectionCase{"FilterOther", rgb + "/Filter /LZWDecode", std::nullopt},
        SelectionCase{"FilterNotAName", rgb + "/Filter 5", std::nullopt},
        SelectionCase{"FilterArrayNotNames", rgb + "/Filter [/FlateDecode 1]", std::nullopt},
        SelectionCase{"RawBpc1", no_bpc + "/BitsPerComponent 1", std::nullopt},
        SelectionCase{"RawBpc4", no_bpc + "/BitsPerComponent 4", std::nullopt},
        SelectionCase{"RawBpc16", no_bpc + "/BitsPerComponent 16", std::nullopt},
        SelectionCase{"FlateBpc1", no_bpc + "/Filter /FlateDecode /BitsPerComponent 1", std::nullopt},
        SelectionCase{"FlateBpc4", no_bpc + "/Filter /FlateDecode /BitsPerComponent 4", std::nullopt},
        SelectionCase{"FlateBpc8", no_bpc + "/Filter /FlateDecode /BitsPerComponent 8",
                      sel(4, 2, 3, ImageSourceKind::Flate)},
        SelectionCase{"FlateBpc16", no_bpc + "/Filter /FlateDecode /BitsPerComponent 16", std::nullopt},
        SelectionCase{"RawBpcMissing", no_bpc, std::nullopt},
        SelectionCase{"JpegAnyBpc", no_bpc + "/Filter /DCTDecode /BitsPerComponent 1",
                      sel(4, 2, 3, ImageSourceKind::Jpeg)},
        SelectionCase{"JpegBpc16", no_bpc + "/Filter /DCTDecode /BitsPerComponent 16",
                      sel(4, 2, 3, ImageSourceKind::Jpeg)},
        SelectionCase{"JpegNoBpc", no_bpc + "/Filter /DCTDecode", sel(4, 2, 3, ImageSourceKind::Jpeg)}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(Selection, FollowsReferencesWhereTheRulesSay) {
    auto pdf = empty_document();
    auto width = pdf->makeIndirectObject(QPDFObjectHandle::newInteger(4));
    auto gray_name = pdf->makeIndirectObject(QPDFObjectHandle::newName("/DeviceGray"));
    auto image_name = pdf->makeIndirectObject(QPDFObjectHandle::newName("/Image"));
    auto cal_gray = pdf->makeIndirectObject(QPDFObjectHandle::newName("/CalGray"));
    auto n3 = pdf->makeIndirectObject(QPDFObjectHandle::newInteger(3));
    auto profile_n_ref = add_stream(*pdf, "<< /N " + ref(n3) + " >>", Bytes8(4, 0));
    const std::string rest = " /Height 2 /BitsPerComponent 8 ";

    // Width and ColorSpace are followed through references.
    auto followed = add_stream(
        *pdf, "<< /Subtype /Image /Width " + ref(width) + rest + "/ColorSpace " + ref(gray_name) + " >>", Bytes8(8, 0));
    auto taken = select_image(*pdf, followed);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->width, 4u);
    EXPECT_EQ(taken->components, 1);

    // Subtype, a colour-space family and N are taken as they stand.
    for (const std::string& dict :
         {"<< /Subtype " + ref(image_name) + " /Width 4" + rest + "/ColorSpace /DeviceGray >>",
          "<< /Subtype /Image /Width 4" + rest + "/ColorSpace [" + ref(cal_gray) + " << >>] >>",
          "<< /Subtype /Image /Width 4" + rest + "/ColorSpace [/ICCBased " + ref(profile_n_ref) + "] >>"}) {
        EXPECT_FALSE(select_image(*pdf, add_stream(*pdf, dict, Bytes8(8, 0)))) << dict;
    }

    // Not a stream at all.
    EXPECT_FALSE(select_image(*pdf, pdf->makeIndirectObject(QPDFObjectHandle::parse(
                                        "<< /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray >>"))));
}

TEST(DictInteger, ReadsIntegersOnly) {
    auto pdf = empty_document();
    auto target = pdf->makeIndirectObject(QPDFObjectHandle::newInteger(-7));
    auto dict = QPDFObjectHandle::parse(pdf.get(), "<< /A 5 /B " + ref(target) + " /C 2.5 /D (x) /E 99 0 R >>");
    EXPECT_EQ(dict_integer(*pdf, dict, "/A"), 5);
    EXPECT_EQ(dict_integer(*pdf, dict, "/B"), -7);
    EXPECT_EQ(dict_integer(*pdf, dict, "/C"), std::nullopt);
    EXPECT_EQ(dict_integer(*pdf, dict, "/D"), std::nullopt);
    EXPECT_EQ(dict_integer(*pdf, dict, "/E"), std::nullopt);  // leads nowhere
    EXPECT_EQ(dict_integer(*pdf, dict, "/Missing"), std::nullopt);
}

}  // namespace
}  // namespace vellomar::compress
